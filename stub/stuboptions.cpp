// Command-line parsing of the installer stub; see stuboptions.h.
#include "stub/stuboptions.h"

#include <cctype>
#include <cstddef>

#include "platform/exception.h"
#include "platform/optionparser.h"

namespace mirvo {

namespace {

// Rules handed to ParseOptions: short letter (0 for none), long name, and whether the option takes
// a value, which only --target (-C) and --verify-key do. Which key maps to an action and which to
// a flag is decided in ParseStubOptions.
constexpr TOptionRule StubOptions[] = {
    {'C', "target", true},   {0, "overwrite", false}, {'q', "quiet", false}, {'l', "list", false},
    {'t', "test", false},    {0, "info", false},      {'h', "help", false},  {0, "version", false},
    {0, "noexec", false},    {0, "keep", false},      {0, "accept", false},  {0, "long", false},
    {0, "verify-key", true}};

// The same action twice is accepted; a different one after any action throws a Usage error naming
// the option that clashed, so --list --test fails at --test.
void SetMode(TStubOptions& options, bool& modeGiven, TStubMode mode, const std::string& option) {
  if (modeGiven && options.Mode != mode)
    throw Exception("option " + option + " cannot be combined with another action", TErrorKind::Usage);
  options.Mode = mode;
  modeGiven = true;
}

}  // namespace

size_t CommandLineArgumentOffset(const std::string& commandLine, size_t index) {
  size_t at = 0;
  // The program's name ends at the first blank, or at its closing quote; no escapes in it.
  if (at < commandLine.size() && commandLine[at] == '"') {
    size_t close = commandLine.find('"', 1);
    // With no closing quote the whole line is the name; characters right after a closing quote
    // still belong to it, up to the next blank.
    at = close == std::string::npos ? commandLine.size() : close + 1;
  }
  while (at < commandLine.size() && commandLine[at] != ' ' && commandLine[at] != '\t') ++at;
  // Each pass skips the blanks before one argument, then either returns its start or walks to the
  // first blank outside quotes.
  for (size_t argument = 1;; ++argument) {
    while (at < commandLine.size() && (commandLine[at] == ' ' || commandLine[at] == '\t')) ++at;
    // Trailing blanks count as no argument, so asking past the last one gives npos.
    if (at >= commandLine.size()) return std::string::npos;
    if (argument == index) return at;
    // 2n backslashes before a quote leave it a quote, 2n + 1 make it a character.
    bool quoted = false;
    // Counts the backslashes directly before the current character.
    size_t backslashes = 0;
    for (; at < commandLine.size(); ++at) {
      const char c = commandLine[at];
      // Inside quotes a blank is part of the argument: `"C:\My App"` is one argument.
      if (!quoted && (c == ' ' || c == '\t')) break;
      // For `a\"b c` one backslash makes the quote a character and the blank ends the argument;
      // for `a\\"b c` the two leave it a quote, so the blank is inside.
      if (c == '"' && backslashes % 2 == 0) quoted = !quoted;
      // Any other character resets the count, so only backslashes right before a quote matter.
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
  }
}

namespace {

// Case-insensitive: /?, /H and /Help match; /hh does not.
bool IsHelpSwitch(const std::string& argument) {
  std::string lower = argument;
  // Through unsigned char, since tolower on a negative char is undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "/?" || lower == "/h" || lower == "/help";
}

// ASCII case-insensitive prefix test, so /log=x and /Log=x are both taken as /LOG=.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// True when the argument is an option of ours whose value is the next argument: --target,
// --verify-key, or short flags that end in -C ("-qC DIR").
bool TakesNextArgument(const std::string& argument) {
  if (argument == "--target" || argument == "--verify-key") return true;
  // Any single-dash argument ending in C, such as -C or -qC, is taken to carry the next argument;
  // a bare "-" fails the size test.
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' && argument.back() == 'C';
}

}  // namespace

// Windows switches are taken off first and kept in local values, then ParseOptions reads the rest;
// the options are applied after /D=, so when --target comes before /D= its folder is the one kept.
TStubOptions ParseStubOptions(const std::vector<std::string>& given, bool nsisSwitches, const std::string& commandLine) {
  // Copied because the Windows pass rebuilds the list.
  std::vector<std::string> arguments = given;
  bool silent = false, help = false;
  std::string destination, logFile;
  bool destinationGiven = false;
  if (nsisSwitches) {
    // What ParseOptions will see: argv[0], options of ours with their values, and bare words.
    std::vector<std::string> kept;
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      // argv[0] passes unchanged; ParseOptions is told to begin at index 1.
      if (i == 0) {
        kept.push_back(argument);
        continue;
      }
      // After "--" nothing is inspected: the marker and the rest go on whole, so a setup argument
      // such as /quiet is not refused.
      if (argument == "--") {
        kept.insert(kept.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
        break;
      }
      // The value is copied unlooked-at, so a folder like /opt/app is not taken for a switch; when
      // the option comes last it falls through with no value.
      if (TakesNextArgument(argument) && i + 1 < arguments.size()) {
        kept.push_back(argument);
        kept.push_back(arguments[++i]);
        continue;
      }
      // Only uppercase /D= is taken here; /d=X reaches the unknown-switch error.
      if (argument.starts_with("/D=")) {
        // NSIS takes the rest of the line, blanks and all: the destination comes last, unquoted.
        // A switch or option after it was meant as one, and is refused rather than taken for part
        // of a folder's name.
        for (size_t rest = i + 1; rest < arguments.size(); ++rest) {
          // `/D=C:\My App` becomes one folder, while `/D=C:\My App /S`, or a piece starting with a
          // dash, throws.
          if (arguments[rest].starts_with("/") || arguments[rest].starts_with("-"))
            throw Exception("/D= must be the last argument: " + arguments[rest] + " follows it", TErrorKind::Usage);
        }
        // With nothing after it this is the whole destination, possibly empty, which is refused
        // once parsing is done.
        destination = argument.substr(3);
        if (i + 1 < arguments.size()) {
          // The line as typed keeps the blanks between the pieces, double ones included.
          const size_t at = commandLine.empty() ? std::string::npos : CommandLineArgumentOffset(commandLine, i);
          std::string typed = at == std::string::npos ? std::string() : commandLine.substr(at);
          // Typed `/D=C:\My  App  ` gives "C:\My  App": the double blank kept, the trailing blanks
          // trimmed.
          if (typed.starts_with("/D=") && typed.find('"') == std::string::npos) {
            destination = typed.substr(3);
            while (!destination.empty() && (destination.back() == ' ' || destination.back() == '\t')) destination.pop_back();
          } else {
            // One blank between pieces: "C:\My" and "App" give "C:\My App", and a double blank
            // collapses.
            for (size_t rest = i + 1; rest < arguments.size(); ++rest) destination += " " + arguments[rest];
          }
        }
        destinationGiven = true;
        // Nothing after /D= is parsed; what follows was checked above.
        break;
      }
      // Exact case only: /s falls to the unknown-switch error.
      if (argument == "/S") silent = true;
      else if (IsHelpSwitch(argument)) help = true;
      else if (StartsWithNoCase(argument, "/LOG=")) {
        logFile = argument.substr(5);
        // /LOG= with no name is refused.
        if (logFile.empty()) throw Exception("/LOG= needs a file name", TErrorKind::Usage);
      } else if (argument.starts_with("/")) {
        // Any other slash argument, including /s or /d=, stops the run before anything is written.
        throw Exception("unknown switch " + argument + " (the installer takes /S, /D=FOLDER, /LOG=FILE and /?)",
                        TErrorKind::Usage);
      } else {
        // Dash options and bare words go on; a bare word becomes an operand there and is refused
        // below.
        kept.push_back(argument);
      }
    }
    arguments = std::move(kept);
  }
  // As with makeself's installers, the first argument that is not an option of ours begins the
  // setup command's arguments: "./app.run one two" hands "one two" on.
  // On Windows they go after "--" only: a stray word never starts an installation.
  TParsedArguments parsed =
      ParseOptions(arguments, 1, StubOptions, nsisSwitches ? TOperands::Anywhere : TOperands::EndOptions);
  // Stray words that ParseOptions left as operands are refused here, before any option takes
  // effect.
  if (!parsed.Operands.empty())
    throw Exception("unexpected argument " + parsed.Operands[0] + ": arguments for the setup command go after --",
                    TErrorKind::Usage);
  TStubOptions options;
  // /S also silences output; -q alone sets Quiet but not Silent.
  options.Silent = silent;
  options.Quiet = silent;
  options.LogFile = logFile;
  // The Windows installer replaces existing files, as NSIS and Inno Setup installers do.
  options.Overwrite = nsisSwitches;
  // Set by the first action; /? counts, so /? --list fails at --list.
  bool modeGiven = false;
  if (help) SetMode(options, modeGiven, TStubMode::Help, "/?");
  if (destinationGiven) {
    // /D= with nothing after the equals sign is refused.
    if (destination.empty()) throw Exception("/D= needs a folder", TErrorKind::Usage);
    options.Target = destination;
    options.TargetGiven = true;
  }
  for (const auto& option : parsed.Options) {
    const std::string& key = option.Key;
    if (key == "list") {
      // A second -l asks for the long listing, as --list -l reads.
      if (modeGiven && options.Mode == TStubMode::List) options.LongList = true;
      SetMode(options, modeGiven, TStubMode::List, option.Name);
    } else if (key == "long") {
      options.LongList = true;
      // --long chooses list mode too, so --long --test clashes as --list --test would.
      SetMode(options, modeGiven, TStubMode::List, option.Name);
    }
    else if (key == "test") SetMode(options, modeGiven, TStubMode::Test, option.Name);
    else if (key == "info") SetMode(options, modeGiven, TStubMode::Info, option.Name);
    else if (key == "help") SetMode(options, modeGiven, TStubMode::Help, option.Name);
    else if (key == "version") SetMode(options, modeGiven, TStubMode::Version, option.Name);
    else if (key == "overwrite") options.Overwrite = true;
    else if (key == "quiet") options.Quiet = true;
    else if (key == "noexec") options.NoExec = true;
    else if (key == "keep") options.Keep = true;
    else if (key == "accept") options.Accept = true;
    else if (key == "verify-key") {
      // ChecksSignatures is fixed when the stub is built, so a stub without signature support
      // refuses the option whatever key is given.
      if (!ChecksSignatures)
        throw Exception("option " + option.Name + " is not available: this installer was built without signature "
                        "checks (check it with mirvo verify --key, or minisign -V and its .minisig)",
                        TErrorKind::Usage);
      // --verify-key= with no value is refused; the key file is not opened here.
      if (option.Value.empty()) throw Exception("option " + option.Name + " needs a public key file", TErrorKind::Usage);
      options.VerifyKey = option.Value;
    }
    else if (key == "target") {
      // An empty folder is refused; whether it exists is not checked here.
      if (option.Value.empty()) throw Exception("option " + option.Name + " needs a folder", TErrorKind::Usage);
      options.Target = option.Value;
      options.TargetGiven = true;
    }
  }
  // Whatever ParseOptions put after the end of the options is handed to the setup command in
  // order.
  options.SetupArguments = std::move(parsed.AfterEnd);
  return options;
}

// The text is chosen when the stub is built: Windows describes its switches, Linux its conventions
// and signals.
std::string StubHelpText(const std::string& program) {
#ifdef _WIN32
  return "Usage: " + program + " [/S] [/LOG=FILE] [options] [-- ARGUMENTS...] [/D=FOLDER]\n"
         "       " + program + " --list | --test | --info | /? | --version\n"
         "\n"
         "Installs the files packed into this installer. Each file is verified (its CRC-32 and\n"
         "SHA-256) before it takes its name, and an existing file is replaced through a temporary\n"
         "name, so a file is either the old one or the whole new one. When the installer carries a\n"
         "setup command, it runs in the folder afterwards, with ARGUMENTS appended.\n"
         "\n"
         "Started without options it shows its window. The folder it proposes, and /S installs\n"
         "into, is the one chosen when it was built, else %LOCALAPPDATA%\\Programs\\NAME\n"
         "(%ProgramFiles%\\NAME for an installer built for every user of the machine); NAME is the\n"
         "product's name, else the label, else the installer's file name. With any option but /S\n"
         "it installs into the current folder unless --target or /D= names another.\n"
         "\n"
         "  /S                install silently: no window, no question (a license must be\n"
         "                    accepted with --accept, or nothing is written); a file that cannot\n"
         "                    be written stops the run, which then undoes what it did\n"
         "  /D=FOLDER         install into FOLDER; last, unquoted, blanks and all, as NSIS takes it\n"
         "  /LOG=FILE         write what was done to FILE, one line per event\n"
         "  /?, /h, /help     show this text\n"
         "Any other switch, and any word before \"--\", is refused: nothing is written.\n"
         "\n"
         "  -C, --target DIR  install into DIR (created when missing)\n"
         "      --overwrite   replace existing files (the default here; kept for scripts)\n"
         "  -q, --quiet       print nothing but errors\n"
         "      --noexec      extract only; do not run the setup command\n"
         "      --keep        keep the temporary folder of a temporary installer (it is printed)\n"
         "      --accept      accept the license without asking\n"
         "  -l, --list        list the packed files: size, stored size, method, name\n"
         "      --long        (or --list -l) list mode, size, time (UTC), name and link targets\n"
         "  -t, --test        check every packed file, as the installation would, writing nothing\n"
         "      --info        show the installer's label, setup command, folder and contents\n"
         "  -h, --help        show this text\n"
         "      --version     show the version\n"
         "      --            end of the options: the rest is passed to the setup command\n"
         "\n"
         "The setup command finds in its environment:\n"
         "  USER_PWD         the folder where the installer was started\n"
         "  ARCHIVE_DIR      the folder that holds the installer\n"
         "  MIRVO_INSTALLER  the installer's absolute path\n"
         "\n"
         "Exit status:\n"
         "  0  every file installed (or tested) and verified\n"
         "  1  a file could not be written, or the installation was cancelled; a silent run\n"
         "     and the window then undo what they did\n"
         "  2  bad command line\n"
         "  3  the installer is damaged or incomplete, or holds unsafe names\n"
         "  4  the license was not accepted: nothing was written\n"
         "When the installer runs a setup command, its exit status is the command's, and 127 when\n"
         "the command cannot be started.\n";
#else
  // Adjacent literals and the #ifdef blocks form one string: the signature clause joins the
  // status-3 line only in signature-checking stubs, and the newline follows either way.
  return "Usage: " + program + " [options] [--] [ARGUMENTS...]\n"
         "       " + program + " --list | --test | --info | --help | --version\n"
         "\n"
         "Unpacks the files packed into this installer. Each file is verified (its CRC-32 and\n"
         "SHA-256) before it takes its name: a damaged file or one that cannot be written leaves\n"
         "nothing. When the installer carries a setup command, it runs in the target folder\n"
         "afterwards, with ARGUMENTS appended. The first argument that is not an option below\n"
         "ends the options: it and everything after it are ARGUMENTS, as after \"--\".\n"
         "\n"
         "  -C, --target DIR  extract into DIR (created when missing) instead of the current folder\n"
         "                    or the folder the installer was built to extract into\n"
         "      --overwrite   replace existing files (by default they are kept and reported)\n"
         "  -q, --quiet       print nothing but errors\n"
         "      --noexec      extract only; do not run the setup command\n"
         "      --keep        keep the temporary folder of a temporary installer (it is printed)\n"
         "      --accept      accept the license without asking\n"
#ifdef MIRVO_STUB_CHECKS_SIGNATURES
         "      --verify-key KEY.pub\n"
         "                    before anything else, check the installer's signature with the\n"
         "                    publisher's minisign public key; refuse to run when it does not match\n"
#endif
         "  -l, --list        list the packed files: size, stored size, method, name\n"
         "      --long        (or --list -l) list mode, size, time (UTC), name and link targets\n"
         "  -t, --test        check every packed file without writing anything\n"
         "      --info        show the installer's label, setup command and contents\n"
         "  -h, --help        show this text\n"
         "      --version     show the version\n"
         "      --            end of the options: the rest is passed to the setup command (so is\n"
         "                    everything from the first argument that is not an option)\n"
         "\n"
         "Options follow the usual conventions: --target=DIR, bundled short flags (-qC DIR).\n"
         "\n"
         "The setup command finds in its environment:\n"
         "  USER_PWD         the folder where the installer was started\n"
         "  ARCHIVE_DIR      the folder that holds the installer\n"
         "  MIRVO_INSTALLER  the installer's absolute path\n"
         "A SIGINT, SIGTERM or SIGHUP while it runs is passed on to it; the installer waits for\n"
         "it (ending it after 10 seconds), removes a temporary folder, and exits 128 + signal.\n"
         "\n"
         "Exit status:\n"
         "  0  every file extracted (or tested) and verified\n"
         "  1  some files were kept because they existed, or could not be written\n"
         "  2  bad command line\n"
         "  3  the installer's archive is missing or damaged, or holds unsafe names"
#ifdef MIRVO_STUB_CHECKS_SIGNATURES
         ", or its\n     signature does not match the key given with --verify-key"
#endif
         "\n"
         "  4  the license was not accepted: nothing was written\n"
         "  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl+C) or SIGTERM: 128 plus the signal's\n"
         "     number; no half-written file is left under its name\n"
         "When the installer runs a setup command, its exit status is the command's, and 127 when\n"
         "the command cannot be started.\n";
#endif
}

}  // namespace mirvo
