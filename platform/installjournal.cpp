// The undo journal of an installation; see installjournal.h.
#include "platform/installjournal.h"

#include <utility>

#include "platform/exception.h"
#include "platform/files.h"

namespace mirvo {

namespace {
// The plural form is used for every count but exactly 1, so Count(2, "file", "files") gives "2
// files".
std::string Count(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
}  // namespace

std::string TUndoSummary::Text() const {
  std::string text;
  // Zero counts are skipped and the rest are joined with ", ", so 2 files removed, none restored
  // and 1 folder removed give "2 files removed, 1 folder removed".
  auto add = [&](size_t count, const char* one, const char* many, const char* done) {
    if (count == 0) return;
    text += (text.empty() ? "" : ", ") + Count(count, one, many) + " " + done;
  };
  add(FilesRemoved, "file", "files", "removed");
  add(FilesRestored, "file", "files", "restored");
  add(FoldersRemoved, "folder", "folders", "removed");
  return text.empty() ? std::string("nothing to undo") : text;
}

// The summary Undo returns is discarded here, so paths that could not be put back are not reported
// anywhere.
TInstallJournal::~TInstallJournal() {
  if (!Empty()) Undo();
}

// The observer is called while the lock is held, so calls come one at a time and in the order the
// changes are stored. It must not call back into this journal, because std::mutex is not
// recursive.
void TInstallJournal::Record(TChange change, const char* text) {
  std::lock_guard<std::mutex> hold(FLock);
  if (FObserver) FObserver(text, change.Path);
  FChanges.push_back(std::move(change));
}

void TInstallJournal::FileCreated(const std::string& path) { Record({TKind::File, path, {}}, "created"); }

void TInstallJournal::FileReplaced(const std::string& path, const std::string& backup) {
  Record({TKind::Replaced, path, backup}, "replaced");
}

void TInstallJournal::FolderCreated(const std::string& path) { Record({TKind::Folder, path, {}}, "folder created"); }

bool TInstallJournal::Empty() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FChanges.empty();
}

TUndoSummary TInstallJournal::Undo() {
  std::vector<TChange> changes;
  {
    std::lock_guard<std::mutex> hold(FLock);
    // The list is taken out under the lock and worked on without holding it, so the slow file
    // operations below never block a thread that is recording. The journal is empty from here on.
    changes = std::exchange(FChanges, {});
  }
  TUndoSummary summary;
  // Newest first, so files inside a created folder are removed before the folder itself is tried.
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    switch (change->Kind) {
      case TKind::File:
        // A file given a read-only mode is removed all the same: it is ours.
        SetFileMode(change->Path, 0600);
        // A file that is already gone counts as removed.
        if (DeleteFile(change->Path) || !PathExists(change->Path)) ++summary.FilesRemoved;
        else summary.Failures.push_back("cannot remove " + change->Path);
        break;
      case TKind::Replaced:
        try {
          SetFileMode(change->Path, 0600);
          ReplaceFile(change->Backup, change->Path);
          ++summary.FilesRestored;
        } catch (const Exception&) {
          // The backup's name is kept in the message, so the user can still find the old content.
          summary.Failures.push_back("cannot restore " + change->Path + " (its old content is " + change->Backup + ")");
        }
        break;
      case TKind::Folder:
        // Removing a folder fails while it still holds anything, for example files this run did
        // not create. Such a folder stays and is listed as a failure.
        if (RemoveDirectory(change->Path) || !PathExists(change->Path)) ++summary.FoldersRemoved;
        else summary.Failures.push_back("cannot remove the folder " + change->Path);
        break;
    }
  }
  return summary;
}

std::vector<std::string> TInstallJournal::Commit() {
  std::vector<TChange> changes;
  {
    std::lock_guard<std::mutex> hold(FLock);
    changes = std::exchange(FChanges, {});
  }
  std::vector<std::string> left;
  for (const TChange& change : changes) {
    // Only replaced files leave something behind, their backup. Created files and folders are
    // simply forgotten.
    if (change.Kind != TKind::Replaced) continue;
    SetFileMode(change.Backup, 0600);
    // A backup that has already vanished is not listed.
    if (!DeleteFile(change.Backup) && PathExists(change.Backup)) left.push_back(change.Backup);
  }
  return left;
}

}  // namespace mirvo
