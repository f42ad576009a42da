// The setup command on POSIX systems: fork, fchdir, exec /bin/sh; see setupcommand.h.
#include "platform/setupcommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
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

  std::fflush(nullptr);
  TSignalForwarding forwarding;
  pid_t child = ::fork();
  if (child < 0) return ExitCannotStart;
  if (child == 0) {
    forwarding.RestoreInChild();
    if (::fchdir(folder) != 0) ::_exit(ExitCannotStart);
    ::execve("/bin/sh", argv.data(), envp.data());
    ::_exit(ExitCannotStart);
  }
  forwarding.Start(child);
  // The command is waited for, a little longer between looks the longer it runs; once a signal
  // came, it has SetupCommandGraceSeconds to end.
  int status = 0;
  long pauseNs = 1000000;
  bool signalled = false, killed = false;
  uint32_t signalledAt = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return ExitCannotStart;
    if (CaughtTerminationSignal() != 0 && !signalled) {
      signalled = true;
      signalledAt = GetTickCount();
    }
    if (signalled && !killed && GetTickCount() - signalledAt >= SetupCommandGraceSeconds * 1000u) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    timespec pause{0, pauseNs};
    ::nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 50000000L);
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
