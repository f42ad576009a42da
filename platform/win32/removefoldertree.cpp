// Removing a folder tree on Windows; see privatefolder.h. RemoveTree never enters a symbolic link
// or junction (it removes the link itself) and clears the read-only attribute before removing.
#include "platform/files.h"
#include "platform/privatefolder.h"

namespace mirvo {

bool RemoveFolderTree(const std::string& path) {
  RemoveTree(path);
  return !PathExists(path);
}

}  // namespace mirvo
