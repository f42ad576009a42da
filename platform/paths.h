// Pure path functions in the two forms the system knows: the Windows form ("\" and ":" end the
// directory part, a drive or anything before the first ":" can be stripped) and the host's POSIX
// form ("/" ends the directory part; there are no drives). The host's form is the default.
#pragma once

#include <string>

namespace mirvo {

enum class TPathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr TPathStyle HostPathStyle = TPathStyle::Windows;
#else
inline constexpr TPathStyle HostPathStyle = TPathStyle::Posix;
#endif

// True when c ends a directory part in this style.
bool IsPathDelimiter(char c, TPathStyle style = HostPathStyle);

// Everything up to and including the last delimiter; empty when there is none.
std::string ExtractFilePath(const std::string& path, TPathStyle style = HostPathStyle);

// Everything behind the last delimiter.
std::string ExtractFileName(const std::string& path, TPathStyle style = HostPathStyle);

// A directory part as the archive stores it: in the Windows form everything up to and including
// the first ":" is removed (C:\Data\ gives \Data\); the POSIX form has no drives and keeps it whole.
std::string StripDrive(const std::string& directory, TPathStyle style = HostPathStyle);

// Replaces the extension (from the last "." behind the last delimiter) by extension, or appends it
// when the file part has no ".".
std::string ChangeFileExt(const std::string& path, const std::string& extension,
                          TPathStyle style = HostPathStyle);

// Appends the style's separator unless path already ends in a delimiter.
std::string IncludeTrailingPathDelimiter(const std::string& path, TPathStyle style = HostPathStyle);

// Removes one trailing separator, if there is one.
std::string ExcludeTrailingPathDelimiter(const std::string& path, TPathStyle style = HostPathStyle);

// The separator the style writes between a directory and a name.
char PathSeparator(TPathStyle style = HostPathStyle);

}  // namespace mirvo
