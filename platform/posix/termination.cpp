// POSIX termination signals; see termination.h.
#include "platform/termination.h"

#include <signal.h>

#include <atomic>

namespace mirvo {

namespace {

std::atomic<TTerminationHandler> GHandler{nullptr};
volatile sig_atomic_t GCaught = 0;

extern "C" void OnTerminationSignal(int signalNumber) {
  if (GCaught == 0) GCaught = signalNumber;
  if (TTerminationHandler handler = GHandler.load()) handler(signalNumber);
}

}  // namespace

void CatchTerminationSignals(TTerminationHandler handler) {
  GHandler.store(handler);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

int CaughtTerminationSignal() { return GCaught; }

int TerminationExitStatus() { return 128 + (GCaught != 0 ? static_cast<int>(GCaught) : SignalInterrupt); }

}  // namespace mirvo
