// The folder that an extraction writes into. It is opened once, by the path the user named (created
// with its missing parents), and everything below it is then reached relative to that open folder,
// one component at a time, so a symbolic link planted inside the target is never followed.
#pragma once

#include <memory>
#include <string>

namespace mirvo {

class TInstallJournal;

class TTargetDirectory {
 public:
  // Opens the folder at path, creating it and its missing parents first (mode 0777 less the
  // umask). The path itself is resolved as the system resolves it: the user chose it. A folder
  // that may be written but not listed (d-wx) will do. Throws an Exception of kind Io, "Cannot
  // create folder %s", when it cannot be created or opened, with the system's reason for that
  // (a read-only file system, a denied permission).
  explicit TTargetDirectory(const std::string& path);
  ~TTargetDirectory();
  TTargetDirectory(const TTargetDirectory&) = delete;
  TTargetDirectory& operator=(const TTargetDirectory&) = delete;

  const std::string& Path() const { return FPath; }

  // Another holder of the same open folder (not opened again by its path), for a second thread:
  // each thread writes through a TTargetDirectory of its own. Throws like the constructor.
  std::unique_ptr<TTargetDirectory> OpenAgain() const;

  // The journal that records what is written below this folder, so that an installation can be
  // undone (installjournal.h); none by default. OpenAgain hands it on. Not owned: it must outlive
  // every writing through this folder. Only the Windows layer records in it.
  void UseJournal(TInstallJournal* journal) { FJournal = journal; }
  TInstallJournal* Journal() const { return FJournal; }

 private:
  friend class TTargetFile;
  friend int SetupCommandFolderHandle(const TTargetDirectory& folder);
  TTargetDirectory();
  int Handle() const;

  std::string FPath;
  TInstallJournal* FJournal = nullptr;
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace mirvo
