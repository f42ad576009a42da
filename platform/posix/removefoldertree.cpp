// Removing a folder tree on POSIX systems without ever following a link, and the hold on a folder
// that a run made; see privatefolder.h.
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

#include "platform/paths.h"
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

// The folder's parent (held, so the name is looked up where the folder was made even when a
// folder above is renamed), its name there, and the folder itself with its identity.
struct TFolderHold::TState {
  TUniqueFd Parent;
  std::string Name;
  TUniqueFd Folder;
  dev_t Device = 0;
  ino_t Inode = 0;
};

TFolderHold::TFolderHold() = default;
TFolderHold::~TFolderHold() { Remove(); }
TFolderHold::TFolderHold(TFolderHold&&) noexcept = default;
TFolderHold& TFolderHold::operator=(TFolderHold&& other) noexcept {
  if (this != &other) {
    Remove();
    FPath = std::move(other.FPath);
    FState = std::move(other.FState);
  }
  return *this;
}

TFolderHold TFolderHold::Make(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return TFolderHold();
  return Adopt(path);
}

TFolderHold TFolderHold::Adopt(const std::string& path) {
  TFolderHold hold;
  hold.FPath = path;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string parent = ExtractFilePath(name);
  name = name.substr(parent.size());
  if (parent.empty()) parent = ".";
  if (name.empty() || name == "." || name == "..") return hold;
  auto state = std::make_unique<TState>();
  state->Name = name;
  state->Parent.Reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!state->Parent.Valid()) return hold;
  state->Folder.Reset(::openat(state->Parent.Get(), name.c_str(), OpenFolderFlags));
  struct stat info {};
  if (!state->Folder.Valid() || ::fstat(state->Folder.Get(), &info) != 0) return hold;
  state->Device = info.st_dev;
  state->Inode = info.st_ino;
  hold.FState = std::move(state);
  return hold;
}

bool TFolderHold::Held() const { return FState != nullptr; }

void TFolderHold::Release() { FState.reset(); }

bool TFolderHold::Remove() {
  if (!FState) return false;
  const std::unique_ptr<TState> state = std::move(FState);
  EmptyFolder(state->Folder.Get(), state->Device);
  state->Folder.Reset();
  // The name goes only while it leads to the folder emptied above. (Between the look and the
  // removal another folder could take the name; only an empty one could then be removed.)
  struct stat now {};
  if (::fstatat(state->Parent.Get(), state->Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != state->Device || now.st_ino != state->Inode)
    return false;
  return ::unlinkat(state->Parent.Get(), state->Name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace mirvo
