// What one installation changed below its target, so that it can be undone: the files it created,
// the files it replaced (each old file kept under a backup name in its own folder until the run is
// over) and the folders it made. The Windows installer keeps one for every run: Cancel, a signal,
// or a failure in a silent run puts everything back as it was; a run that ends well removes the
// backups. Safe to use from several threads at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mirvo {

// What Undo did, for the user.
struct TUndoSummary {
  size_t FilesRemoved = 0;             // files this run created, removed again
  size_t FilesRestored = 0;            // files this run replaced, back with their old content
  size_t FoldersRemoved = 0;           // folders this run made, removed again
  std::vector<std::string> Failures;   // one line per path that could not be put back
  // "3 files removed, 2 files restored, 1 folder removed", or "nothing to undo".
  std::string Text() const;
};

class TInstallJournal {
 public:
  TInstallJournal() = default;
  // A journal neither committed nor undone is undone: a run that leaves by an exception leaves
  // nothing of itself behind.
  ~TInstallJournal();
  TInstallJournal(const TInstallJournal&) = delete;
  TInstallJournal& operator=(const TInstallJournal&) = delete;

  // Told of every change as it is recorded ("created", "replaced", "folder created", and the path),
  // one at a time: for a log. Set before the journal is used.
  using TObserver = std::function<void(const std::string& change, const std::string& path)>;
  void Observe(TObserver observer) { FObserver = std::move(observer); }

  // Paths are absolute, as the platform layer opens them.
  void FileCreated(const std::string& path);
  // The file at path was replaced; its old content is the file at backup, in the same folder.
  void FileReplaced(const std::string& path, const std::string& backup);
  void FolderCreated(const std::string& path);
  bool Empty() const;

  // Puts everything back, the newest change first: created files removed, replaced files given
  // their old content again (the backup renamed over them), created folders removed when they are
  // empty. Afterwards the journal is empty.
  TUndoSummary Undo();
  // Keeps the run: the backups are removed. A backup that cannot be removed (a program still has
  // the old file open) is left, and named in the result.
  std::vector<std::string> Commit();

 private:
  enum class TKind { File, Replaced, Folder };
  struct TChange {
    TKind Kind;
    std::string Path;
    std::string Backup;
  };
  void Record(TChange change, const char* text);

  mutable std::mutex FLock;
  std::vector<TChange> FChanges;
  TObserver FObserver;
};

}  // namespace mirvo
