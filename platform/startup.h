// What a program of ours does first: hardening the process and taking its arguments and its
// console output as UTF-8, whatever the system's code pages. On POSIX systems arguments are
// already bytes the program passes on as they are, and the rest does nothing.
#pragma once

#include <string>
#include <vector>

namespace mirvo {

// Call first thing in main. Windows: DLLs loaded later (by the system on the program's behalf)
// come only from the system folder, never from the program's own folder or the current one,
// where a downloaded installer may sit beside planted DLLs. POSIX: nothing.
void HardenProcess();

// The program's arguments, argv[0] included, as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);
#ifdef _WIN32
// The same from wmain's UTF-16 arguments (a Windows program linked with -municode).
std::vector<std::string> ProgramArguments(int argc, wchar_t** argv);
#endif

// Windows: the installer is a program of the GUI subsystem, so a double click opens no console.
// Started from a console, it attaches to that console (its parent's) so that what it prints shows
// there; standard handles that were redirected (a pipe, a file) are kept as they are. Call before
// anything is printed, and only when the program prints rather than shows its window. POSIX:
// nothing.
void UseParentConsole();
// True when what the program writes to stdout reaches somebody: a console, a file or a pipe.
// POSIX: always.
bool HasStandardOutput();

// Windows: the command line as the program was given it, as UTF-8 (blanks between arguments as
// typed). POSIX: "" (a command line arrives split).
std::string ProgramCommandLine();

// Makes UTF-8 text written to stdout and stderr show as such on a console, until the program
// exits (Windows: the console's output code page, put back at exit). POSIX: nothing.
void UseUtf8Console();

}  // namespace mirvo
