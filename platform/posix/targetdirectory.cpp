// POSIX target folder: created with its parents, then held open; see targetdirectory.h.
#include "platform/targetdirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/exception.h"
#include "platform/posix/targetdirectorystate.h"

namespace mirvo {

inline constexpr const char* SFolderCreateError = "Cannot create folder %s";

namespace {

// mkdir -p: every missing folder along the path, in order. Errors surface when the folder is
// opened afterwards, with the error that matters.
void CreateWithParents(const std::string& path) {
  for (std::string::size_type at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

TTargetDirectory::TTargetDirectory(const std::string& path) : FPath(path), FState(std::make_unique<TState>()) {
  std::string name = path.empty() ? std::string(".") : path;
  CreateWithParents(name);
  FState->Folder.Reset(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!FState->Folder.Valid())
    throw Exception(FormatMessage(SFolderCreateError, name), TErrorKind::Io, errno);
}

TTargetDirectory::~TTargetDirectory() = default;

int TTargetDirectory::Handle() const { return FState->Folder.Get(); }

}  // namespace mirvo
