// Windows termination events; see termination.h. The console calls its handler on a thread of its
// own; Ctrl+C counts as SIGINT, Ctrl+Break as SIGTERM and closing the console as SIGHUP.
#include "platform/termination.h"

#include <windows.h>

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

int TerminationExitStatus() {
  int caught = GCaught.load();
  return 128 + (caught != 0 ? caught : SignalInterrupt);
}

}  // namespace mirvo
