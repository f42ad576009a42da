// The part of the setup command runner that is the same on every system; see setupcommand.h.
#include "platform/setupcommand.h"

namespace mirvo {

namespace {

std::string QuoteWindowsArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only in front of a quote (the argument's own or the closing one).
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

std::string WindowsCommandLine(const std::string& command, const std::vector<std::string>& arguments) {
  std::string line = command;
  for (const auto& argument : arguments) line += " " + QuoteWindowsArgument(argument);
  return line;
}

}  // namespace mirvo
