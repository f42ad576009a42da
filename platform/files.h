// File-system services the system needs: existence tests, deletion, atomic replacement, unique
// temporary names, directory listing, the clock, the program's own path and file modes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo {

// True for an existing path that is not a directory (symbolic links are followed).
bool FileExists(const std::string& path);
// True for an existing directory (symbolic links are followed).
bool DirectoryExists(const std::string& path);
// True when the path itself is a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);
// True when anything at all exists under the name (a dangling link counts).
bool PathExists(const std::string& path);
// Size of the file, or -1 when it cannot be read.
int64_t GetFileSize(const std::string& path);

// What tells one version of a file from another without reading it: its size and the times of
// its last change of content and of status, to the finest step the system keeps. A file written
// to, truncated or replaced gets another stamp.
struct TFileStamp {
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  uint64_t Device = 0;  // with Inode, which file it is (on Windows: the volume and the file index)
  uint64_t Inode = 0;
  bool IsDirectory = false;
  uint32_t Mode = 0;       // type and permission bits in the POSIX layout (see ModeTypeMask)
  uint32_t LinkCount = 1;  // the names the file has (hard links)
  bool operator==(const TFileStamp&) const = default;
};
// The POSIX layout of a mode, which the archive's tree metadata also uses on every system.
inline constexpr uint32_t ModeTypeMask = 0170000;
inline constexpr uint32_t ModeRegular = 0100000;
inline constexpr uint32_t ModeDirectory = 0040000;
inline constexpr uint32_t ModeSymbolicLink = 0120000;
inline constexpr uint32_t ModePermissionBits = 07777;
// False when the path names nothing (links are followed). One look at the file system, so a walk
// that needs to know both whether a path is a folder and how large a file is asks this once.
bool GetFileStamp(const std::string& path, TFileStamp& stamp);
// As GetFileStamp, but a symbolic link is described itself, never followed.
bool GetLinkStamp(const std::string& path, TFileStamp& stamp);
// The text that the symbolic link at path holds, as written; false when path is not a link or
// cannot be read.
bool ReadSymbolicLink(const std::string& path, std::string& text);
// True when the process may give files any mode (root on POSIX systems). Asked of the system once
// and cached, as the umask is: an extraction decides it for every file it writes, and none of our
// programs changes its user.
bool IsPrivilegedUser();

bool DeleteFile(const std::string& path);
bool RemoveDirectory(const std::string& path);
// Removes a directory and everything below it without following symbolic links.
void RemoveTree(const std::string& path);
// Creates one directory (mode 0777 less the umask); true when it exists afterwards.
bool CreateDirectory(const std::string& path);

// Puts source in the place of target in one step (rename over it). When the two lie on different
// file systems, source is first copied to a unique name beside target. Throws an Exception naming
// target on failure; target is then unchanged and source still exists.
void ReplaceFile(const std::string& source, const std::string& target);

// The system's temporary directory ($TMPDIR, else /tmp), ending in a separator.
std::string GetTempDirectory();
// Creates a new, empty, uniquely named file (exclusive create, mode 0600) in directory, its name
// beginning with prefix, and returns its path. Throws "Cannot create file %s" on failure.
std::string CreateTempFile(const std::string& directory, const std::string& prefix);
// A unique temporary file beside target (same directory), for write-then-rename.
std::string CreateTempFileBeside(const std::string& target);
// Creates a new, uniquely named directory (mode 0700) in directory and returns its path.
std::string CreatePrivateDirectory(const std::string& directory, const std::string& prefix);

// Milliseconds of a monotonic clock, as an unsigned 32-bit count that wraps.
uint32_t GetTickCount();
// Full path of the running program's file.
std::string GetOwnExecutablePath();
// The process's current folder as an absolute path; throws when it cannot be determined (it was
// removed, for example).
std::string GetCurrentDirectory();

struct TDirectoryEntry {
  std::string Name;
  bool IsDirectory = false;     // a real directory, not a link to one
  bool IsSymbolicLink = false;
};
// Lists a directory's entries in the order the system returns them, "." and ".." included.
// False when the directory cannot be read.
bool ListDirectory(const std::string& path, std::vector<TDirectoryEntry>& entries);

// The process's umask (read once and cached).
unsigned CurrentUmask();
bool GetFileMode(const std::string& path, unsigned& mode);
// The permission bits of a file that belongs to the process's own user; false for a file of
// another user (whose mode a file of ours must not take over) and for no file.
bool GetOwnFileMode(const std::string& path, unsigned& mode);
bool SetFileMode(const std::string& path, unsigned mode);
// Gives a program file its executable bits: 0755 less the umask.
bool MakeExecutable(const std::string& path);

bool IsTerminal(int fd);

// The room left on a file system for the process's user.
struct TFileSystemRoom {
  int64_t FreeBytes = -1;  // -1: not reported
  int64_t FreeFiles = -1;  // files (inodes) that can still be made; -1: not reported
};
// The room on the file system that holds path; false when it cannot be told.
bool GetFileSystemRoom(const std::string& path, TFileSystemRoom& room);

// Who besides the process's own user (and root) can change what a folder holds.
enum class TFolderExposure {
  Private,  // nobody else can write in it
  Sticky,   // others can add names, but not rename or remove those of others (the sticky bit)
  Open      // others can rename or remove what is in it: writable by others without the sticky
            // bit, or owned by another user (not root), who can always do so
};
// The exposure of the folder at path (links followed); Private when it cannot be looked at, and on
// Windows, whose folders are guarded by access lists instead. A folder writable by its group is
// taken as exposed unless that group is the process's own (a user's private group).
TFolderExposure FolderExposure(const std::string& path);

// Removes the file at its path when it goes out of scope, unless released.
class TTempFileGuard {
 public:
  explicit TTempFileGuard(std::string path = {}) : FPath(std::move(path)) {}
  ~TTempFileGuard() { Reset(); }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;
  const std::string& Path() const { return FPath; }
  void Release() { FPath.clear(); }
  void Reset(std::string path = {}) {
    if (!FPath.empty()) DeleteFile(FPath);
    FPath = std::move(path);
  }

 private:
  std::string FPath;
};

// Removes a directory tree when it goes out of scope, unless released.
class TTempDirectoryGuard {
 public:
  explicit TTempDirectoryGuard(std::string path = {}) : FPath(std::move(path)) {}
  ~TTempDirectoryGuard() {
    if (!FPath.empty()) RemoveTree(FPath);
  }
  TTempDirectoryGuard(const TTempDirectoryGuard&) = delete;
  TTempDirectoryGuard& operator=(const TTempDirectoryGuard&) = delete;
  const std::string& Path() const { return FPath; }
  void Release() { FPath.clear(); }

 private:
  std::string FPath;
};

}  // namespace mirvo
