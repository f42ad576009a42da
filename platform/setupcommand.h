// Running an installer's setup command: the one program an installer starts, in the folder it
// extracted into, with the installer's own standard input, output and error, and the arguments
// the user gave after "--" appended.
#pragma once

#include <string>
#include <vector>

namespace mirvo {

// The exit status of a setup command that could not be started (the shell's convention).
inline constexpr int ExitCannotStart = 127;

// Runs command in directory and waits for it; returns its exit status, 128 + the signal's number
// when a signal ended it (POSIX), and ExitCannotStart when it cannot be started (directory or
// program missing). POSIX: /bin/sh -c 'COMMAND "$@"' sh ARGUMENTS..., so the command is shell text
// and the arguments reach it as separate words, never as shell text. Windows: CreateProcessW with
// the command line WindowsCommandLine(command, arguments); a program named by a relative path is
// taken from directory when it is there, never from the installer's own folder.
// While the command runs, Ctrl+C and the quit key end the command, not the caller, so the caller
// can clean up after it. Standard output is flushed first.
int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory);

// command followed by each argument quoted as the Microsoft C runtime and CommandLineToArgvW
// split a command line: an argument holding blanks or quotes (or empty) is put in quotes,
// backslashes before a quote are doubled and the quote escaped.
std::string WindowsCommandLine(const std::string& command, const std::vector<std::string>& arguments);

}  // namespace mirvo
