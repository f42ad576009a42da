// The installer window's folders; see installfolder.h.
#include "stub/installfolder.h"

#include <cctype>

#include "platform/exception.h"

namespace mirvo {

namespace {
bool EndsWithExe(const std::string& name) {
  if (name.size() <= 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Windows takes "/" for "\\" in a typed path.
bool IsSeparator(char c, TPathStyle style) { return c == '/' || (style == TPathStyle::Windows && c == '\\'); }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}
}  // namespace

std::string DefaultInstallFolder(const std::string& installerPath, TPathStyle style) {
  std::string folder = ExtractFilePath(installerPath, style);
  std::string name = ExtractFileName(installerPath, style);
  if (EndsWithExe(name)) return folder + name.substr(0, name.size() - 4);
  std::string bare = ChangeFileExt(name, "", style);
  return folder + (bare.empty() || bare == name ? name + " files" : bare);
}

std::string ResolveInstallFolder(const std::string& typed, const std::string& installerFolder, TPathStyle style) {
  size_t first = typed.find_first_not_of(" \t");
  if (first == std::string::npos) throw Exception("Please choose a destination folder.", TErrorKind::Usage);
  std::string path = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  if (style == TPathStyle::Posix) return path[0] == '/' ? path : IncludeTrailingPathDelimiter(installerFolder, style) + path;
  bool rooted = IsSeparator(path[0], style);
  bool driveRoot = HasDrive(path) && path.size() > 2 && IsSeparator(path[2], style);
  bool network = rooted && path.size() > 1 && IsSeparator(path[1], style);
  if (driveRoot || network) return path;  // C:\Folder, \\server\share\Folder
  if (rooted) return (HasDrive(installerFolder) ? installerFolder.substr(0, 2) : std::string()) + path;
  // A drive-relative D:Folder depends on a current folder the user does not see: the drive's root.
  if (HasDrive(path)) return path.substr(0, 2) + "\\" + path.substr(2);
  return IncludeTrailingPathDelimiter(installerFolder, style) + path;
}

}  // namespace mirvo
