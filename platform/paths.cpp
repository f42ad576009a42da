// Pure path functions; see paths.h.
#include "platform/paths.h"

#include <vector>

namespace mirvo {

// In the Windows form ":" also ends a directory part, so "C:file" splits into "C:" and "file".
bool IsPathDelimiter(char c, TPathStyle style) {
  if (style == TPathStyle::Windows) return c == '\\' || c == ':';
  return c == '/';
}

char PathSeparator(TPathStyle style) { return style == TPathStyle::Windows ? '\\' : '/'; }

// The search runs from the end. The result is npos when the path has no delimiter.
static std::string::size_type LastDelimiter(const std::string& path, TPathStyle style) {
  for (auto i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1], style)) return i - 1;
  return std::string::npos;
}

// For example, "C:\a\b.txt" gives "C:\a\" and "b.txt" gives "".
std::string ExtractFilePath(const std::string& path, TPathStyle style) {
  auto last = LastDelimiter(path, style);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string ExtractFileName(const std::string& path, TPathStyle style) {
  auto last = LastDelimiter(path, style);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string StripDrive(const std::string& directory, TPathStyle style) {
  if (style != TPathStyle::Windows) return directory;
  auto colon = directory.find(':');
  // Everything up to the first ":" goes, so "C:\Data\" gives "\Data\".
  return colon == std::string::npos ? directory : directory.substr(colon + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension, TPathStyle style) {
  for (auto i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // The search stops at the last delimiter, so a dot in a folder name is never taken: "a.d\b"
    // with ".txt" gives "a.d\b.txt". The caller supplies the dot: "x.tar" with ".gz" gives "x.gz".
    if (IsPathDelimiter(c, style)) break;
    if (c == '.') return path.substr(0, i - 1) + extension;
  }
  return path + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path, TPathStyle style) {
  if (!path.empty() && path.back() == PathSeparator(style)) return path;
  // An empty path becomes just the separator, and "C:" becomes "C:\".
  return path + PathSeparator(style);
}

std::string ExcludeTrailingPathDelimiter(const std::string& path, TPathStyle style) {
  if (!path.empty() && path.back() == PathSeparator(style)) return path.substr(0, path.size() - 1);
  return path;
}

bool IsAbsolutePath(const std::string& path, TPathStyle style) {
  if (style == TPathStyle::Posix) return !path.empty() && path[0] == '/';
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!path.empty() && separator(path[0])) return true;
  // A drive without a separator after it ("C:x", "C:") depends on that drive's current folder, so
  // it is not absolute.
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

namespace {

// A path taken apart: what stands before its first component ("/", "C:\\", "C:", "\\\\" or
// nothing) and its components.
struct TPathParts {
  std::string Root;
  std::vector<std::string> Components;
};

// The root is read first: a Windows drive, then either a single separator or, at the very start,
// two separators (a "\\server" path). After that the components are read one separator at a time.
TPathParts SplitPath(const std::string& path, TPathStyle style) {
  auto separator = [style](char c) { return c == '/' || (style == TPathStyle::Windows && c == '\\'); };
  TPathParts parts;
  std::string::size_type at = 0;
  if (style == TPathStyle::Windows && path.size() >= 2 && path[1] == ':') {
    parts.Root = path.substr(0, 2);
    at = 2;
  }
  if (at < path.size() && separator(path[at])) {
    if (style == TPathStyle::Windows && at == 0 && path.size() > 1 && separator(path[1])) {
      // "//server/share" gives the root "\\" with the components "server" and "share". The root is
      // always written with backslashes.
      parts.Root += "\\\\";
      at = 2;
    } else {
      parts.Root += PathSeparator(style);
      ++at;
    }
  }
  // "C:" alone is not rooted, so ".." survives in "C:..\x". In "C:\..\x" it is dropped, giving
  // "C:\x".
  const bool rooted = !parts.Root.empty() && separator(parts.Root.back());
  // The test uses <= so that the last component is read even when nothing follows it. A trailing
  // separator yields an empty component, which is skipped.
  while (at <= path.size()) {
    auto end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    std::string component = path.substr(at, end - at);
    if (component.empty() || component == ".") {
      // nothing: an empty or "." component names the same folder
    } else if (component == "..") {
      // ".." only removes a real name. For "a/../../b", "a" is removed, then the second ".." is
      // kept because the path is not rooted, giving "../b".
      if (!parts.Components.empty() && parts.Components.back() != "..") parts.Components.pop_back();
      else if (!rooted) parts.Components.push_back(component);
    } else {
      parts.Components.push_back(std::move(component));
    }
    at = end + 1;
  }
  return parts;
}

std::string JoinPath(const TPathParts& parts, TPathStyle style) {
  std::string path = parts.Root;
  for (size_t i = 0; i < parts.Components.size(); ++i) {
    // A rooted root already ends in its separator, so the first component follows it directly.
    // "C:" with "x" gives "C:x".
    if (i > 0) path += PathSeparator(style);
    path += parts.Components[i];
  }
  return path.empty() ? "." : path;
}

}  // namespace

std::string NormalizePath(const std::string& path, TPathStyle style) {
  return JoinPath(SplitPath(path, style), style);
}

std::string AbsolutePathFrom(const std::string& base, const std::string& path, TPathStyle style) {
  if (IsAbsolutePath(path, style)) return NormalizePath(path, style);
  return NormalizePath(IncludeTrailingPathDelimiter(base, style) + path, style);
}

std::string RelativePathFrom(const std::string& folder, const std::string& target, TPathStyle style) {
  TPathParts from = SplitPath(folder, style), to = SplitPath(target, style);
  // The roots are compared exactly, as are the components below, so "c:" and "C:" count as
  // different drives.
  if (from.Root != to.Root) return JoinPath(to, style);
  size_t common = 0;
  while (common < from.Components.size() && common < to.Components.size() &&
         from.Components[common] == to.Components[common])
    ++common;
  TPathParts relative;
  // For the folder "/a/b" and the target "/a/c/d", one component is shared, giving "../c/d". Equal
  // paths leave nothing, and JoinPath turns that into ".".
  for (size_t i = common; i < from.Components.size(); ++i) relative.Components.push_back("..");
  for (size_t i = common; i < to.Components.size(); ++i) relative.Components.push_back(to.Components[i]);
  return JoinPath(relative, style);
}

std::string StoredNameMarker(TPathStyle style) {
  const char separator = PathSeparator(style);
  return std::string{separator, '.', separator};
}

std::string StoredDirectory(const std::string& path, TPathStyle style) {
  const auto marker = path.find(StoredNameMarker(style));
  // The +3 skips the three-character marker: "/src/./lib/x.c" gives "lib/", with no drive
  // stripping.
  if (marker != std::string::npos) return ExtractFilePath(path.substr(marker + 3), style);
  return StripDrive(ExtractFilePath(path, style), style);
}

}  // namespace mirvo
