// The signals that ask a program to stop (SIGINT from Ctrl+C, SIGTERM, SIGHUP; on Windows the
// console's Ctrl+C, Ctrl+Break and close), caught so that a long run can remove what it created
// before it ends. The program then exits with 128 + the signal's number, as a shell reports a
// program that a signal ended.
#pragma once

#include <cstddef>
#include <string>

namespace mirvo {

// POSIX numbers of the signals caught, which the exit status is made of.
inline constexpr int SignalHangup = 1;
inline constexpr int SignalInterrupt = 2;
inline constexpr int SignalTerminate = 15;

// Called with the signal's number from inside the signal handler (on Windows from the console's
// handler thread): it may only do what is safe there, such as setting an atomic flag
// (TZLBArchive::Cancel, TArchiveReader::Cancel).
using TTerminationHandler = void (*)(int signalNumber);

// From now on the termination signals no longer end the process: each calls handler (which may
// be null) and is remembered. Call once, early, before any thread is started.
void CatchTerminationSignals(TTerminationHandler handler);

// The number of the first termination signal caught since CatchTerminationSignals, or 0.
int CaughtTerminationSignal();

// The exit status for a run that a caught signal stopped: 128 + its number (130 when none was
// caught, as for Ctrl+C).
int TerminationExitStatus();

enum class TAnswer { Line, EndOfInput, Signal };
// Reads one line of standard input, without its line end, for a question: all of it, whatever
// its length (at most limit bytes are kept; a longer line keeps limit + 1, so the caller sees that
// it was longer). A termination signal ends the wait at once (Signal). EndOfInput: nothing more
// came, and line holds what came before the end.
TAnswer ReadAnswerLine(std::string& line, size_t limit);

}  // namespace mirvo
