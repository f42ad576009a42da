// TfrmMain: the program's one window, a small fixed-size tool window that stays above the others.
// The project being edited lives in two of its controls and nowhere else: the file list ListBox1
// and the output name feOutput. Files join the list through the "Add Files" dialog or by being
// dropped anywhere on the window; the list's popup menu clears the project, opens a saved one,
// removes the selected entry, adds files, chooses the Windows stub and edits the installer's
// settings; "&Compile" turns the list into an installer with the window's archive component cab.
//
// A project also carries build settings (TBuildSettings: folder handling, level, stub, installer
// settings). The window keeps those of the project it loaded, honours them when it compiles and
// saves them with the project; the popup menu changes the stub and the installer settings.
//
// A compilation runs on a worker thread (TCompileJob) while the window keeps painting. The window
// takes no input that could change the project until it ends: the controls are disabled, drops
// are refused, and after DefaultProgressDelayMilliseconds a modal progress dialog appears whose
// Cancel, Escape or close box stops the compilation, as closing the window does (the dialog is not
// modal, so the window manager's close request always reaches the window). The status line, a
// row of its own under the list, says what the last compilation did.
//
// Every handler runs inside the window's exception guard (exceptionguard.h), so a failure is shown
// in an error box and the window stays as the failing step left it.
#pragma once

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/buildsettings.h"
#include "app/gui/compilejob.h"
#include "app/gui/compileprogress.h"
#include "app/gui/filenameedit.h"
#include "archive/zlbarchive.h"
#include "platform/stringlist.h"

namespace mirvo {

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // How long a compilation runs before its progress dialog appears: soon enough to answer a user
  // who waits, late enough that a quick compilation flashes no dialog.
  static constexpr int DefaultProgressDelayMilliseconds = 250;

  // Builds the window; arguments are the command line's arguments after the program's name, and
  // the first of them, when there is one, names a project to load (FormCreate).
  explicit TfrmMain(const QStringList& arguments = {}, QWidget* parent = nullptr);

  // Replaces the output name and the file list with those of the project file at path. A path that
  // names no file gives an empty project. When the stored output name is refused, or the file
  // cannot be read, this throws and the window keeps what it held.
  void LoadProject(const QString& path);

  // The file list as the compilation takes it, top first.
  TStringList Files() const;

  // The build settings that the next compilation uses and saves with the project.
  const TBuildSettings& Settings() const { return FSettings; }
  void SetSettings(const TBuildSettings& settings);

  // True while a compilation runs.
  bool Compiling() const { return FJob != nullptr; }
  // The program is about to end (a termination signal): a running compilation is stopped, which
  // removes its work file and writes nothing, and from now on the window shows no message that
  // would hold the end up; what it would have said goes to standard error. CompilationEnded
  // follows when a compilation was running.
  void StopForTermination();
  // The status line: what the last compilation did, whole, and as it is shown (only a name in it
  // may be shortened to fit; the tooltip holds the whole of it).
  QString StatusText() const;
  QString ShownStatus() const;

  // The installer stub that compilations copy; empty means stub.exe beside the program.
  void SetStubPath(const std::string& path) { FStubPath = path; }
  void SetProgressDelay(int milliseconds) { FProgressDelay = milliseconds; }

 signals:
  // A compilation has ended (its messages shown), whatever its outcome.
  void CompilationEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate(const QStringList& arguments);
  void Button1Click();
  // The password of the signing key when it is encrypted, asked in a password dialog ("" for a key
  // without one); nothing when the user cancelled. Throws the key file's failures.
  std::optional<std::string> SigningPassword(const std::string& keyFile);
  void Button2Click();
  void CompilationFinished();
  void SetCompiling(bool compiling);
  // Shows before + name + after; only name is shortened to fit. details (else the whole text) is
  // the tooltip.
  void ShowStatus(const QString& before, const QString& name = {}, const QString& after = {},
                  const QString& details = {});
  // The warning's list of what was left out, grouped by reason.
  static QString ProblemsText(const std::vector<std::string>& foldersLeftOut, const std::vector<TFileProblem>& problems);
  void WindowsInstaller1Click();
  void InstallerSettings1Click();
  // The names of a drop or of the Add dialog that the window can hold; the others are reported.
  QStringList AcceptedNames(const QStringList& names, const std::vector<std::string>& refused);
  void Add1Click();
  // Names in the Add dialog's folder that it cannot list (not valid in the encoding of file names)
  // are said once per folder, as a drop says them, rather than missing without a word.
  void ReportUnlistedNames(const QString& folder);
  void FormDrop(const QStringList& names, const std::vector<std::string>& refused);
  void ClearProject1Click();
  void OpenProject1Click();
  void DeleteSelected1Click();
  void UpdateDeleteSelected();
  void ArrangeControls();
  double LayoutScale() const;

  // The longest sentence of the status line that holds no name to shorten: the window is wide
  // enough for it whatever the font.
  static constexpr const char* LongestFixedStatus = "Cancelled: nothing was written";

  // Connects a control's signal to a handler that runs inside the exception guard.
  template <class Sender, class Signal>
  void Handle(Sender* sender, Signal signal, void (TfrmMain::*handler)());

  // Components, in the order the window declares them.
  QListWidget* ListBox1;
  QPushButton* Button1;
  QPushButton* Button2;
  TZLBArchive cab;
  TFilenameEdit* feOutput;
  QLabel* lblOut;
  QMenu* PopupMenu1;
  QAction* ClearProject1;
  QAction* OpenProject1;
  QFileDialog* dlgOpen;
  QFileDialog* dlgAdd;
  QString FUnlistedReported;  // the Add dialog's last folder whose unlisted names were said
  QAction* N1;
  QAction* DeleteSelected1;
  QAction* Add1;
  QAction* N2;
  QAction* WindowsInstaller1;
  QAction* InstallerSettings1;
  QLabel* lblStatus;

  std::string FStubPath;
  int FProgressDelay = DefaultProgressDelayMilliseconds;
  TBuildSettings FSettings;
  // The running compilation, its progress dialog and what it left out before it started.
  std::unique_ptr<TCompileJob> FJob;
  std::unique_ptr<TCompileProgress> FProgress;
  QPointer<QWidget> FFocusBeforeCompile;
  bool FDragHasFiles = false;
  bool FCloseRequested = false;
  bool FTerminating = false;
  QString FStatusText;
};

}  // namespace mirvo
