// Removing a folder tree on POSIX systems without ever following a link; see privatefolder.h.
//
// Every folder is entered through a descriptor opened relative to its parent's with O_NOFOLLOW
// and O_DIRECTORY, and every name is removed relative to the folder that holds it, so a link, or a
// folder swapped for a link while the removal runs, is removed as a link and never entered. A
// folder of another file system (something mounted inside) is not entered either.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/uniquefd.h"
#include "platform/privatefolder.h"

namespace mirvo {

namespace {

constexpr int OpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder, read through a descriptor of its own so folder stays usable.
std::vector<std::string> FolderNames(int folder) {
  std::vector<std::string> names;
  int copy = ::openat(folder, ".", OpenFolderFlags);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return names;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(listing);
  return names;
}

// Empties the open folder; true when everything in it was removed.
bool EmptyFolder(int folder, dev_t device) {
  // A folder the command made read-only (or unsearchable) is ours to open up again.
  ::fchmod(folder, S_IRWXU);
  bool removed = true;
  for (const auto& name : FolderNames(folder)) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
    if (S_ISDIR(info.st_mode)) {
      if (info.st_dev == device) {
        TUniqueFd inner(::openat(folder, name.c_str(), OpenFolderFlags));
        if (inner.Valid()) EmptyFolder(inner.Get(), device);
      }
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) removed = false;
    } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
      removed = false;
    }
  }
  return removed;
}

}  // namespace

bool RemoveFolderTree(const std::string& path) {
  TUniqueFd folder(::open(path.c_str(), OpenFolderFlags));
  if (!folder.Valid()) {
    // Not a folder (or a link to one): only the name itself goes.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;
    return !S_ISDIR(info.st_mode) && ::unlink(path.c_str()) == 0;
  }
  struct stat info {};
  if (::fstat(folder.Get(), &info) != 0) return false;
  EmptyFolder(folder.Get(), info.st_dev);
  folder.Reset();
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace mirvo
