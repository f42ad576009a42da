// The Windows installer's folders; see installfolder.h.
#include "stub/installfolder.h"

#include <cctype>
#include <string_view>

#include "platform/exception.h"

namespace mirvo {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Windows takes "/" for "\\" in a typed path.
bool IsSeparator(char c, TPathStyle style) { return c == '/' || (style == TPathStyle::Windows && c == '\\'); }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool IsAbsolute(const std::string& path, TPathStyle style) {
  if (path.empty()) return false;
  if (style == TPathStyle::Posix) return path[0] == '/';
  return IsSeparator(path[0], style) || HasDrive(path);
}

std::string Join(const std::string& folder, const std::string& name, TPathStyle style) {
  return IncludeTrailingPathDelimiter(folder, style) + name;
}

// Looks only at the part before the first dot, with trailing spaces dropped and case ignored, so
// "NUL.txt" and "Lpt3 .log" are reserved; a digit from 1 to 9 is needed, so "com0" is not.
bool IsReservedName(const std::string& name) {
  std::string stem = Lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// name as a folder name Windows takes, or "" when nothing usable is left.
std::string FolderName(const std::string& name) {
  // Control bytes and the characters <>:"/\|?* become '_'. Leading spaces are cut, and then
  // trailing dots and spaces; " My:App. " comes out as "My_App".
  std::string result;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ? '_' : c;
  }
  size_t first = result.find_first_not_of(' ');
  result = first == std::string::npos ? std::string() : result.substr(first);
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
  // An empty result, or one made only of underscores, counts as unusable, and so does a reserved
  // device name.
  if (result.find_first_not_of('_') == std::string::npos || IsReservedName(result)) return {};
  return result;
}

}  // namespace

std::string InstallName(const std::string& product, const std::string& label, const std::string& installerPath,
                        TPathStyle style) {
  // The candidates are tried in order: product, label, then the installer's file name without its
  // extension. With the first two empty, "C:\dl\setup-x.exe" gives "setup-x". When none is usable,
  // the name is "Program".
  for (const std::string& candidate : {product, label, ChangeFileExt(ExtractFileName(installerPath, style), "", style)}) {
    std::string name = FolderName(candidate);
    if (!name.empty()) return name;
  }
  return "Program";
}

std::string ResolveBuildTarget(const std::string& target, const TKnownFolderLookup& lookup, TPathStyle style) {
  // A "%NAME%" prefix is matched without regard to case against the five names below. An unknown
  // name, or one with no closing '%', throws a Corrupt exception.
  if (!target.empty() && target[0] == '%') {
    const size_t close = target.find('%', 1);
    const std::string name = Lower(close == std::string::npos ? target : target.substr(1, close - 1));
    struct TPrefix {
      const char* Name;
      TKnownFolder Folder;
    };
    for (const TPrefix& prefix : {TPrefix{"localappdata", TKnownFolder::LocalAppData},
                                  TPrefix{"appdata", TKnownFolder::RoamingAppData},
                                  TPrefix{"programfiles", TKnownFolder::ProgramFiles},
                                  TPrefix{"programdata", TKnownFolder::ProgramData},
                                  TPrefix{"userprofile", TKnownFolder::Profile}}) {
      if (close == std::string::npos || name != prefix.Name) continue;
      // Separators after the closing '%' are skipped before joining, so "%ProgramFiles%\Tool" and
      // "%ProgramFiles%Tool" both become the Program Files folder joined with "Tool".
      std::string rest = target.substr(close + 1);
      while (!rest.empty() && IsSeparator(rest[0], style)) rest.erase(0, 1);
      const std::string folder = lookup(prefix.Folder);
      return rest.empty() ? folder : Join(folder, rest, style);
    }
    throw Exception("the installer's folder " + target +
                        " begins with an unknown folder: only %LOCALAPPDATA%, %APPDATA%, %ProgramFiles%, "
                        "%ProgramData% and %USERPROFILE% are known",
                    TErrorKind::Corrupt);
  }
  // IsAbsolute also accepts a drive-relative "D:Folder" and returns it unchanged. Any other
  // relative target goes under LocalAppData\Programs.
  if (IsAbsolute(target, style)) return target;
  return Join(Join(lookup(TKnownFolder::LocalAppData), "Programs", style), target, style);
}

std::string DefaultInstallFolder(const std::string& buildTarget, bool perMachine, const std::string& name,
                                 const TKnownFolderLookup& lookup, TPathStyle style) {
  // A target chosen at build time wins over perMachine. Without one, a per-machine install goes to
  // Program Files\name and any other to LocalAppData\Programs\name.
  if (!buildTarget.empty()) return ResolveBuildTarget(buildTarget, lookup, style);
  if (perMachine) return Join(lookup(TKnownFolder::ProgramFiles), name, style);
  return Join(Join(lookup(TKnownFolder::LocalAppData), "Programs", style), name, style);
}

std::string ResolveInstallFolder(const std::string& typed, const std::string& installerFolder, TPathStyle style) {
  // Spaces and tabs around the typed text are trimmed. Text that is blank throws a Usage exception
  // carrying the message shown to the user.
  size_t first = typed.find_first_not_of(" \t");
  if (first == std::string::npos) throw Exception("Please choose a destination folder.", TErrorKind::Usage);
  std::string path = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  if (style == TPathStyle::Posix) return path[0] == '/' ? path : IncludeTrailingPathDelimiter(installerFolder, style) + path;
  bool rooted = IsSeparator(path[0], style);
  bool driveRoot = HasDrive(path) && path.size() > 2 && IsSeparator(path[2], style);
  bool network = rooted && path.size() > 1 && IsSeparator(path[1], style);
  if (driveRoot || network) return path;  // C:\Folder, \\server\share\Folder
  // A path rooted without a drive takes the installer folder's drive: "\Apps" typed beside "D:\dl"
  // becomes "D:\Apps".
  if (rooted) return (HasDrive(installerFolder) ? installerFolder.substr(0, 2) : std::string()) + path;
  // A drive-relative D:Folder depends on a current folder the user does not see: the drive's root.
  if (HasDrive(path)) return path.substr(0, 2) + "\\" + path.substr(2);
  return IncludeTrailingPathDelimiter(installerFolder, style) + path;
}

std::string BrowsedInstallFolder(const std::string& chosen, const std::string& name, TPathStyle style) {
  std::string folder = chosen;
  // Trailing separators are cut, except from a one-character path or a drive root such as "C:\",
  // which keep theirs.
  while (folder.size() > 1 && IsSeparator(folder.back(), style) && !(HasDrive(folder) && folder.size() == 3))
    folder.pop_back();
  // The name is appended only when the last component is not already it, ignoring case: "C:\Apps\"
  // with "Tool" gives "C:\Apps\Tool", while "C:\Apps\tool\" stays "C:\Apps\tool".
  if (Lower(ExtractFileName(folder, style)) == Lower(name)) return folder;
  return Join(folder, name, style);
}

}  // namespace mirvo
