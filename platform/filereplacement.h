// A file written anew and put in the place of a name in one rename, for outputs that must never be
// half-written and must never lead a write elsewhere: the project file and the installer.
//
// The folder that holds the name is opened once, and every later step (the look at what is under
// the name, the access checks, the temporary file, the final rename) is made relative to that
// open folder and on the name itself. Another user who can write to the folder, or to a folder on
// the way, may swap files and links there as often as they like: the rename replaces whatever
// stands under the name at that moment, and no file under any other name is written, replaced or
// given a mode.
//
// Symbolic links on the way to the folder, and (when asked) a link under the name itself, are
// followed only when no other user could have put them there: a link in a folder that another
// user can write (group- or world-writable, or owned by another user than the superuser) is
// followed only when it belongs to the process's own user or to the superuser. Any other is
// refused, whether the folder is sticky (/tmp) or not.
#pragma once

#include <memory>
#include <string>

#include "platform/fileaccess.h"
#include "platform/filestream.h"

namespace mirvo {

// The reason given when a link another user could have planted is refused.
inline constexpr const char* SPlantedLink =
    "it is a symbolic link in a shared folder, owned by another user; it is not followed";

enum class TLinkAtName {
  Follow,  // a link under the name leads to the file that is replaced, and stays a link
  Replace  // a link under the name is itself replaced by the new file, never followed
};

class TFileReplacement {
 public:
  // Opens the folder of target and creates the temporary file in it (mode 0600, exclusive).
  // Throws an Exception of kind Io, "Cannot create file %s" with target in place of %s and the
  // system's error number, when the folder cannot be reached or written, when an existing file
  // under the name may not be written by this process, or when the name is a folder; with the
  // text ": " SPlantedLink when a link on the way may have been planted by another user; with
  // " (not a regular file)" for a device, a pipe or a socket under the name.
  TFileReplacement(const std::string& target, TLinkAtName atName);
  // Removes the temporary file unless Commit put it in place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // The temporary file, open for reading and writing; its writes fail as a TFileStream's do.
  TFileStream& Stream();
  // Which file the temporary is, for a caller that must recognise it among others.
  const TFileIdentity& Identity() const;

  // Gives the new file its mode, flushes it to the device when it replaces a file, closes it and
  // renames it over the name, in its folder. The mode: the permission bits of the file it
  // replaces when keepOwnMode and that file belongs to the process's user; otherwise freshMode
  // less the umask, and for a file that belonged to another user also less the group's and
  // others' write rights, so that a file planted for us never hands its owner our next write.
  // Throws "Cannot create file %s" (kind Io) on failure; the name then stays as it was.
  void Commit(unsigned freshMode, bool keepOwnMode);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace mirvo
