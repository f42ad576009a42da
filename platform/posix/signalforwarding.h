// The termination signals while a child program runs in a process group of its own: caught and
// recorded as CatchTerminationSignals does (termination.h), and sent on to the child's whole
// group, so that the command's own children hear them too. Used only inside platform/posix, by
// the setup command.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace mirvo {

class TSignalForwarding {
 public:
  // Catches SIGINT, SIGTERM and SIGHUP, ignores SIGQUIT, and blocks the three until Start or
  // RestoreInChild, so none is lost between fork and the child's number being known.
  TSignalForwarding();
  // Puts back the actions and the signal mask that were there before.
  ~TSignalForwarding();
  TSignalForwarding(const TSignalForwarding&) = delete;
  TSignalForwarding& operator=(const TSignalForwarding&) = delete;

  // In the parent after fork: signals from now on go to the process group group as well.
  void Start(pid_t group);
  // In the child, before exec: the actions and mask the program had (only async-signal-safe calls).
  void RestoreInChild() const;

 private:
  struct sigaction FInterrupt {};
  struct sigaction FTerminate {};
  struct sigaction FHangup {};
  struct sigaction FQuit {};
  sigset_t FMask {};
};

}  // namespace mirvo
