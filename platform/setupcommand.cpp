// The part of the setup command runner that is the same on every system; see setupcommand.h.
#include "platform/setupcommand.h"

#include <algorithm>

namespace mirvo {

namespace {

// Returns an argument with no blank, tab, newline, vertical tab or quote as it is; anything else,
// the empty one included, goes in quotes. Runs of backslashes are held back until the next
// character decides how many to write. Example: a b\"c gives "a b\\\"c", the one backslash before
// the quote becoming three.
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

// Lowers ASCII letters only; every other byte, UTF-8 ones included, is left as it is.
std::string Lowered(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Each argument in quotes, whatever it holds: inside them cmd.exe takes & | < > ^ ( ) as text.
std::string QuoteCmdArgument(const std::string& argument) {
  std::string quoted = "\"" + argument;
  size_t backslashes = 0;
  while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == '\\') ++backslashes;
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

std::string WindowsProgramWord(const std::string& command, size_t* restAt) {
  size_t end = 0;
  std::string word;
  // A quoted word ends at the next quote, and restAt points just past it; with no closing quote
  // the word runs to the end. An unquoted word runs to the first space or tab, or is the whole
  // command.
  if (!command.empty() && command[0] == '"') {
    end = command.find('"', 1);
    word = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    end = end == std::string::npos ? command.size() : end + 1;
  } else {
    end = std::min(command.find_first_of(" \t"), command.size());
    word = command.substr(0, end);
  }
  if (restAt) *restAt = end;
  return word;
}

bool CommandRunsThroughCmd(const std::string& command) {
  const std::string word = Lowered(WindowsProgramWord(command));
  const size_t slash = word.find_last_of("\\/:");
  const std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
  return name == "cmd" || name == "cmd.exe" || name.ends_with(".bat") || name.ends_with(".cmd");
}

std::string CmdArgumentsRefusal(const std::vector<std::string>& arguments) {
  // The checks run in this order, so only the first problem of the first failing argument is
  // named, numbered from 1.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const char* what = nullptr;
    if (argument.find('"') != std::string::npos) what = "a quote (\"), which would end its quoting";
    else if (argument.find('%') != std::string::npos) what = "\"%\", which expands variables even in quotes";
    else if (argument.find('!') != std::string::npos) what = "\"!\", which expands variables even in quotes";
    else if (argument.find_first_of("\r\n") != std::string::npos) what = "a line break, which would end the command";
    else if (argument.find('\0') != std::string::npos) what = "a zero byte, which would end the command";
    if (what)
      return "The setup command runs through cmd.exe, which would act on argument " + std::to_string(i + 1) +
             ": it holds " + what + "; nothing was run";
  }
  return {};
}

std::string CmdCommandLine(const std::string& command, const std::vector<std::string>& arguments,
                           const std::string& batchFile) {
  std::string appended;
  for (const auto& argument : arguments) appended += " " + QuoteCmdArgument(argument);
  size_t restAt = 0;
  // Only restAt is needed here: the text after the program word is kept as typed.
  WindowsProgramWord(command, &restAt);
  // Example: batchFile C:\t\s.bat, command s.bat -q, argument a give cmd.exe /d /v:off /s /c
  // ""C:\t\s.bat" -q "a"".
  if (!batchFile.empty())
    return "cmd.exe /d /v:off /s /c \"\"" + batchFile + "\"" + command.substr(restAt) + appended + "\"";
  // cmd itself: find its /c or /k among the switches that follow the program's name.
  size_t at = restAt;
  // Walks the switches after the program's name and stops at the first word that does not begin
  // with '/'.
  while (at < command.size()) {
    at = command.find_first_not_of(" \t", at);
    if (at == std::string::npos || command[at] != '/') break;
    const size_t end = std::min(command.find_first_of(" \t", at), command.size());
    const std::string option = Lowered(command.substr(at, end - at));
    if (option == "/c" || option == "/k") {
      const size_t text = std::min(command.find_first_not_of(" \t", end), command.size());
      // Example: cmd /d /c echo hi with argument x gives cmd /d /s /c "echo hi "x"".
      return command.substr(0, at) + "/s " + command.substr(at, end - at) + " \"" + command.substr(text) + appended + "\"";
    }
    at = end;
  }
  // With no /c or /k before the first other word, the arguments are only appended.
  return command + appended;
}

std::string WindowsCommandLine(const std::string& command, const std::vector<std::string>& arguments) {
  // The command itself goes in as written; only the arguments are quoted.
  std::string line = command;
  for (const auto& argument : arguments) line += " " + QuoteWindowsArgument(argument);
  return line;
}

}  // namespace mirvo
