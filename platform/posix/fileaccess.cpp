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
  // osError stays 0 on success. An empty path is reported as ENOENT without asking the system.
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
  // A folder needs search (X) as well as write permission before anything can be created in it.
  int wanted = S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
  // AT_EACCESS checks against the effective user and group IDs, not the real ones.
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
  // realpath called with nullptr allocates its result with malloc, so it is released with
  // std::free. A missing or unresolvable path gives "".
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool GetFileIdentity(const std::string& path, TFileIdentity& identity) {
  struct stat info {};
  // identity is left untouched when the path cannot be read.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  identity.Device = static_cast<uint64_t>(info.st_dev);
  identity.Inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool FollowingLinkIsRefused(unsigned folderMode, uint32_t folderOwner, uint32_t linkOwner, uint32_t user) {
  // Others may write to the folder when its group or other write bits are set, or when it belongs
  // to neither the user nor root. For /tmp (mode 01777, owned by root), a link owned by a third
  // user is refused.
  const bool othersMayWrite = (folderMode & (S_IWGRP | S_IWOTH)) != 0 || (folderOwner != user && folderOwner != 0);
  return othersMayWrite && linkOwner != user && linkOwner != 0;
}

}  // namespace mirvo
