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

// True for a path that does not depend on a current folder: POSIX "/..."; Windows "X:\...",
// "\\server\..." or "\...".
bool IsAbsolutePath(const std::string& path, TPathStyle style = HostPathStyle);

// The same path written plainly, without consulting the file system: repeated separators become
// one, "." components go, and ".." takes away the component before it (at the root it is dropped;
// at the start of a relative path it stays). No trailing separator except on a root; "" gives ".".
// Windows: "/" counts as "\" and a drive ("C:") is kept in front.
std::string NormalizePath(const std::string& path, TPathStyle style = HostPathStyle);

// path made absolute against base (an absolute folder) when it is relative, then normalised.
std::string AbsolutePathFrom(const std::string& base, const std::string& path,
                             TPathStyle style = HostPathStyle);

// How to reach target from folder, both absolute and normalised: "a/b", "../x", "." for the folder
// itself. Windows: target as it is when the two lie on different drives.
std::string RelativePathFrom(const std::string& folder, const std::string& target,
                             TPathStyle style = HostPathStyle);

// The marker that ends a source path's base: a path that the compilation hands the archive
// component as "<base>/./<name>..." is stored under "<name>..." when paths are saved ("\.\" in the
// Windows form).
std::string StoredNameMarker(TPathStyle style = HostPathStyle);

// The FilePath an entry gets for a source path when paths are saved, uncut: behind the first
// marker, the directory part of what follows it; without one, the directory part with its drive
// stripped (StripDrive).
std::string StoredDirectory(const std::string& path, TPathStyle style = HostPathStyle);

}  // namespace mirvo
