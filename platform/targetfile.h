// One file being written below a target folder, safely: its folders are created (or entered)
// without following symbolic links, its content goes to a temporary file created exclusively in
// its final folder, and only Commit puts it under its real name, in one rename that never writes
// through a link. A file that is never committed is removed, and so are the folders that were
// created for it and are still empty, so a failed or interrupted extraction leaves no
// half-written file under a real name and no folder of its own behind.
//
// A file whose whole content is already at hand and verified (CreateWhole) skips the temporary
// on POSIX systems: it is created exclusively under its final name and written at once, which
// halves a small file's system calls. A failure removes it again; only a process killed while it
// writes can leave such a name with part of its content. Windows keeps the temporary file.
//
// One TTargetDirectory serves one thread at a time; a second thread writes through its own
// (TTargetDirectory::OpenAgain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace mirvo {

class TTargetDirectory;

// What a file, a link or a folder gets besides its content.
struct TFileAttributes {
  bool Executable = false;  // without a Mode: 0755 rather than 0666, less the umask
  int32_t Mode = -1;        // the stored permission bits, applied as ModeToRestore says; -1: none
  bool HasTime = false;     // give it this modification time
  int64_t Seconds = 0;      // since 1970 (UTC)
  uint32_t Nanoseconds = 0;
};

// The mode that stored permission bits give here: exactly the stored bits for a privileged user
// (root), else the stored bits less the umask, without set-user-ID and set-group-ID, as tar does.
unsigned ModeToRestore(unsigned stored);

enum class TLinkOutcome {
  Made,        // the link is there
  Exists,      // something is under the name already and was left alone
  Unsupported  // the system or the file system cannot make such a link here: copy instead
};

class TTargetFile : public TStream {
 public:
  // folders are the path components below the target and name the final file name; the caller
  // has already refused "", ".", ".." and separators in them. Throws an Exception of kind Io:
  // "Cannot create folder %s" when a folder cannot be created or is not a real folder (a link
  // counts as not a folder), "Cannot create file %s" when the temporary file cannot be created.
  TTargetFile(const TTargetDirectory& target, const std::vector<std::string>& folders, const std::string& name);
  ~TTargetFile() override;

  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // True when anything at all is under the final name (a file, a folder, a symbolic link,
  // dangling or not).
  bool FinalNameExists() const;

  // Closes the temporary file (checking the close), gives it its attributes (mode 0666, or 0755
  // when executable, less the umask, unless a mode is stored; the time), and renames it to the
  // final name. With replace false an existing name of any
  // kind is left alone and false is returned (the temporary is then removed); with replace true
  // the name itself is replaced, a symbolic link included, never the file a link points to.
  // Throws an Exception of kind Io, "Cannot create file %s", on failure.
  bool Commit(bool replace, const TFileAttributes& attributes);

  // The file's path relative to the target folder, with "/" between components.
  const std::string& RelativePath() const { return FRelativePath; }

  // Writes a file whose whole content is at hand straight under its final name: created
  // exclusively, so nothing already under the name is followed, replaced or touched, and given its
  // attributes as Commit does. False when anything at all is under the name
  // (nothing is written then). Throws like the constructor, and "Stream write error" (kind Io)
  // when the writing or closing fails; the file is then removed, and so are the folders created
  // for it that are still empty.
  static bool CreateWhole(const TTargetDirectory& target, const std::vector<std::string>& folders,
                          const std::string& name, const void* content, size_t size,
                          const TFileAttributes& attributes);

  // Makes a symbolic link holding text at folders/name, its folders entered or created as for a
  // file, and gives the link itself the time of attributes. An existing name is left alone
  // (Exists) unless replace, which replaces the name itself in one rename. Throws like the
  // constructor when a folder or the link cannot be made.
  static TLinkOutcome MakeSymbolicLink(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                         const std::string& name, const std::string& text, bool replace,
                                         const TFileAttributes& attributes);
  // Makes folders/name another name of the regular file fromFolders/fromName, both below the
  // target and reached without following links. Unsupported when the file system cannot (another
  // device, no hard links, too many links, a file that is not a regular one).
  static TLinkOutcome MakeHardLink(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                     const std::string& name, const std::vector<std::string>& fromFolders,
                                     const std::string& fromName, bool replace);
  // Makes the folder and its parents where they are missing, without following links.
  static void MakeFolder(const TTargetDirectory& target, const std::vector<std::string>& folders);
  // Gives an existing folder the mode and time of attributes, reached without following links.
  static void SetFolderAttributes(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                  const TFileAttributes& attributes);

 private:
  // Names the file and holds nothing open yet: CreateWhole enters the folders itself.
  struct TNothingOpen {};
  TTargetFile(const TTargetDirectory& target, const std::vector<std::string>& folders, const std::string& name,
              TNothingOpen);

  void EnterFolders(const TTargetDirectory& target, const std::vector<std::string>& folders,
                    const std::string& folderPath, bool again);

  std::string FRelativePath;
  struct TState;  // the open folder and temporary file, owned
  std::unique_ptr<TState> FState;
};

}  // namespace mirvo
