// The setup command on POSIX systems: fork, fchdir, exec /bin/sh; see setupcommand.h.
#include "platform/setupcommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/signalforwarding.h"
#include "platform/posix/targetdirectorystate.h"
#include "platform/posix/uniquefd.h"
#include "platform/termination.h"

extern char** environ;

namespace mirvo {

namespace {

// The installer's environment with the variables of environment set (replacing any of the same
// name), as NAME=VALUE texts.
std::vector<std::string> CommandEnvironment(const TSetupEnvironment& environment) {
  std::vector<std::string> texts;
  for (char** at = environ; at && *at; ++at) {
    const std::string text = *at;
    const std::string name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) texts.push_back(text);
  }
  for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
  return texts;
}

// The terminal the installer holds in the foreground (standard input, output or error), or -1.
int ForegroundTerminal() {
  for (int fd : {0, 1, 2})
    if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  return -1;
}

// Gives the terminal's foreground back to the installer's group when the command's run ends.
class TTerminalHandBack {
 public:
  explicit TTerminalHandBack(int terminal) : FTerminal(terminal) {}
  ~TTerminalHandBack() {
    if (FTerminal < 0) return;
    // From the background: without SIGTTOU blocked, tcsetpgrp would stop the installer.
    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &stop, &saved);
    ::tcsetpgrp(FTerminal, ::getpgrp());
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  }
  TTerminalHandBack(const TTerminalHandBack&) = delete;
  TTerminalHandBack& operator=(const TTerminalHandBack&) = delete;

 private:
  int FTerminal;
};

int RunIn(int folder, const std::string& command, const std::vector<std::string>& arguments,
          const TSetupEnvironment& environment) {
  // A signal that came before the command started: it is not started at all.
  if (CaughtTerminationSignal() != 0) return TerminationExitStatus();
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> words = {"sh", "-c", command + " \"$@\"", "sh"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = CommandEnvironment(environment);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // The command runs in a process group of its own, so that a signal, and at the end of the grace
  // period SIGKILL, reaches every process it started, not only the shell. On a terminal where the
  // installer is in the foreground, that group takes the foreground for the command's run (as a
  // shell's job does), so the command can read the terminal and its Ctrl+C reaches the command.
  const int terminal = ForegroundTerminal();
  std::fflush(nullptr);
  TSignalForwarding forwarding;
  pid_t child = ::fork();
  if (child < 0) return ExitCannotStart;
  if (child == 0) {
    ::setpgid(0, 0);
    if (terminal >= 0) {
      // Taken before exec, so the command never reads the terminal from the background; SIGTTOU
      // is blocked until RestoreInChild, as a background group's tcsetpgrp needs.
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTTOU);
      ::sigprocmask(SIG_BLOCK, &stop, nullptr);
      ::tcsetpgrp(terminal, ::getpid());
    }
    forwarding.RestoreInChild();
    if (::fchdir(folder) != 0) ::_exit(ExitCannotStart);
    ::execve("/bin/sh", argv.data(), envp.data());
    ::_exit(ExitCannotStart);
  }
  ::setpgid(child, child);  // also here, so the group exists before a signal is passed to it
  TTerminalHandBack handBack(terminal);
  forwarding.Start(child);
  // The command is waited for, a little longer between looks the longer it runs; once a signal
  // came, its group has SetupCommandGraceSeconds to end, the shell and every process it started:
  // then SIGKILL ends what is left. Without a signal, processes the command leaves running once it
  // ends (a service it started) are its business.
  int status = 0;
  long pauseNs = 1000000;
  bool signalled = false, killed = false, ended = false;
  uint32_t signalledAt = 0, killedAt = 0;
  for (;;) {
    if (!ended) {
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) ended = true;
      else if (done < 0 && errno != EINTR) return ExitCannotStart;
    }
    if (CaughtTerminationSignal() != 0 && !signalled) {
      signalled = true;
      signalledAt = GetTickCount();
    }
    // The group is gone when no process is left in it.
    if (ended && (!signalled || (::kill(-child, 0) != 0 && errno == ESRCH))) break;
    if (signalled && !killed && GetTickCount() - signalledAt >= SetupCommandGraceSeconds * 1000u) {
      ::kill(-child, SIGKILL);
      killed = true;
      killedAt = GetTickCount();
    }
    // Killed processes whose parents are gone are reaped by the system: wait a little for that.
    if (ended && killed && GetTickCount() - killedAt >= 2000u) break;
    timespec pause{0, pauseNs};
    ::nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, ended ? 10000000L : 50000000L);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// sh receives each argument as a word of its own ("$@"): nothing in one is ever read as shell text.
std::string SetupArgumentsRefusal(const std::string&, const std::vector<std::string>&) { return {}; }

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const TTargetDirectory& folder, const TSetupEnvironment& environment) {
  return RunIn(SetupCommandFolderHandle(folder), command, arguments, environment);
}

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory, const TSetupEnvironment& environment) {
  TUniqueFd folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return ExitCannotStart;
  return RunIn(folder.Get(), command, arguments, environment);
}

}  // namespace mirvo
