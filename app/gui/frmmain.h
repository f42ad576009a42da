// TfrmMain: the program's one window, a small fixed-size tool window that stays above the others.
// The project being edited lives in two of its controls and nowhere else: the file list ListBox1
// and the output name feOutput. Files join the list through the "Add Files" dialog, the folder
// dialog, or by being dropped anywhere on the window; a name that a project could not keep is
// refused as it arrives, with the reason. The list's popup menu clears the project, opens a saved
// one, removes the selected entry, adds files or a folder, chooses the Windows stub, edits the
// installer's settings, tests the written installer, opens its folder and shows the last
// compilation's report; "&Compile" turns the list into an installer with the window's archive
// component cab.
//
// A project also carries build settings (TBuildSettings: folder handling, level, stub, installer
// settings). The window keeps those of the project it loaded, honours them when it compiles and
// saves them with the project; the popup menu changes the stub and the installer settings. The
// kind of stub decides the output's default suffix (.run for Linux, .exe for Windows) and whether
// Windows' rules for names apply to it.
//
// A compilation runs on a worker thread (TCompileJob) while the window keeps painting, and so does
// the test of an installer. The window takes no input until it ends, as if the work ran on its own
// thread: every control is disabled and drops are refused, and after
// DefaultProgressDelayMilliseconds a progress dialog appears whose Cancel, Escape or close box
// stops the work, as closing the window does (cancel, then close; the dialog is not modal, so the
// window manager's close request always reaches the window). The status line, a row of its own
// under the list, says what the last compilation did: its files, size, ratio and time.
//
// File dialogs are made when they are needed and destroyed after use: a dialog that stayed would
// keep watching and sorting the last folder it showed, which for a big folder holds up the window.
//
// The code is split by what the person does: the list and its drops (frmmain_list.cpp), the
// popup's actions (frmmain_actions.cpp), the compile flow and its report (frmmain_compile.cpp), the
// project's load (frmmain_project.cpp), and the window itself (frmmain.cpp).
//
// Every handler runs inside the window's exception guard (exceptionguard.h), so a failure is shown
// in an error box and the window stays as the failing step left it.
#pragma once

#include <QAction>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/buildsettings.h"
#include "app/gui/compilejob.h"
#include "app/gui/compileprogress.h"
#include "app/gui/compilereport.h"
#include "app/gui/filenameedit.h"
#include "app/gui/installertestjob.h"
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
  // names no file gives an empty project. When the file holds no project (a folder, random bytes,
  // a file with neither a [Setup] nor a [Files] section), when the stored output name is refused,
  // or when the file cannot be read, this throws and the window keeps what it held.
  void LoadProject(const QString& path);

  // The file list as the compilation takes it, top first.
  TStringList Files() const;

  // The build settings that the next compilation uses and saves with the project.
  const TBuildSettings& Settings() const { return FSettings; }
  void SetSettings(const TBuildSettings& settings);

  // True while a compilation runs; Busy also while an installer is tested.
  bool Compiling() const { return FJob != nullptr; }
  bool Busy() const { return FJob != nullptr || FTest != nullptr; }
  // The program is about to end (a termination signal): a running compilation or test is stopped, which
  // removes its work file and writes nothing, and from now on the window shows no message that
  // would hold the end up; what it would have said goes to standard error. CompilationEnded
  // follows when a compilation was running.
  void StopForTermination();
  // The status line: what the last compilation did, whole, and as it is shown (only a name in it
  // may be shortened to fit; the tooltip holds the whole of it).
  QString StatusText() const;
  QString ShownStatus() const;
  // What the last compilation did in full, as "Compile report" shows it; none before the first.
  const std::optional<TCompileReport>& LastReport() const { return FReport; }

  // The installer stub that compilations copy; empty means stub.exe beside the program.
  void SetStubPath(const std::string& path) { FStubPath = path; }
  void SetProgressDelay(int milliseconds) { FProgressDelay = milliseconds; }

 signals:
  // A compilation has ended (its messages shown), whatever its outcome.
  void CompilationEnded();
  // A test of the installer has ended (its result shown).
  void TestEnded();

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
  // What a compilation that ended says, in the status line and in its report.
  void ReportCompilation(const TCompileJob& job, qint64 milliseconds);
  // Every control takes input, or none, while a compilation or a test runs.
  void SetBusy(bool busy);
  // Makes the progress dialog of a running job, shown once the window's delay has passed since the
  // user asked (alreadyWaited milliseconds ago); its Cancel asks the job to stop.
  template <class Job>
  void ShowProgressOf(Job& job, qint64 alreadyWaited) {
    FProgress = std::make_unique<TCompileProgress>(this);
    connect(&job, &Job::ProgressChanged, FProgress.get(), [this, &job] { FProgress->Report(job.Progress()); });
    connect(FProgress.get(), &TCompileProgress::Cancelled, &job, &Job::Cancel);
    // The dialog's own timer: it dies with the dialog, so it can never show it after the end.
    const int delay = static_cast<int>(std::max<qint64>(0, FProgressDelay - alreadyWaited));
    QTimer::singleShot(delay, FProgress.get(), [this] { FProgress->show(); });
  }
  // Shows before + name + after; only name is shortened to fit. details (else the whole text) is
  // the tooltip.
  void ShowStatus(const QString& before, const QString& name = {}, const QString& after = {},
                  const QString& details = {});
  // The lines of what was left out, grouped by reason; at most maxLines of names, the rest counted.
  static QStringList ProblemsLines(const std::vector<std::string>& foldersLeftOut,
                                   const std::vector<TFileProblem>& problems, int maxLines);
  void WindowsInstaller1Click();
  void InstallerSettings1Click();
  // The names of a drop or of a dialog that the window can hold; the others are reported: a name
  // not valid in the encoding of file names, and one longer than its line of the project keeps.
  QStringList AcceptedNames(const QStringList& names, const std::vector<std::string>& refused);
  // Appends the accepted ones of names to the list, in one batch.
  void AppendNames(const QStringList& names, const std::vector<std::string>& refused = {});
  void Add1Click();
  void AddFolder1Click();
  // Names in the Add dialog's folder that it cannot list (not valid in the encoding of file names)
  // are said once per folder, as a drop says them, rather than missing without a word.
  void ReportUnlistedNames(QFileDialog& dialog, const QString& folder);
  void FormDrop(const QStringList& names, const std::vector<std::string>& refused);
  void TestInstaller1Click();
  void TestFinished();
  void OpenOutputFolder1Click();
  void CompileReport1Click();
  // Enables the items that have something to act on as the popup opens.
  void UpdatePopupItems();
  // The stub kind's output name rules, suffix and save dialog filters for feOutput.
  void ApplyStubKind();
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
  QString FUnlistedReported;  // the Add dialog's last folder whose unlisted names were said
  QString FAddFolder;         // where the last Add dialog was: the next one starts there
  QAction* N1;
  QAction* DeleteSelected1;
  QAction* Add1;
  QAction* AddFolder1;
  QAction* N2;
  QAction* WindowsInstaller1;
  QAction* InstallerSettings1;
  QAction* N3;
  QAction* TestInstaller1;
  QAction* OpenOutputFolder1;
  QAction* CompileReport1;
  QLabel* lblStatus;

  std::string FStubPath;
  int FProgressDelay = DefaultProgressDelayMilliseconds;
  TBuildSettings FSettings;
  // The running compilation or test, and its progress dialog.
  std::unique_ptr<TCompileJob> FJob;
  std::unique_ptr<TInstallerTestJob> FTest;
  std::unique_ptr<TCompileProgress> FProgress;
  QElapsedTimer FSinceClick;  // the running compilation's time
  std::optional<TCompileReport> FReport;
  QString FStatusSummary;  // the status line's sentence after a compilation, before the name
  QPointer<QWidget> FFocusBeforeCompile;
  bool FDragHasFiles = false;
  bool FCloseRequested = false;
  bool FTerminating = false;
  QString FStatusText;
};

}  // namespace mirvo
