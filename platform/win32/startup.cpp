// Program start-up on Windows: DLL search restricted to the system folder, UTF-16 arguments
// turned into UTF-8, and a UTF-8 console; see startup.h.
#include "platform/win32/winapi.h"

#include <algorithm>
#include <cstdlib>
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
