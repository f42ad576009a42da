// The setup command on Windows: CreateProcessW in the target folder; see setupcommand.h.
#include "platform/setupcommand.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/exception.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/winapi.h"

namespace mirvo {

namespace {

// A folder as Windows compares them: the whole path, without a final separator (and then without
// regard to case, SameText).
std::wstring ComparableFolder(const std::wstring& folder) {
  std::wstring full = win32::AbsolutePath(folder);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring OwnFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring CurrentFolder() {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(length, L'\0');
  folder.resize(length > 0 ? ::GetCurrentDirectoryW(length, folder.data()) : 0);
  return folder;
}

bool IsProgramFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program file that the command's first word names, found explicitly: CreateProcessW left to
// itself would look in the installer's own folder first, where a downloaded installer may sit
// beside a planted program of that name (a cmd.exe in Downloads). A word with a folder in it is
// taken from the target folder when relative; a bare name is looked for in the target folder, then
// in the system folder, then in the folders of PATH other than the installer's folder and the
// current one. A name without an extension gets ".exe", as CreateProcessW gives it. Empty when
// there is no such file.
std::wstring FindProgram(const std::string& word, const std::wstring& folder) {
  if (word.empty()) return {};
  std::wstring name = win32::Widen(word);
  const size_t separator = name.find_last_of(L"\\/");
  if (name.find(L'.', separator == std::wstring::npos ? 0 : separator + 1) == std::wstring::npos) name += L".exe";
  if (name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos)
    return IsProgramFile(name) ? name : std::wstring();
  if (separator != std::wstring::npos) {
    const std::wstring inTarget = folder + L"\\" + name;
    return IsProgramFile(inTarget) ? inTarget : std::wstring();
  }
  std::vector<std::wstring> folders = {folder, SystemFolder()};
  const std::wstring own = ComparableFolder(OwnFolder()), current = ComparableFolder(CurrentFolder());
  const DWORD length = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(length, L'\0');
  path.resize(length > 0 ? ::GetEnvironmentVariableW(L"PATH", path.data(), length) : 0);
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find(L';', start), path.size());
    std::wstring entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty() || entry == L".") continue;
    const std::wstring comparable = ComparableFolder(entry);
    if (SameText(comparable, own) || SameText(comparable, current)) continue;
    folders.push_back(entry);
  }
  for (const std::wstring& candidate : folders) {
    if (candidate.empty()) continue;
    std::wstring file = candidate;
    if (file.back() != L'\\' && file.back() != L'/') file += L'\\';
    file += name;
    if (IsProgramFile(file)) return file;
  }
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

std::string SetupArgumentsRefusal(const std::string& command, const std::vector<std::string>& arguments) {
  return CommandRunsThroughCmd(command) ? CmdArgumentsRefusal(arguments) : std::string();
}

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const TTargetDirectory& folder, const TSetupEnvironment& environment) {
  return RunSetupCommand(command, arguments, folder.Path(), environment);
}

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory, const TSetupEnvironment& environment) {
  const std::string refusal = SetupArgumentsRefusal(command, arguments);
  if (!refusal.empty()) throw Exception(refusal, TErrorKind::Usage);
  // The command inherits this process's environment; the installer ends after it.
  for (const auto& [name, value] : environment)
    ::SetEnvironmentVariableW(win32::Widen(name).c_str(), win32::Widen(value).c_str());
  std::fflush(nullptr);
  std::wstring folder = win32::AbsolutePath(win32::Widen(directory));
  const std::string word = WindowsProgramWord(command);
  std::wstring program = FindProgram(word, folder);
  if (program.empty()) return ExitCannotStart;
  std::string line = WindowsCommandLine(command, arguments);
  if (CommandRunsThroughCmd(command)) {
    const std::wstring extension = program.substr(program.size() >= 4 ? program.size() - 4 : 0);
    const bool batch = SameText(extension, L".bat") || SameText(extension, L".cmd");
    line = CmdCommandLine(command, arguments, batch ? win32::Narrow(program) : std::string());
    // A batch file runs in the system's own command interpreter, never one found elsewhere.
    if (batch) program = SystemFolder() + L"\\cmd.exe";
  }
  std::wstring wideLine = win32::Widen(line);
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
  // The command and every process it starts run in a job that ends them all when it is closed:
  // when the command has ended, or when the installer ends (or is ended) while it runs. So no
  // process of the command outlives the installer. The command starts suspended and runs once it
  // is in the job; where no job can be had (an installer in a job that allows none), it runs as
  // it is.
  win32::THandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.Valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.Reset();
  }
  if (!::CreateProcessW(program.c_str(), wideLine.data(), nullptr, nullptr, inherit, CREATE_SUSPENDED, nullptr,
                        folder.c_str(), &startup, &started))
    return ExitCannotStart;
  win32::THandle process(started.hProcess), thread(started.hThread);
  if (job.Valid() && !::AssignProcessToJobObject(job.Get(), process.Get())) job.Reset();
  ::ResumeThread(thread.Get());
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = ExitCannotStart;
  if (!::GetExitCodeProcess(process.Get(), &code)) return ExitCannotStart;
  return static_cast<int>(code);
}

}  // namespace mirvo
