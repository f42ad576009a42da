// Windows termination events; see termination.h. The console calls its handler on a thread of its
// own; Ctrl+C counts as SIGINT, Ctrl+Break as SIGTERM and closing the console as SIGHUP.
#include "platform/termination.h"

#include <windows.h>

#include <cstdio>

#include <atomic>

namespace mirvo {

namespace {

std::atomic<TTerminationHandler> GHandler{nullptr};
std::atomic<int> GCaught{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signalNumber = event == CTRL_C_EVENT ? SignalInterrupt : event == CTRL_BREAK_EVENT ? SignalTerminate : SignalHangup;
  int none = 0;
  GCaught.compare_exchange_strong(none, signalNumber);
  if (TTerminationHandler handler = GHandler.load()) handler(signalNumber);
  // Closing the console ends the process when this returns; give the run a moment to clean up.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(2000);
  return TRUE;
}

}  // namespace

void CatchTerminationSignals(TTerminationHandler handler) {
  GHandler.store(handler);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int CaughtTerminationSignal() { return GCaught.load(); }

TAnswer ReadAnswerLine(std::string& line, size_t limit) {
  line.clear();
  for (int c; (c = std::getchar()) != EOF;) {
    if (GCaught.load() != 0) return TAnswer::Signal;
    if (c == '\n') return TAnswer::Line;
    if (c != '\r' && line.size() <= limit) line += static_cast<char>(c);
  }
  return GCaught.load() != 0 ? TAnswer::Signal : TAnswer::EndOfInput;
}

int TerminationExitStatus() {
  int caught = GCaught.load();
  return 128 + (caught != 0 ? caught : SignalInterrupt);
}

}  // namespace mirvo
