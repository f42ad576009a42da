// The password prompt on the controlling terminal; see passwordprompt.h.
#include "platform/passwordprompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/posix/uniquefd.h"

namespace mirvo {

namespace {

// Turns the terminal's echo off while it lives, and back to what it was when it goes.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : FFd(fd) {
    if (::tcgetattr(fd, &FSaved) != 0) throw Exception("Cannot read the terminal's settings", TErrorKind::Io, errno);
    termios quiet = FSaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0)
      throw Exception("Cannot turn the terminal's echo off", TErrorKind::Io, errno);
  }
  ~TEchoOff() { ::tcsetattr(FFd, TCSAFLUSH, &FSaved); }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int FFd;
  termios FSaved{};
};

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a prompt that cannot be shown does not stop the reading
    done += static_cast<size_t>(written);
  }
}

std::string FirstLine(std::string text) {
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

std::string ReadPasswordFromTerminal(const std::string& prompt) {
  TUniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.Valid())
    throw Exception("no terminal to ask the password on (give it in a file instead)", TErrorKind::Usage, errno);
  std::string password;
  {
    TEchoOff echoOff(terminal.Get());
    WriteAll(terminal.Get(), prompt);
    for (;;) {
      char c = 0;
      const ssize_t got = ::read(terminal.Get(), &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Exception("Cannot read the password from the terminal", TErrorKind::Io, errno);
      if (got == 0 || c == '\n') break;
      password += c;
    }
  }
  WriteAll(terminal.Get(), "\n");  // the Enter that was not echoed
  return FirstLine(password);
}

std::string ReadPasswordFile(const std::string& path) {
  TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
  // A password is a line; the first 64 KiB hold it.
  std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 65536)), '\0');
  text.resize(static_cast<size_t>(file.Read(text.data(), static_cast<int64_t>(text.size()))));
  return FirstLine(text);
}

}  // namespace mirvo
