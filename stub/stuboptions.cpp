// Command-line parsing of the installer stub; see stuboptions.h.
#include "stub/stuboptions.h"

#include "platform/exception.h"

namespace mirvo {

namespace {
void SetMode(TStubOptions& options, bool& modeGiven, TStubMode mode, const std::string& option) {
  if (modeGiven && options.Mode != mode)
    throw Exception("option " + option + " cannot be combined with another action", TErrorKind::Usage);
  options.Mode = mode;
  modeGiven = true;
}
}  // namespace

TStubOptions ParseStubOptions(int argc, const char* const* argv) {
  TStubOptions options;
  bool modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--list" || arg == "-l") SetMode(options, modeGiven, TStubMode::List, arg);
    else if (arg == "--test" || arg == "-t") SetMode(options, modeGiven, TStubMode::Test, arg);
    else if (arg == "--help" || arg == "-h") SetMode(options, modeGiven, TStubMode::Help, arg);
    else if (arg == "--version") SetMode(options, modeGiven, TStubMode::Version, arg);
    else if (arg == "--overwrite") options.Overwrite = true;
    else if (arg == "--quiet" || arg == "-q") options.Quiet = true;
    else if (arg == "--target" || arg == "-C") {
      if (i + 1 >= argc) throw Exception("option " + arg + " needs a folder", TErrorKind::Usage);
      options.Target = argv[++i];
      if (options.Target.empty()) throw Exception("option " + arg + " needs a folder", TErrorKind::Usage);
    } else if (arg.rfind("--target=", 0) == 0) {
      options.Target = arg.substr(9);
      if (options.Target.empty()) throw Exception("option --target needs a folder", TErrorKind::Usage);
    } else if (!arg.empty() && arg[0] == '-') {
      throw Exception("unknown option " + arg, TErrorKind::Usage);
    } else {
      throw Exception("unexpected argument " + arg, TErrorKind::Usage);
    }
  }
  return options;
}

std::string StubHelpText(const std::string& program) {
  return "Usage: " + program + " [--target DIR] [--overwrite] [--quiet]\n"
         "       " + program + " --list | --test | --help | --version\n"
         "\n"
         "Unpacks the files packed into this installer. Each file is verified (CRC-32) and\n"
         "written under a temporary name, then renamed into place.\n"
         "\n"
         "  -C, --target DIR  extract into DIR (created when missing) instead of the current folder\n"
         "      --overwrite   replace existing files (by default they are kept and reported)\n"
         "  -q, --quiet       print nothing but errors\n"
         "  -l, --list        list the packed files: size, stored size, method, name\n"
         "  -t, --test        check every packed file without writing anything\n"
         "  -h, --help        show this text\n"
         "      --version     show the version\n"
         "\n"
         "Exit status:\n"
         "  0  every file extracted (or tested) and verified\n"
         "  1  some files were kept because they existed, or could not be written\n"
         "  2  bad command line\n"
         "  3  the installer's archive is missing or damaged, or holds unsafe names\n";
}

}  // namespace mirvo
