// The private temporary folder's owner, the same on every system; see privatefolder.h.
#include "platform/privatefolder.h"

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

// The system's temporary folder, when it is one: a TMPDIR that names a file, or nothing, is said
// to be so, rather than left to a "Cannot create file" of a name that the user never gave.
std::string UsableTempDirectory() {
  const std::string folder = GetTempDirectory();
  const std::string name = ExcludeTrailingPathDelimiter(folder);
  if (PathExists(name) && !DirectoryExists(name))
    throw Exception("The temporary folder " + name + " (TMPDIR) is a file, not a folder", TErrorKind::Io);
  if (!PathExists(name))
    throw Exception("The temporary folder " + name + " (TMPDIR) does not exist", TErrorKind::Io);
  return folder;
}

}  // namespace

TPrivateFolder::TPrivateFolder(const std::string& prefix)
    : FPath(CreatePrivateDirectory(UsableTempDirectory(), prefix)), FHold(TFolderHold::Adopt(FPath)) {}

bool TPrivateFolder::Remove() { return FHold.Remove(); }

TTargetPlace FindTargetPlace(const std::string& target) {
  TTargetPlace place;
  std::string path = target.empty() ? std::string(".") : target;
  for (;;) {
    if (PathExists(path)) {
      place.Existing = path;
      return place;
    }
    place.FirstCreated = path;
    std::string parent = ExtractFilePath(ExcludeTrailingPathDelimiter(path));
    if (parent.size() > 1) parent = ExcludeTrailingPathDelimiter(parent);  // "/" stays itself
    if (parent.empty()) parent = ".";
    if (parent == path) {
      place.Existing = path;
      return place;
    }
    path = parent;
  }
}

}  // namespace mirvo
