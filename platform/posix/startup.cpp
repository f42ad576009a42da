// Program start-up on POSIX systems: arguments are passed on as they are; see startup.h.
#include "platform/startup.h"

namespace mirvo {

void HardenProcess() {}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return arguments;
}

void UseParentConsole() {}

std::string ProgramCommandLine() { return {}; }

bool HasStandardOutput() { return true; }

void UseUtf8Console() {}

}  // namespace mirvo
