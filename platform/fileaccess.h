// Access rights and link resolution: what a writer must know before it replaces a file by a new
// one, so that it fails where writing in place would fail and keeps symbolic links as links.
#pragma once

#include <string>

namespace mirvo {

// Whether the running process may write the existing file at path (for a directory: create and
// remove entries in it), judged by the system with the process's effective ids, so a superuser
// passes where the system lets it write. On false, osError holds the system's error number
// (EACCES, EROFS, ENOENT...).
bool IsWritable(const std::string& path, int& osError);
bool IsWritable(const std::string& path);

// The path that path finally names once every symbolic link in it is followed (an absolute
// path), or an empty string when that cannot be determined (a dangling link, a missing folder).
std::string ResolveSymbolicLinks(const std::string& path);

}  // namespace mirvo
