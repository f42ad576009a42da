// Command-line parsing of the installer stub; see stuboptions.h.
#include "stub/stuboptions.h"

#include <cstddef>

#include "platform/exception.h"
#include "platform/optionparser.h"

namespace mirvo {

namespace {

constexpr TOptionRule StubOptions[] = {
    {'C', "target", true},   {0, "overwrite", false}, {'q', "quiet", false}, {'l', "list", false},
    {'t', "test", false},    {0, "info", false},      {'h', "help", false},  {0, "version", false},
    {0, "noexec", false},    {0, "keep", false},      {0, "accept", false},  {0, "long", false},
    {0, "verify-key", true}, {0, "licenses", false}};

void SetMode(TStubOptions& options, bool& modeGiven, TStubMode mode, const std::string& option) {
  if (modeGiven && options.Mode != mode)
    throw Exception("option " + option + " cannot be combined with another action", TErrorKind::Usage);
  options.Mode = mode;
  modeGiven = true;
}

}  // namespace

TStubOptions ParseStubOptions(const std::vector<std::string>& given, bool nsisSwitches) {
  std::vector<std::string> arguments = given;
  bool silent = false;
  std::string destination;
  bool destinationGiven = false;
  if (nsisSwitches) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (i > 0 && argument == "--") {
        kept.insert(kept.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
        break;
      }
      if (i > 0 && argument.starts_with("/D=")) {
        destination = argument.substr(3);
        for (size_t rest = i + 1; rest < arguments.size(); ++rest) destination += " " + arguments[rest];
        destinationGiven = true;
        break;
      }
      if (i > 0 && argument == "/S") silent = true;
      else kept.push_back(argument);
    }
    arguments = std::move(kept);
  }
  // As with makeself's installers, the first argument that is not an option of ours begins the
  // setup command's arguments: "./app.run one two" hands "one two" on.
  TParsedArguments parsed = ParseOptions(arguments, 1, StubOptions, TOperands::EndOptions);
  TStubOptions options;
  options.Silent = silent;
  options.Quiet = silent;
  if (destinationGiven) {
    if (destination.empty()) throw Exception("/D= needs a folder", TErrorKind::Usage);
    options.Target = destination;
    options.TargetGiven = true;
  }
  bool modeGiven = false;
  for (const auto& option : parsed.Options) {
    const std::string& key = option.Key;
    if (key == "list") {
      // A second -l asks for the long listing, as --list -l reads.
      if (modeGiven && options.Mode == TStubMode::List) options.LongList = true;
      SetMode(options, modeGiven, TStubMode::List, option.Name);
    } else if (key == "long") {
      options.LongList = true;
      SetMode(options, modeGiven, TStubMode::List, option.Name);
    }
    else if (key == "test") SetMode(options, modeGiven, TStubMode::Test, option.Name);
    else if (key == "info") SetMode(options, modeGiven, TStubMode::Info, option.Name);
    else if (key == "help") SetMode(options, modeGiven, TStubMode::Help, option.Name);
    else if (key == "version") SetMode(options, modeGiven, TStubMode::Version, option.Name);
    else if (key == "licenses") SetMode(options, modeGiven, TStubMode::Licenses, option.Name);
    else if (key == "overwrite") options.Overwrite = true;
    else if (key == "quiet") options.Quiet = true;
    else if (key == "noexec") options.NoExec = true;
    else if (key == "keep") options.Keep = true;
    else if (key == "accept") options.Accept = true;
    else if (key == "verify-key") {
      if (!ChecksSignatures)
        throw Exception("option " + option.Name + " is not available: this installer was built without signature "
                        "checks (check it with mirvo verify --key, or minisign -V and its .minisig)",
                        TErrorKind::Usage);
      if (option.Value.empty()) throw Exception("option " + option.Name + " needs a public key file", TErrorKind::Usage);
      options.VerifyKey = option.Value;
    }
    else if (key == "target") {
      if (option.Value.empty()) throw Exception("option " + option.Name + " needs a folder", TErrorKind::Usage);
      options.Target = option.Value;
      options.TargetGiven = true;
    }
  }
  options.SetupArguments = std::move(parsed.AfterEnd);
  return options;
}

std::string StubHelpText(const std::string& program) {
  return "Usage: " + program + " [options] [--] [ARGUMENTS...]\n"
         "       " + program + " --list | --test | --info | --help | --version | --licenses\n"
         "\n"
         "Unpacks the files packed into this installer. Each file is verified (its CRC-32 and\n"
         "SHA-256) before it takes its name: a damaged file or one that cannot be written leaves\n"
         "nothing. When the installer carries a setup command, it runs in the target folder\n"
         "afterwards, with ARGUMENTS appended. The first argument that is not an option below\n"
         "ends the options: it and everything after it are ARGUMENTS, as after \"--\".\n"
#ifdef _WIN32
         "Started without options on a desktop, it asks for the folder in a window instead.\n"
         "As NSIS installers, it takes /S (silent: no window, no question, into the folder the\n"
         "window would propose; a license must be accepted with --accept, or nothing is written)\n"
         "and /D=FOLDER, last and unquoted, for the destination; both also with the options below.\n"
#endif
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
         "      --licenses    show the copyright and license of each part of this program\n"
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
}

}  // namespace mirvo
