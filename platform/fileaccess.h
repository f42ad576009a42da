// Access rights and link resolution: what a writer must know before it replaces a file by a new
// one, so that it fails where writing in place would fail and keeps symbolic links as links.
#pragma once

#include <cstdint>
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

// Which file a name leads to, links followed: two names with equal identities are one file.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};
// False when nothing can be reached under the name.
bool GetFileIdentity(const std::string& path, TFileIdentity& identity);

// True when a symbolic link owned by linkOwner, in a folder of that mode and owner, may have been
// planted by another user than user, the process's effective user: the folder can be written by
// another user (it is group- or world-writable, sticky or not, or it belongs to another user than
// the superuser), and the link belongs neither to user nor to the superuser. A writer does not
// follow such a link: it could turn a write of ours onto a file of the planter's choice.
bool FollowingLinkIsRefused(unsigned folderMode, uint32_t folderOwner, uint32_t linkOwner, uint32_t user);

}  // namespace mirvo
