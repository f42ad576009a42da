// Program start-up on Windows: DLL search restricted to the system folder, UTF-16 arguments
// turned into UTF-8, and a UTF-8 console; see startup.h.
#include "platform/win32/winapi.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cwchar>

#include "platform/startup.h"

namespace mirvo {

void HardenProcess() {
  // Only the system folder: not the application folder, not the current one, not PATH. The
  // function is looked up rather than imported, so that a Windows 7 without it still starts the
  // program; there, at least the current folder leaves the search.
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? ::GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
  if (found) reinterpret_cast<TSetDefaultDllDirectories>(reinterpret_cast<void (*)()>(found))(LOAD_LIBRARY_SEARCH_SYSTEM32);
  else ::SetDllDirectoryW(L"");
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // Narrow arguments on Windows are in the ANSI code page.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i] ? argv[i] : "";
    int length = ::MultiByteToWideChar(CP_ACP, 0, argument.data(), static_cast<int>(argument.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
      ::MultiByteToWideChar(CP_ACP, 0, argument.data(), static_cast<int>(argument.size()), wide.data(), length);
    arguments.push_back(win32::Narrow(wide));
  }
  return arguments;
}

std::vector<std::string> ProgramArguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i] ? win32::Narrow(argv[i], std::wcslen(argv[i])) : std::string());
  return arguments;
}

namespace {

// A standard handle that leads somewhere: a console, a file, a pipe.
bool Leads(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void UseParentConsole() {
  const bool output = Leads(STD_OUTPUT_HANDLE), errors = Leads(STD_ERROR_HANDLE), input = Leads(STD_INPUT_HANDLE);
  if (output && errors && input) return;  // redirected, or a console of our own already
  if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime's streams of a GUI program lead nowhere: those that were not redirected are
  // opened on the console now, and so are the standard handles a setup command inherits. These
  // handles are the process's own for the rest of its life, as standard handles are.
  auto reopen = [](bool leads, DWORD which, const char* device, const wchar_t* wideDevice, const char* mode,
                   FILE* stream) {
    if (leads || !std::freopen(device, mode, stream)) return;
    ::SetStdHandle(which, ::CreateFileW(wideDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  };
  reopen(output, STD_OUTPUT_HANDLE, "CONOUT$", L"CONOUT$", "w", stdout);
  reopen(errors, STD_ERROR_HANDLE, "CONOUT$", L"CONOUT$", "w", stderr);
  reopen(input, STD_INPUT_HANDLE, "CONIN$", L"CONIN$", "r", stdin);
}

std::string ProgramCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  return line ? win32::Narrow(line, std::wcslen(line)) : std::string();
}

bool HasStandardOutput() { return Leads(STD_OUTPUT_HANDLE); }

namespace {
UINT GSavedOutputCodePage = 0;
void RestoreOutputCodePage() { ::SetConsoleOutputCP(GSavedOutputCodePage); }
}  // namespace

void UseUtf8Console() {
  // The console's code page belongs to the console, shared with the shell that started us: it
  // is put back when the program exits.
  if (GSavedOutputCodePage != 0 || ::GetConsoleWindow() == nullptr) return;
  GSavedOutputCodePage = ::GetConsoleOutputCP();
  if (GSavedOutputCodePage == 0 || GSavedOutputCodePage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit(RestoreOutputCodePage);
}

}  // namespace mirvo
