// The private temporary folder's owner, the same on every system; see privatefolder.h.
#include "platform/privatefolder.h"

#include "platform/files.h"

namespace mirvo {

TPrivateFolder::TPrivateFolder(const std::string& prefix)
    : FPath(CreatePrivateDirectory(GetTempDirectory(), prefix)) {}

TPrivateFolder::~TPrivateFolder() {
  if (!FKept && !FRemoved) RemoveFolderTree(FPath);
}

bool TPrivateFolder::Remove() {
  FRemoved = true;
  return RemoveFolderTree(FPath);
}

}  // namespace mirvo
