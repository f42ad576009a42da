// POSIX termination signals; see termination.h and signalforwarding.h.
#include "platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>

#include "platform/posix/signalforwarding.h"

namespace mirvo {

namespace {

std::atomic<TTerminationHandler> GHandler{nullptr};
volatile sig_atomic_t GCaught = 0;
std::atomic<pid_t> GForwardTo{0};

extern "C" void OnTerminationSignal(int signalNumber, siginfo_t*, void*) {
  const int savedErrno = errno;
  if (GCaught == 0) GCaught = signalNumber;
  // The child runs in a process group of its own, which gets the signal whole. A terminal's
  // signals reach only its foreground group: the child's when it holds the terminal (then none
  // comes here), else this one's, which passes them on.
  const pid_t group = GForwardTo.load();
  if (group > 0) ::kill(-group, signalNumber);
  if (TTerminationHandler handler = GHandler.load()) handler(signalNumber);
  errno = savedErrno;
}

struct sigaction CatchingAction() {
  struct sigaction action {};
  action.sa_sigaction = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  return action;
}

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signalNumber);
  return signals;
}

}  // namespace

void CatchTerminationSignals(TTerminationHandler handler) {
  GHandler.store(handler);
  const struct sigaction action = CatchingAction();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

int CaughtTerminationSignal() { return GCaught; }

TSignalForwarding::TSignalForwarding() {
  const sigset_t signals = TerminationSignals();
  ::sigprocmask(SIG_BLOCK, &signals, &FMask);
  const struct sigaction action = CatchingAction();
  ::sigaction(SIGINT, &action, &FInterrupt);
  ::sigaction(SIGTERM, &action, &FTerminate);
  ::sigaction(SIGHUP, &action, &FHangup);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGQUIT, &ignore, &FQuit);
}

TSignalForwarding::~TSignalForwarding() {
  const sigset_t signals = TerminationSignals();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  GForwardTo.store(0);
  ::sigaction(SIGINT, &FInterrupt, nullptr);
  ::sigaction(SIGTERM, &FTerminate, nullptr);
  ::sigaction(SIGHUP, &FHangup, nullptr);
  ::sigaction(SIGQUIT, &FQuit, nullptr);
  ::sigprocmask(SIG_SETMASK, &FMask, nullptr);
}

void TSignalForwarding::Start(pid_t group) {
  GForwardTo.store(group);
  const sigset_t signals = TerminationSignals();
  ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

void TSignalForwarding::RestoreInChild() const {
  ::sigaction(SIGINT, &FInterrupt, nullptr);
  ::sigaction(SIGTERM, &FTerminate, nullptr);
  ::sigaction(SIGHUP, &FHangup, nullptr);
  ::sigaction(SIGQUIT, &FQuit, nullptr);
  ::sigprocmask(SIG_SETMASK, &FMask, nullptr);
}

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
