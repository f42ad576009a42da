// POSIX access checks and link resolution; see fileaccess.h.
#include "platform/fileaccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace mirvo {

bool IsWritable(const std::string& path, int& osError) {
  osError = 0;
  if (path.empty()) {
    osError = ENOENT;
    return false;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    osError = errno;
    return false;
  }
  int wanted = S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0) {
    osError = errno;
    return false;
  }
  return true;
}

bool IsWritable(const std::string& path) {
  int osError = 0;
  return IsWritable(path, osError);
}

std::string ResolveSymbolicLinks(const std::string& path) {
  if (path.empty()) return {};
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace mirvo
