// Running an installer's setup command: the one program an installer starts, in the folder it
// extracted into, with the installer's own standard input, output and error, the arguments that
// the installer did not take as its own appended, and a few variables that tell it where the
// installer is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/targetdirectory.h"

namespace mirvo {

// The exit status of a setup command that could not be started (the shell's convention).
inline constexpr int ExitCannotStart = 127;

// How long a setup command may go on after a termination signal reached the installer before the
// installer ends it (SIGKILL).
inline constexpr int SetupCommandGraceSeconds = 10;

// Variables set in the setup command's environment, name and value, on top of the installer's own.
using TSetupEnvironment = std::vector<std::pair<std::string, std::string>>;

// Runs command in folder and waits for it; returns its exit status, 128 + the signal's number
// when a signal ended it (POSIX), and ExitCannotStart when it cannot be started (folder or
// program missing). POSIX: /bin/sh -c 'COMMAND "$@"' sh ARGUMENTS..., so the command is shell text
// and the arguments reach it as separate words, never as shell text; the command starts by
// fchdir to the folder held open, never by its path, so a folder swapped beneath the name since it
// was filled is not entered. Windows: CreateProcessW with the command line
// WindowsCommandLine(command, arguments); a program named by a relative path is taken from the
// folder when it is there, never from the installer's own folder.
// While the command runs, the termination signals (termination.h) no longer end the caller:
// POSIX: a SIGINT, SIGTERM or SIGHUP that another process sends the caller is sent on to the
// command (those of the terminal reach the whole foreground group, the command too), SIGQUIT is
// ignored; the caller waits for the command, and ends it with SIGKILL when it has not ended
// SetupCommandGraceSeconds after the first signal. CaughtTerminationSignal then tells the caller
// that it should stop. Windows: Ctrl+C and Ctrl+Break reach the command, which shares the
// console; the command runs in a job object that ends every process of it when the command has
// ended or the installer ends, so none outlives the installer. Standard output is flushed first.
int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const TTargetDirectory& folder, const TSetupEnvironment& environment = {});
// The same in the folder named by directory, which must exist.
int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory, const TSetupEnvironment& environment = {});

// Why the arguments cannot be handed to command on this system without the text that runs it
// acting on them, or "" when they can. POSIX: always "". Windows: a command that runs through
// cmd.exe (CommandRunsThroughCmd) reads its whole command line as cmd.exe's own text, where a
// quote of the argument's own ends the quoting, "%" and "!" expand variables even inside quotes,
// and a line break ends the command; no quoting makes those inert, so such an argument is refused:
// "The setup command runs through cmd.exe, which would act on argument N: it holds ...".
// RunSetupCommand refuses them the same way; an installer asks first, before it writes anything.
std::string SetupArgumentsRefusal(const std::string& command, const std::vector<std::string>& arguments);

// The first word of a Windows command line: the text in quotes when it begins with one, else up
// to the first blank. restAt, when given, receives where the text after the word begins.
std::string WindowsProgramWord(const std::string& command, size_t* restAt = nullptr);

// True when command runs through cmd.exe: its program is cmd (cmd.exe, in any case, with or
// without a folder) or a batch file (.bat, .cmd).
bool CommandRunsThroughCmd(const std::string& command);

// The refusal of SetupArgumentsRefusal for a command that runs through cmd.exe.
std::string CmdArgumentsRefusal(const std::vector<std::string>& arguments);

// The command line that runs command with arguments appended through cmd.exe, each argument in
// quotes (backslashes before the closing quote doubled, for the program that reads it last).
// batchFile, the full path of the batch file that the command's first word names, or "" when the
// command is cmd itself. A batch file: cmd.exe /d /v:off /s /c ""BATCHFILE" REST ARGUMENTS", the
// batch file named by its full path, AutoRun and delayed expansion off. cmd itself: "/s" goes in
// before its first /c or /k and the rest of the line is put in one more pair of quotes, so that
// cmd.exe strips exactly those and nothing of the arguments' quoting. The arguments must have
// passed CmdArgumentsRefusal.
std::string CmdCommandLine(const std::string& command, const std::vector<std::string>& arguments,
                           const std::string& batchFile);

// command followed by each argument quoted as the Microsoft C runtime and CommandLineToArgvW
// split a command line: an argument holding blanks or quotes (or empty) is put in quotes,
// backslashes before a quote are doubled and the quote escaped.
std::string WindowsCommandLine(const std::string& command, const std::vector<std::string>& arguments);

}  // namespace mirvo
