// POSIX termination signals; see termination.h.
#include "platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

TAnswer ReadAnswerLine(std::string& line, size_t limit) {
  line.clear();
  for (;;) {
    // The handlers restart interrupted reads; poll is never restarted, and a short wait closes
    // the gap between looking at the flag and waiting.
    if (GCaught != 0) return TAnswer::Signal;
    pollfd input{0, POLLIN, 0};
    const int ready = ::poll(&input, 1, 100);
    if (ready < 0 && errno != EINTR) return TAnswer::EndOfInput;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(0, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return TAnswer::EndOfInput;
    if (c == '\n') return TAnswer::Line;
    if (line.size() <= limit) line += c;
  }
}

int TerminationExitStatus() { return 128 + (GCaught != 0 ? static_cast<int>(GCaught) : SignalInterrupt); }

}  // namespace mirvo
