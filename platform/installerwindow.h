// The installer's window, for an installer started without options on a desktop (Windows only):
// a license page to accept first when there is a license, then a small dialog with the
// destination folder and Browse…, the room the files need and the room there is, a check box
// "Replace existing files", Install (Return) and Cancel (Escape), a progress bar with the current
// file, and a closing message with OK. Cancel during the run asks "Stop the installation?" first. It knows nothing of archives: the caller hands in
// the extraction as a function, which runs on a worker thread and reports through
// TInstallerWindowProgress. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirvo {

// What the worker tells the window. Both functions are cheap and may be called very often.
class TInstallerWindowProgress {
 public:
  virtual ~TInstallerWindowProgress() = default;
  // The file being extracted (index from 1 of count) and the bytes of the whole run done so far.
  virtual void Show(size_t index, size_t count, const std::string& name, int64_t bytesDone, int64_t bytesTotal) = 0;
  // True once the user pressed Cancel and confirmed it: the worker stops as soon as it can.
  virtual bool CancelRequested() const = 0;
  // A file could not be written (problem says which and why): asks the user, Retry or Cancel.
  // True for Retry; false for Cancel, which also makes CancelRequested() true. Waits for the
  // answer.
  virtual bool AskRetry(const std::string& problem) = 0;
  // What the dialog shows below the progress bar instead of a file name ("Running the setup
  // command…").
  virtual void ShowStep(const std::string& text) = 0;
};

// How an installation ended, as the worker reports it.
struct TInstallerWindowReport {
  size_t Extracted = 0;               // files written and verified
  size_t Kept = 0;                    // existing files kept (Replace existing files was off)
  std::vector<std::string> Problems;  // one line per file or folder not installed
  size_t FilesNotInstalled = 0;       // of the problems: files
  size_t FoldersNotInstalled = 0;     // of the problems: folders
  bool Cancelled = false;             // stopped by Cancel before its end
  std::string Undone;                 // what undoing the run did, when it was undone ("" else)
  std::string Command;                // the setup command that ran after the files, or ""
  int CommandStatus = 0;              // its exit status (127: it could not be started)
};

struct TInstallerWindowJob {
  std::string Title;          // the window's title: the installer's label, or its file name
  std::string License;        // LF line ends; empty: no license page
  std::string DefaultTarget;  // the destination shown first
  // The destination is given (a temporary folder made for the run): shown, but not to be changed.
  bool TargetFixed = false;
  // Turns what the user typed into the folder to extract to; throws Exception with a message
  // for the user when it cannot be used.
  std::function<std::string(const std::string& typed)> ResolveTarget;
  // The destination after Browse… picked a folder: the product's folder below it.
  std::function<std::string(const std::string& picked)> Browsed;
  // What the destination typed so far needs and has: "Space required: 12.4 MB. Space
  // available: 3.1 GB." Called on the window's thread whenever the destination changes; must be
  // quick and must not throw.
  std::function<std::string(const std::string& typed)> DescribeRoom;
  // Runs on the worker thread once the user pressed Install, with the destination and whether
  // existing files are replaced (the check box "Replace existing files", ticked at first). An
  // Exception it throws before it writes (too little room, a folder that cannot be created) is
  // shown, and the user may choose another folder.
  std::function<TInstallerWindowReport(const std::string& target, bool replace, TInstallerWindowProgress& progress)>
      Extract;
};

enum class TInstallerWindowOutcome {
  Declined,    // the license page was cancelled: nothing was written
  Cancelled,   // Cancel (or Escape, or closing the window) before or during the extraction
  Incomplete,  // some files or folders could not be installed, and the run was undone (shown)
  Completed    // every file written and verified (and the setup command run), and the closing
               // message confirmed with OK
};

struct TInstallerWindowResult {
  TInstallerWindowOutcome Outcome = TInstallerWindowOutcome::Cancelled;
  std::string Target;  // the folder extracted to (Incomplete, Completed, or Cancelled during the run)
  TInstallerWindowReport Report;
};

// False when this process cannot show a window to anybody (a service's invisible window station,
// no desktop, Wine without a display) and on systems other than Windows.
bool InstallerWindowAvailable();

// Shows the license page (when job.License is set) and the dialog, and returns when the user is
// done. Only after InstallerWindowAvailable().
TInstallerWindowResult RunInstallerWindow(const TInstallerWindowJob& job);

// An error message box, for failures before or after the dialog.
void ShowInstallerError(const std::string& title, const std::string& message);
// A message box with the information icon (the help, for one).
void ShowInstallerMessage(const std::string& title, const std::string& message);

}  // namespace mirvo
