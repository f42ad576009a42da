// The installer's window, for an installer started without options on a desktop (Windows only):
// a license page to accept first when there is a license, then a small dialog with the
// destination folder and Browse…, Extract (Return) and Cancel (Escape), a progress bar with the
// current file, and a closing message with OK. It knows nothing of archives: the caller hands in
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
  // True once the user pressed Cancel: the worker stops as soon as it can.
  virtual bool CancelRequested() const = 0;
};

// How an extraction ended, as the worker reports it.
struct TInstallerWindowReport {
  size_t Extracted = 0;               // files written and verified
  std::vector<std::string> Problems;  // one line per file not written; shown in a message box
  bool Cancelled = false;             // stopped by Cancel before its end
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
  // Runs on the worker thread once the user pressed Extract. An Exception it throws (the folder
  // cannot be created, say) is shown, and the user may choose another folder.
  std::function<TInstallerWindowReport(const std::string& target, TInstallerWindowProgress& progress)> Extract;
};

enum class TInstallerWindowOutcome {
  Declined,    // the license page was cancelled: nothing was written
  Cancelled,   // Cancel (or Escape, or closing the window) before or during the extraction
  Incomplete,  // the extraction ran to its end, but some files were not written (shown to the user)
  Completed    // every file written and verified, and the closing message confirmed with OK
};

struct TInstallerWindowResult {
  TInstallerWindowOutcome Outcome = TInstallerWindowOutcome::Cancelled;
  std::string Target;  // the folder extracted to (Incomplete, Completed, or Cancelled during the run)
  TInstallerWindowReport Report;
};

// False when this process cannot show a window to anybody (a service's invisible window station,
// no desktop, Wine without a display) and on systems other than Windows.
bool InstallerWindowAvailable();

// The installer keeps the console subsystem, so that from a console or a script it behaves as a
// console program (the shell waits for it, sees its status, and reads its output). Started from
// Explorer, Windows makes a console for it alone: this hides and releases that console. A
// console shared with a shell that started the program is left as it is.
void ReleaseOwnConsole();

// Shows the license page (when job.License is set) and the dialog, and returns when the user is
// done. Only after InstallerWindowAvailable().
TInstallerWindowResult RunInstallerWindow(const TInstallerWindowJob& job);

// An error message box, for failures before or after the dialog.
void ShowInstallerError(const std::string& title, const std::string& message);

}  // namespace mirvo
