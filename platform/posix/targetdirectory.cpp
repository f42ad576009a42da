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

// mkdir -p: every missing folder along the path, in order. Returns the error of the first mkdir
// that failed for another reason than an existing name (0 when none did): when the folder cannot
// be opened afterwards, that is the reason to give, rather than "No such file or directory".
int CreateWithParents(const std::string& path) {
  int error = 0;
  for (std::string::size_type at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST && error == 0) error = errno;
  }
  return error;
}

}  // namespace

TTargetDirectory::TTargetDirectory() : FState(std::make_unique<TState>()) {}

TTargetDirectory::TTargetDirectory(const std::string& path) : FPath(path), FState(std::make_unique<TState>()) {
  std::string name = path.empty() ? std::string(".") : path;
  int createError = CreateWithParents(name);
  // O_PATH: the folder is only a place to reach names below, so it needs no read permission.
  FState->Folder.Reset(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!FState->Folder.Valid()) {
    int error = errno == ENOENT && createError != 0 ? createError : errno;
    throw Exception(FormatMessage(SFolderCreateError, name), TErrorKind::Io, error);
  }
}

TTargetDirectory::~TTargetDirectory() = default;

std::unique_ptr<TTargetDirectory> TTargetDirectory::OpenAgain() const {
  std::unique_ptr<TTargetDirectory> copy(new TTargetDirectory());
  copy->FPath = FPath;
  copy->FJournal = FJournal;
  copy->FState->Folder.Reset(::fcntl(FState->Folder.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy->FState->Folder.Valid())
    throw Exception(FormatMessage(SFolderCreateError, FPath.empty() ? std::string(".") : FPath), TErrorKind::Io, errno);
  return copy;
}

int TTargetDirectory::Handle() const { return FState->Folder.Get(); }

int SetupCommandFolderHandle(const TTargetDirectory& folder) { return folder.Handle(); }

}  // namespace mirvo
