// Pure path functions; see paths.h.
#include "platform/paths.h"

namespace mirvo {

bool IsPathDelimiter(char c, TPathStyle style) {
  if (style == TPathStyle::Windows) return c == '\\' || c == ':';
  return c == '/';
}

char PathSeparator(TPathStyle style) { return style == TPathStyle::Windows ? '\\' : '/'; }

static std::string::size_type LastDelimiter(const std::string& path, TPathStyle style) {
  for (auto i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1], style)) return i - 1;
  return std::string::npos;
}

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
  return colon == std::string::npos ? directory : directory.substr(colon + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension, TPathStyle style) {
  for (auto i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (IsPathDelimiter(c, style)) break;
    if (c == '.') return path.substr(0, i - 1) + extension;
  }
  return path + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path, TPathStyle style) {
  if (!path.empty() && path.back() == PathSeparator(style)) return path;
  return path + PathSeparator(style);
}

std::string ExcludeTrailingPathDelimiter(const std::string& path, TPathStyle style) {
  if (!path.empty() && path.back() == PathSeparator(style)) return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace mirvo
