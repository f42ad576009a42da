// POSIX file-system services; see files.h.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/paths.h"
#include "platform/posix/filestamp.h"

namespace mirvo {

// Uses stat, so a link counts by what it points to: a link to a file is true, while a dangling
// link or a link to a folder is false. An empty path is false without a system call.
bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Follows links like FileExists, so a link to a folder counts as a folder.
bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses lstat, so the link itself is judged, and a link whose target is missing is still true.
bool IsSymbolicLink(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Uses lstat, so unlike FileExists a dangling link still makes the path exist.
bool PathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Returns -1 for an empty path or a failed stat. Through a link it gives the size of the target,
// not of the link.
int64_t GetFileSize(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return -1;
  return info.st_size;
}

// Follows links. On failure stamp is left untouched and false is returned.
bool GetFileStamp(const std::string& path, TFileStamp& stamp) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  stamp = StampOf(info);
  return true;
}

// The lstat twin of GetFileStamp: the stamp of the link itself, not of what it points to.
bool GetLinkStamp(const std::string& path, TFileStamp& stamp) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
  stamp = StampOf(info);
  return true;
}

bool ReadSymbolicLink(const std::string& path, std::string& text) {
  // A link's text is at most PATH_MAX bytes on Linux; a longer read means it changed meanwhile.
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  // An empty text is refused like a failure. readlink writes no terminating NUL, so the text is
  // taken by length.
  if (length <= 0 || length > PATH_MAX) return false;
  text.assign(buffer, static_cast<size_t>(length));
  return true;
}

// The effective user is read once, on the first call, and cached, so a later change of effective
// user is not seen.
bool IsPrivilegedUser() {
  static const bool privileged = ::geteuid() == 0;
  return privileged;
}

// unlink removes a link itself, never its target, and refuses folders; RemoveDirectory below is
// for those.
bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool RemoveDirectory(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

// Removes the tree as far as it can, with no error reported. lstat means a link to a folder is
// unlinked, not walked into.
void RemoveTree(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  std::vector<TDirectoryEntry> entries;
  if (ListDirectory(path, entries)) {
    for (const auto& entry : entries) {
      // ListDirectory reports these two as well, and descending into them would recurse into the
      // folder itself or its parent.
      if (entry.Name == "." || entry.Name == "..") continue;
      RemoveTree(IncludeTrailingPathDelimiter(path) + entry.Name);
    }
  }
  ::rmdir(path.c_str());
}

bool CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  // The 0777 is reduced by the umask. When the name already stands, it succeeds only when it is a
  // folder, not a file.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(path);
}

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // TMPDIR that is unset or empty falls back to /tmp.
  std::string dir = env && *env ? env : "/tmp";
  return IncludeTrailingPathDelimiter(dir);
}

std::string CreateTempFile(const std::string& directory, const std::string& prefix) {
  // With an empty directory the pattern starts in the current folder, for example "./" + prefix +
  // "XXXXXX".
  std::string pattern = IncludeTrailingPathDelimiter(directory.empty() ? std::string(".") : directory) +
                        prefix + "XXXXXX";
  // mkostemp overwrites the six X's in place, so it needs a writable copy that ends in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    const int error = errno;
    throw Exception(FormatMessage(SFCreateError, pattern), TErrorKind::Io, error);
  }
  ::close(fd);
  return std::string(buffer.data());
}

// The file is made in the target's own folder, so a later rename into place stays on one file
// system. For a target named log.txt, its name is ".log.txt." followed by six unique characters.
std::string CreateTempFileBeside(const std::string& target) {
  std::string dir = ExtractFilePath(target);
  // Short enough that the unique name stays within the usual 255-byte limit of a file name.
  std::string prefix(1, '.');
  prefix.append(ExtractFileName(target).substr(0, 200)).push_back('.');
  return CreateTempFile(dir.empty() ? std::string(".") : dir, prefix);
}

// Unlike CreateTempFile, an empty directory is not replaced by ".". mkdtemp creates the folder
// with mode 0700.
std::string CreatePrivateDirectory(const std::string& directory, const std::string& prefix) {
  std::string pattern = IncludeTrailingPathDelimiter(directory) + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    const int error = errno;
    throw Exception(FormatMessage(SFCreateError, pattern), TErrorKind::Io, error);
  }
  return std::string(buffer.data());
}

void ReplaceFile(const std::string& source, const std::string& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  // A rename within one file system puts the new file in place in a single step. EXDEV is the only
  // case that goes on to copy.
  if (errno != EXDEV) {
    const int error = errno;
    throw Exception(FormatMessage(SFCreateError, target), TErrorKind::Io, error);
  }
  // Another file system: copy beside the target first, so the final step is still one rename.
  std::string beside = CreateTempFileBeside(target);
  // It is held until the final rename has put the copy under the target's name.
  TTempFileGuard guard(beside);
  {
    TFileStream in(source, TFileMode::OpenReadShareDenyWrite);
    TFileStream out(beside, TFileMode::OpenReadWriteExclusive);
    out.CopyFrom(in, 0);
    // The copy reaches the device before the rename, so a crash never leaves a half-written
    // target.
    out.Sync();
    out.Close();
  }
  unsigned mode = 0;
  // When the source's mode cannot be read, the copy keeps the 0600 that mkostemp gave it.
  if (GetFileMode(source, mode)) SetFileMode(beside, mode);
  if (::rename(beside.c_str(), target.c_str()) != 0) {
    const int error = errno;
    throw Exception(FormatMessage(SFCreateError, target), TErrorKind::Io, error);
  }
  guard.Release();
  ::unlink(source.c_str());
}

uint32_t GetTickCount() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds of the monotonic clock, cut to 32 bits. The value wraps after 2^32 ms, about 49.7
  // days, and an unsigned difference of two readings stays right across one wrap.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

std::string GetCurrentDirectory() {
  // getcwd with a null buffer and size 0 allocates as much as the path needs. The unique_ptr frees
  // that buffer.
  std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  if (!folder) throw Exception("Cannot determine the current folder: " + SystemErrorMessage(errno), TErrorKind::Io, errno);
  return folder.get();
}

std::string GetOwnExecutablePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    // A link text that fills the whole buffer may be cut short, so the buffer is doubled and the
    // read repeated.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      // No /proc (a chroot, a container without it): the name the program was started by, which
      // the kernel keeps for it. A relative one still holds: the working folder is unchanged
      // since the start.
      const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
      // When both reads fail, the result is an empty string.
      return started != nullptr ? std::string(started) : std::string();
    }
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool ListDirectory(const std::string& path, std::vector<TDirectoryEntry>& entries) {
  // entries is cleared first, so a folder that cannot be opened leaves it empty.
  entries.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return false;
  int dirFd = ::dirfd(dir.get());
  while (dirent* item = ::readdir(dir.get())) {
    TDirectoryEntry entry;
    entry.Name = item->d_name;
    unsigned char type = item->d_type;
    // Some file systems report no type in the entry, so the entry is asked with lstat semantics.
    // If that also fails, the entry is marked neither folder nor link.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dirFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    entry.IsDirectory = type == DT_DIR;
    entry.IsSymbolicLink = type == DT_LNK;
    entries.push_back(std::move(entry));
  }
  return true;
}

unsigned CurrentUmask() {
  // umask can only be read by setting it, so it is set to 022 and put back at once. The value is
  // taken on the first call only, and a later umask change is not seen.
  static const unsigned mask = [] {
    mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<unsigned>(old);
  }();
  return mask;
}

bool GetFileMode(const std::string& path, unsigned& mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // 07777 keeps the setuid, setgid and sticky bits as well as the permissions. GetOwnFileMode
  // keeps only 0777, and only for files the effective user owns.
  mode = info.st_mode & 07777;
  return true;
}

bool GetOwnFileMode(const std::string& path, unsigned& mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  mode = info.st_mode & 0777;
  return true;
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// With umask 022 this gives 0755. With umask 077 it gives 0700.
bool MakeExecutable(const std::string& path) { return SetFileMode(path, 0755 & ~CurrentUmask()); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool GetFileSystemRoom(const std::string& path, TFileSystemRoom& room) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return false;
  // Blocks free to unprivileged users times the fragment size; 1000 blocks of 4096 bytes give
  // 4096000.
  room.FreeBytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  // A file system that keeps no count of files (f_files 0) reports none free: not reported.
  room.FreeFiles = info.f_files != 0 ? static_cast<int64_t>(info.f_favail) : -1;
  return true;
}

TFolderExposure FolderExposure(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return TFolderExposure::Private;
  const uid_t self = ::geteuid();
  // A folder held by a user who is neither this one nor root may be changed by that owner at any
  // time.
  if (info.st_uid != self && info.st_uid != 0) return TFolderExposure::Open;
  // Group write counts only when the group is not this process's effective group.
  const bool others = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());
  if (!others) return TFolderExposure::Private;
  // With the sticky bit, other users cannot remove or rename entries they do not own. For example,
  // root-owned mode 01777 gives Sticky, and mode 0777 gives Open.
  return (info.st_mode & S_ISVTX) != 0 ? TFolderExposure::Sticky : TFolderExposure::Open;
}

}  // namespace mirvo
