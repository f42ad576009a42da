// Parsing of the command line; see commandline.h. The options themselves are read by the one
// parser the installers use too (platform/optionparser.h); this file gives each command its table.
#include "cli/commandline.h"

#include <iterator>

#include "platform/exception.h"
#include "platform/optionparser.h"

namespace mirvo {

namespace {
// Throws an Exception of kind Usage, which main turns into exit status 2. Being noreturn, it lets
// callers such as ParseLevel end on it without a return statement.
[[noreturn]] void Usage(const std::string& message) { throw Exception(message, TErrorKind::Usage); }

// Every command takes these; build and extract add their own.
constexpr TOptionRule CommonOptions[] = {{'h', "help", false}, {0, "version", false}, {'q', "quiet", false}};
constexpr TOptionRule BuildOptions[] = {
    {'o', "output", true},   {'l', "level", true},      {'r', "recurse", false}, {0, "stub", true},
    {0, "windows", false},   {0, "no-project", false},  {0, "keep-going", false}, {0, "run", true},
    {0, "label", true},      {0, "license", true},      {0, "temp", false},   {'L', "follow", false},
    {0, "target", true},     {0, "sign", true},        {0, "password-file", true},
    {0, "no-sign", false},   {0, "icon", true},         {0, "product-name", true},
    {0, "product-version", true}, {0, "company", true}, {0, "description", true},
    {0, "copyright", true},  {0, "per-machine", false}};
// 'l' here means --long. It does not clash with build's --level, because a command only ever gets
// its own table.
constexpr TOptionRule ListOptions[] = {{'l', "long", false}, {0, "sha256", false}};
// -C is the short form of --target for extract only; build's --target has no short letter.
constexpr TOptionRule ExtractOptions[] = {{'C', "target", true}, {0, "overwrite", false}};
// Verify takes just the public key; its one operand, the archive, is checked for after parsing.
constexpr TOptionRule VerifyOptions[] = {{0, "key", true}};
// --password-file also appears in the build table, and the parser stores it in the same
// PasswordFile field for both commands.
constexpr TOptionRule KeygenOptions[] = {{'p', "public-key", true}, {'s', "secret-key", true},
                                         {0, "password-file", true}, {0, "no-password", false},
                                         {0, "force", false}};

// Builds the rules for one command: the common options plus that command's own table, and none
// from the other commands. An option from another command, such as `list --overwrite`, is
// therefore rejected by ParseOptions and not silently accepted. Help and Version add nothing, but
// they return before OptionsOf is called.
std::vector<TOptionRule> OptionsOf(TCommand command) {
  std::vector<TOptionRule> rules(std::begin(CommonOptions), std::end(CommonOptions));
  if (command == TCommand::Build) rules.insert(rules.end(), std::begin(BuildOptions), std::end(BuildOptions));
  if (command == TCommand::List) rules.insert(rules.end(), std::begin(ListOptions), std::end(ListOptions));
  if (command == TCommand::Extract) rules.insert(rules.end(), std::begin(ExtractOptions), std::end(ExtractOptions));
  if (command == TCommand::Verify) rules.insert(rules.end(), std::begin(VerifyOptions), std::end(VerifyOptions));
  if (command == TCommand::Keygen) rules.insert(rules.end(), std::begin(KeygenOptions), std::end(KeygenOptions));
  return rules;
}
}  // namespace

// Matching is exact, so each level can be named by word or by digit; "maximum" and "3" both give
// fcMaximum. "Maximum" with a capital letter matches nothing and ends in a usage error.
TFileCompressionLevel ParseLevel(const std::string& name) {
  if (name == "none" || name == "0") return fcNone;
  if (name == "fastest" || name == "1") return fcFastest;
  if (name == "default" || name == "2") return fcDefault;
  if (name == "maximum" || name == "3") return fcMaximum;
  Usage("unknown compression level '" + name + "' (none, fastest, default, maximum)");
}

// args excludes the program name, so args[0] is the command and option parsing starts at index 1.
// The result starts out with the field defaults from commandline.h. Each command then checks its
// own operand count and any clashing options.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  if (args.empty()) Usage("no command given (try 'mirvo --help')");
  const std::string& command = args[0];
  // A line left untouched has Command Help by default, so returning it here is enough to show the
  // help text. Anything after "help" is ignored.
  if (command == "--help" || command == "-h" || command == "help") return line;
  if (command == "--version") {
    line.Command = TCommand::Version;
    return line;
  }
  // Only these five words are commands; "--version" was handled above. Anything else is a usage
  // error that names the word given.
  if (command == "build") line.Command = TCommand::Build;
  else if (command == "list") line.Command = TCommand::List;
  else if (command == "verify") line.Command = TCommand::Verify;
  else if (command == "extract") line.Command = TCommand::Extract;
  else if (command == "keygen") line.Command = TCommand::Keygen;
  else Usage("unknown command '" + command + "' (try 'mirvo --help')");

  TParsedArguments parsed;
  try {
    // Only this command's table is passed, so the parser itself rejects an option that is unknown
    // here or that is missing its value.
    parsed = ParseOptions(args, 1, OptionsOf(line.Command));
  } catch (const Exception& e) {
    // Whatever kind the parser's Exception had, it is rethrown as Usage with the command named, so
    // a bad option exits with status 2.
    Usage(e.Message() + " for " + command + " (try 'mirvo --help')");
  }
  // Options are applied in the order ParseOptions returns them. A later value replaces an earlier
  // one, so `-l 1 -l 3` gives fcMaximum.
  for (const auto& option : parsed.Options) {
    const std::string& key = option.Key;
    // --help or --version anywhere among a command's options wins over the rest. The remaining
    // options and the operand checks below are then skipped.
    if (key == "help") {
      line.Command = TCommand::Help;
      return line;
    }
    if (key == "version") {
      line.Command = TCommand::Version;
      return line;
    }
    if (key == "quiet") line.Quiet = true;
    else if (key == "output") line.Output = option.Value;
    else if (key == "level") {
      line.Level = ParseLevel(option.Value);
      line.LevelGiven = true;
    }
    else if (key == "recurse") line.Recurse = true;
    else if (key == "follow") line.Follow = true;
    else if (key == "long") line.LongList = true;
    else if (key == "sha256") line.Sha256List = true;
    else if (key == "stub") line.StubPath = option.Value;
    else if (key == "windows") line.WindowsStub = true;
    else if (key == "no-project") line.SaveProject = false;
    else if (key == "keep-going") line.KeepGoing = true;
    else if (key == "run") line.Installer.Run = option.Value;
    else if (key == "label") line.Installer.Label = option.Value;
    else if (key == "license") line.Installer.LicenseFile = option.Value;
    else if (key == "temp") line.Installer.Temp = true;
    else if (key == "target" && line.Command == TCommand::Build) {
      // An empty value, as in --target=, would look the same as no option at all and would leave
      // the project's folder in place. It is rejected outright instead.
      if (option.Value.empty()) Usage("option --target needs a folder");
      line.Installer.Target = option.Value;
    }
    else if (key == "target") line.Target = option.Value;
    else if (key == "overwrite") line.Overwrite = true;
    else if (key == "sign") {
      // The same reasoning applies to --sign, --icon, --password-file and --key: each needs a
      // file, and an empty name is refused here, before any file is opened.
      if (option.Value.empty()) Usage("option --sign needs a secret key file");
      line.SignKey = option.Value;
    }
    else if (key == "no-sign") line.NoSign = true;
    else if (key == "icon") {
      if (option.Value.empty()) Usage("option --icon needs an icon file (.ico)");
      line.Publisher.IconFile = option.Value;
    }
    else if (key == "product-name") line.Publisher.ProductName = option.Value;
    else if (key == "product-version") line.Publisher.ProductVersion = option.Value;
    else if (key == "company") line.Publisher.Company = option.Value;
    else if (key == "description") line.Publisher.Description = option.Value;
    else if (key == "copyright") line.Publisher.Copyright = option.Value;
    else if (key == "per-machine") line.Publisher.PerMachine = true;
    else if (key == "password-file") {
      if (option.Value.empty()) Usage("option --password-file needs a file");
      line.PasswordFile = option.Value;
    }
    else if (key == "no-password") line.NoPassword = true;
    else if (key == "key") {
      if (option.Value.empty()) Usage("option --key needs a public key file");
      line.VerifyKey = option.Value;
    }
    else if (key == "public-key") line.PublicKeyFile = option.Value;
    else if (key == "secret-key") line.SecretKeyFile = option.Value;
    else if (key == "force") line.Force = true;
  }
  // Plain operands come first, then everything after "--". For example, `build -o x a -- -b` gives
  // the inputs a and -b, in that order.
  line.Inputs = parsed.Operands;
  line.Inputs.insert(line.Inputs.end(), parsed.AfterEnd.begin(), parsed.AfterEnd.end());

  // Without -o, the single input is taken as a project file. With -o, every input is a file or
  // folder to pack, and there must be at least one.
  if (line.Command == TCommand::Build) {
    if (line.Output.empty() && line.Inputs.size() != 1)
      Usage("build needs a project file, or -o OUTPUT and the files to pack");
    // No file at all, or the only one taken as an option's value: an installer of nothing.
    if (!line.Output.empty() && line.Inputs.empty())
      Usage("build -o " + line.Output + " needs the files to pack (usage: mirvo build -o OUTPUT [options] FILE|DIR...)");
    // --windows chooses the stub that sits beside the program, so naming a stub path as well would
    // be ambiguous.
    if (line.WindowsStub && !line.StubPath.empty()) Usage("options --stub and --windows cannot be combined");
    if (line.NoSign && !line.SignKey.empty()) Usage("options --sign and --no-sign cannot be combined");
  } else if (line.Command == TCommand::Keygen) {
    // Keygen's files are named only through -p and -s; a bare operand is refused, not taken as a
    // key name.
    if (!line.Inputs.empty()) Usage("keygen takes no files (name the key files with -p and -s)");
    if (line.NoPassword && !line.PasswordFile.empty())
      Usage("options --no-password and --password-file cannot be combined");
    // Both names default to mirvo.pub and mirvo.key, so this fires only when one is given empty,
    // as in `-p ""`.
    if (line.PublicKeyFile.empty() || line.SecretKeyFile.empty()) Usage("keygen needs a name for each key file");
  } else if (line.Inputs.size() != 1) {
    Usage(command + " needs exactly one archive or installer");
  }
  // This test runs for every command, but only list's table offers these two options, so it can
  // only fire for list.
  if (line.LongList && line.Sha256List) Usage("options --long and --sha256 cannot be combined");
  return line;
}

// This text is printed as it stands for the help command. The exit statuses it lists correspond to
// the constants in commandline.h.
std::string HelpText() {
  // Because this is a raw string, the backslash in %ProgramFiles%\NAME and the quotes are printed
  // literally.
  return R"(Usage:
  mirvo build PROJECT.Mirvoproj [options]     compile a saved project, as the window would
  mirvo build -o OUTPUT [options] FILE|DIR...  compile an installer from files
  mirvo list [-l|--sha256] FILE                list the entries of an archive or installer
  mirvo verify [--key KEY.pub] FILE            check the archive's CRC and every file in it
  mirvo extract FILE [-C DIR] [--overwrite]    extract every file below DIR (default: .)
  mirvo keygen [-p PUB] [-s SEC]               make a minisign key pair for --sign

Build options:
  -o, --output OUTPUT   the installer to write (it is made executable)
  -l, --level LEVEL     none, fastest, default or maximum (default: maximum, or the
                        project's level, which this replaces)
  -r, --recurse         pack the files below folders, storing their paths, so a folder's
                        tree is installed as a tree (without it folders are left out):
                        modes, times, empty folders, symbolic and hard links are kept
  -L, --follow          store what symbolic links point to instead of the links
  --stub PATH           the installer stub to put in front (default: stub.exe beside mirvo)
  --windows             make a Windows installer (stub-win64.exe beside mirvo in front)
  --no-project          do not save OUTPUT's project file (.Mirvoproj) beside it
  --keep-going          exit 0 even when files could not be added (they are still reported)
  --label TEXT          a title the installer shows first
  --run CMD             a command the installer runs in the target folder after extracting
  --license FILE        a text the user must accept before the installer writes anything
  --temp                the installer extracts into a temporary folder, removed after --run
  --target DIR          the folder the installer extracts into by default (relative to where
                        it is started, or absolute); its own --target overrides it
  --sign SECRET_KEY     sign the installer with a minisign secret key: the signature goes
                        inside it, and OUTPUT.minisig beside it (`minisign -Vm OUTPUT` checks
                        that one); an encrypted key's password is asked on the terminal
  --password-file FILE  read the secret key's password from the first line of FILE instead
  --no-sign             leave the installer unsigned, though the project names a key (the
                        project keeps it); a build that does not sign removes an older
                        OUTPUT.minisig, which could only fail against the new installer

Windows installer options (with --windows; what Explorer, SmartScreen and UAC show):
  --icon FILE.ico       the installer's icon: every image of the icon file
  --product-name NAME   the product (default: the label, else OUTPUT's name without its
                        extension); the installer's default folder is named after it
  --product-version V   one to four numbers separated by dots (default: 0.0.0.0)
  --company NAME        the publisher's name (CompanyName)
  --description TEXT    the installer's description (default: "PRODUCT Setup")
  --copyright TEXT      the copyright notice (LegalCopyright)
  --per-machine         install for every user: the installer asks for administrator
                        rights, and its default folder is %ProgramFiles%\NAME (without it,
                        %LOCALAPPDATA%\Programs\NAME)

List options:
  -l, --long            show mode, size, time and name, with "-> target" for links
  --sha256              print each file's recorded SHA-256 as sha256sum does, with its path
                        as extracted: `cd DIR && sha256sum -c` then checks an extracted tree

Verify options:
  --key KEY.pub         also check the signature inside the installer with this minisign
                        public key (an installer that is not signed fails)

Keygen options:
  -p, --public-key PUB  the public key file to write (default: mirvo.pub)
  -s, --secret-key SEC  the secret key file to write (default: mirvo.key, mode 0600)
  --password-file FILE  encrypt the secret key with the first line of FILE (by default the
                        password is asked on the terminal, twice)
  --no-password         leave the secret key unencrypted
  --force               replace existing key files

Extract options:
  -C, --target DIR      extract below DIR (created when missing)
  --overwrite           replace existing files (by default they are kept and reported)

Every command:
  -q, --quiet           no progress bar
  -h, --help            show this text
  --version             show the version

Options follow the usual conventions: --opt=value, bundled short flags (-rq), and "--"
ends the options (what follows is a file, even when it starts with "-").

Exit status:
  0  success
  1  files were left out (build: unreadable files; extract: files kept or not written)
  2  the command line is wrong
  3  the archive is damaged, or holds unsafe names, or its signature does not check out
  4  the operation failed (a file could not be read or written, or the files are more
     than even several archives of the format's 2 GiB hold)
  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl+C) or SIGTERM: 128 plus the signal's number;
     what the run had begun to write is removed
)";
}

}  // namespace mirvo
