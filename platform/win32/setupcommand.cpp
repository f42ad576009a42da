// The setup command on Windows: CreateProcessW in the target folder; see setupcommand.h.
#include "platform/setupcommand.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/winapi.h"

namespace mirvo {

namespace {

// The program a command line starts when it is a file in folder: its first word (in quotes or
// up to the first blank), as it is or with ".exe". CreateProcessW on its own would look in the
// installer's folder first, where a downloaded installer may sit beside a planted program of
// that name. Empty when the first word is no file there (a program on the PATH, "cmd").
std::wstring ProgramInFolder(const std::string& command, const std::string& folder) {
  std::string word;
  if (!command.empty() && command[0] == '"') {
    size_t end = command.find('"', 1);
    word = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    word = command.substr(0, command.find_first_of(" \t"));
  }
  if (word.empty() || word[0] == '\\' || word[0] == '/' || word.find(':') != std::string::npos) return {};
  std::string base = IncludeTrailingPathDelimiter(folder);
  for (const std::string& candidate : {base + word, base + word + ".exe"})
    if (FileExists(candidate)) return win32::Widen(candidate);
  return {};
}

// While the command runs, Ctrl+C and Ctrl+Break reach it (it shares the console) and this
// process lets them pass. A handler, unlike ignoring the keys, is not inherited by the command.
BOOL WINAPI LetCommandHandleBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

class TBreakScope {
 public:
  TBreakScope() { ::SetConsoleCtrlHandler(LetCommandHandleBreak, TRUE); }
  ~TBreakScope() { ::SetConsoleCtrlHandler(LetCommandHandleBreak, FALSE); }
  TBreakScope(const TBreakScope&) = delete;
  TBreakScope& operator=(const TBreakScope&) = delete;
};

}  // namespace

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory) {
  std::fflush(nullptr);
  std::wstring folder = win32::AbsolutePath(win32::Widen(directory));
  std::wstring program = ProgramInFolder(command, win32::Narrow(folder));
  std::wstring line = win32::Widen(WindowsCommandLine(command, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // An installer in its window has no standard handles (it gave its console up): the command
  // then gets a console and handles of its own.
  bool inherit = startup.hStdInput || startup.hStdOutput || startup.hStdError;
  if (inherit) startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION started{};
  TBreakScope breaks;
  if (!::CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, inherit, 0,
                        nullptr, folder.c_str(), &startup, &started))
    return ExitCannotStart;
  win32::THandle process(started.hProcess), thread(started.hThread);
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = ExitCannotStart;
  if (!::GetExitCodeProcess(process.Get(), &code)) return ExitCannotStart;
  return static_cast<int>(code);
}

}  // namespace mirvo
