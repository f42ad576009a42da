// POSIX program runner: fork, chdir, exec, wait; see process.h.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/posix/uniquefd.h"

namespace mirvo {

namespace {

std::string ReadWhole(int fd) {
  std::string text;
  char buffer[8192];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory) {
  return RunProcessAndSignal(program, arguments, workingDirectory, {}, 0);
}

TProcessResult RunProcessAndSignal(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory, const std::function<bool()>& ready,
                                   int signalNumber) {
  // Output goes to files rather than pipes, so a child that writes a lot never stalls on a full
  // pipe while the parent waits. The guards remove the files afterwards.
  TTempFileGuard outName(CreateTempFile(GetTempDirectory(), "mirvo-out-"));
  TTempFileGuard errName(CreateTempFile(GetTempDirectory(), "mirvo-err-"));
  // CreateTempFile closes its descriptor, so the files are opened again. O_CLOEXEC closes these
  // originals at exec, while the copies made by dup2 stay open.
  TUniqueFd out(::open(outName.Path().c_str(), O_RDWR | O_CLOEXEC));
  TUniqueFd err(::open(errName.Path().c_str(), O_RDWR | O_CLOEXEC));
  TUniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!out.Valid() || !err.Valid() || !null.Valid())
    throw Exception("Cannot start " + program, TErrorKind::Io, errno);

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw Exception("Cannot start " + program, TErrorKind::Io, errno);
  if (child == 0) {
    // 126 means setting up the child failed and 127 means exec failed, as shells report it.
    if ((!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) || ::dup2(null.Get(), 0) < 0 ||
        ::dup2(out.Get(), 1) < 0 || ::dup2(err.Get(), 2) < 0)
      ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // ready is polled about every millisecond. Once it answers true, the signal is sent and the
  // child is waited for.
  if (ready) {
    for (;;) {
      pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child) break;
      if (ended < 0 && errno != EINTR) throw Exception("Cannot wait for " + program, TErrorKind::Io, errno);
      if (ready()) {
        ::kill(child, signalNumber);
        while (::waitpid(child, &status, 0) < 0)
          if (errno != EINTR) throw Exception("Cannot wait for " + program, TErrorKind::Io, errno);
        break;
      }
      timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  } else {
    while (::waitpid(child, &status, 0) < 0)
      if (errno != EINTR) throw Exception("Cannot wait for " + program, TErrorKind::Io, errno);
  }
  TProcessResult result;
  // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Output = ReadWhole(out.Get());
  result.Errors = ReadWhole(err.Get());
  return result;
}

}  // namespace mirvo
