// Parsing of the command line; see commandline.h.
#include "cli/commandline.h"

#include "platform/exception.h"

namespace mirvo {

namespace {
[[noreturn]] void Usage(const std::string& message) { throw Exception(message, TErrorKind::Usage); }
}  // namespace

TFileCompressionLevel ParseLevel(const std::string& name) {
  if (name == "none" || name == "0") return fcNone;
  if (name == "fastest" || name == "1") return fcFastest;
  if (name == "default" || name == "2") return fcDefault;
  if (name == "maximum" || name == "3") return fcMaximum;
  Usage("unknown compression level '" + name + "' (none, fastest, default, maximum)");
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  if (args.empty()) Usage("no command given (try 'mirvo --help')");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") return line;
  if (command == "--version") {
    line.Command = TCommand::Version;
    return line;
  }
  if (command == "build") line.Command = TCommand::Build;
  else if (command == "list") line.Command = TCommand::List;
  else if (command == "verify") line.Command = TCommand::Verify;
  else if (command == "extract") line.Command = TCommand::Extract;
  else Usage("unknown command '" + command + "' (try 'mirvo --help')");

  const bool build = line.Command == TCommand::Build;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Usage("option " + arg + " needs a value");
      return args[++i];
    };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.Inputs.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      line.Command = TCommand::Help;
      return line;
    } else if (arg == "-q" || arg == "--quiet") {
      line.Quiet = true;
    } else if (build && (arg == "-o" || arg == "--output")) {
      line.Output = value();
    } else if (build && (arg == "-l" || arg == "--level")) {
      line.Level = ParseLevel(value());
    } else if (build && (arg == "-r" || arg == "--recurse")) {
      line.Recurse = true;
    } else if (build && arg == "--stub") {
      line.StubPath = value();
    } else if (build && arg == "--windows") {
      line.WindowsStub = true;
    } else if (build && arg == "--no-project") {
      line.SaveProject = false;
    } else if (build && arg == "--keep-going") {
      line.KeepGoing = true;
    } else if (line.Command == TCommand::Extract && (arg == "-C" || arg == "--target")) {
      line.Target = value();
    } else if (line.Command == TCommand::Extract && arg == "--overwrite") {
      line.Overwrite = true;
    } else {
      Usage("unknown option '" + arg + "' for " + command + " (try 'mirvo --help')");
    }
  }
  if (build) {
    if (line.Output.empty() && line.Inputs.size() != 1)
      Usage("build needs a project file, or -o OUTPUT and the files to pack");
    if (line.WindowsStub && !line.StubPath.empty()) Usage("options --stub and --windows cannot be combined");
  } else if (line.Inputs.size() != 1) {
    Usage(command + " needs exactly one archive or installer");
  }
  return line;
}

std::string HelpText() {
  return R"(Usage:
  mirvo build PROJECT.Mirvoproj [options]     compile a saved project, as the window would
  mirvo build -o OUTPUT [options] FILE|DIR...  compile an installer from files
  mirvo list FILE                              list the entries of an archive or installer
  mirvo verify FILE                            check the archive's CRC and every file in it
  mirvo extract FILE [-C DIR] [--overwrite]    extract every file below DIR (default: .)

Build options:
  -o, --output OUTPUT   the installer to write (it is made executable)
  -l, --level LEVEL     none, fastest, default or maximum (default: maximum)
  -r, --recurse         pack the files below folders, storing their paths, so a folder's
                        tree is installed as a tree (without it folders are left out)
  --stub PATH           the installer stub to put in front (default: stub.exe beside mirvo)
  --windows             make a Windows installer (stub-win64.exe beside mirvo in front)
  --no-project          do not save OUTPUT's project file (.Mirvoproj) beside it
  --keep-going          exit 0 even when files could not be added (they are still reported)
  -q, --quiet           no progress bar

Exit status:
  0  success
  1  files were left out (build: unreadable files; extract: files kept or not written)
  2  the command line is wrong
  3  the archive is damaged, or holds unsafe names
  4  the operation failed (a file could not be read or written)
)";
}

}  // namespace mirvo
