// The setup command on POSIX systems: fork, chdir, exec /bin/sh; see setupcommand.h.
#include "platform/setupcommand.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mirvo {

namespace {

// Ignores SIGINT and SIGQUIT while the command runs, as system() does: a Ctrl+C reaches the whole
// foreground group, ends the command, and the installer lives on to clean up. The old actions
// are put back when this goes out of scope.
class TIgnoreInterrupts {
 public:
  TIgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &FInterrupt);
    ::sigaction(SIGQUIT, &ignore, &FQuit);
  }
  ~TIgnoreInterrupts() {
    ::sigaction(SIGINT, &FInterrupt, nullptr);
    ::sigaction(SIGQUIT, &FQuit, nullptr);
  }
  TIgnoreInterrupts(const TIgnoreInterrupts&) = delete;
  TIgnoreInterrupts& operator=(const TIgnoreInterrupts&) = delete;
  // In the child, before exec: the actions the installer had.
  void RestoreInChild() const {
    ::sigaction(SIGINT, &FInterrupt, nullptr);
    ::sigaction(SIGQUIT, &FQuit, nullptr);
  }

 private:
  struct sigaction FInterrupt {};
  struct sigaction FQuit {};
};

}  // namespace

// sh receives each argument as a word of its own ("$@"): nothing in one is ever read as shell text.
std::string SetupArgumentsRefusal(const std::string&, const std::vector<std::string>&) { return {}; }

int RunSetupCommand(const std::string& command, const std::vector<std::string>& arguments,
                    const std::string& directory) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> words = {"sh", "-c", command + " \"$@\"", "sh"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  TIgnoreInterrupts ignore;
  pid_t child = ::fork();
  if (child < 0) return ExitCannotStart;
  if (child == 0) {
    ignore.RestoreInChild();
    if (::chdir(directory.c_str()) != 0) ::_exit(ExitCannotStart);
    ::execv("/bin/sh", argv.data());
    ::_exit(ExitCannotStart);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return ExitCannotStart;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace mirvo
