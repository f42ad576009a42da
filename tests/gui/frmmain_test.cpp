// The main window, driven through its controls: adding and dropping files, the popup menu, the
// output name, the keyboard, compiling real installers and the messages of failed compilations,
// and loading a project at start-up.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/core/compilation.h"
#include "app/core/keypair.h"
#include "app/core/project.h"
#include "app/gui/compileprogress.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/filenameedit.h"
#include "app/gui/frmmain.h"
#include "app/gui/qtstrings.h"
#include "archive/archivereader.h"
#include "archive/treeinfo.h"
#include "guitestsupport.h"
#include "platform/exception.h"
#include "trust/installersignature.h"

namespace mirvo::testing {

namespace {

// Records every compilation progress dialog that appears, with its modality at that moment, and
// lets a test act on it.
class TProgressWatcher : public QObject {
 public:
  // What a progress dialog is like at the moment it is shown: its modality, whether its Cancel
  // button would be visible, and whether any modal window existed then.
  struct TShown {
    Qt::WindowModality Modality;
    bool HasCancel;
    bool WindowBlocked;
  };
  // A filter on the whole application sees the Show event of every object, so a dialog made
  // anywhere is caught; the destructor removes it again, so a watcher on the stack leaves no
  // filter behind.
  TProgressWatcher() { qApp->installEventFilter(this); }
  ~TProgressWatcher() override { qApp->removeEventFilter(this); }
  std::vector<TShown> Shown;
  // Run on each shown dialog after it is recorded; tests use it to stop the compilation as soon as
  // its dialog is up.
  std::function<void(TCompileProgress&)> OnShown;

 protected:
  // Always returns false, so the watcher only observes and every event still reaches its object.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<TCompileProgress*>(watched)) {
        const QPushButton* cancel = dialog->findChild<QPushButton*>("CancelButton");
        // isVisibleTo asks whether the button would show along with the dialog, which holds while
        // the dialog itself is still being shown.
        Shown.push_back({dialog->windowModality(), cancel && cancel->isVisibleTo(dialog),
                         QGuiApplication::modalWindow() != nullptr});
        if (OnShown) OnShown(*dialog);
      }
    return false;
  }
};

// The text a tooltip shows: Qt takes one that looks like markup as rich text.
QString ShownToolTip(const QString& tip) {
  QTextDocument document;
  // mightBeRichText is the test Qt applies to a tooltip, so a tip that looks like markup is read
  // as HTML and the plain text returned is what the user would see; "<b>bold</b>.txt" gives
  // "bold.txt".
  if (Qt::mightBeRichText(tip)) document.setHtml(tip);
  else document.setPlainText(tip);
  return document.toPlainText();
}

// Mime data that counts how often its names are read.
class TCountingMimeData : public QMimeData {
 public:
  // Mutable because retrieveData is const; only the uri-list type is counted, the one urls()
  // reads.
  mutable int Reads = 0;

 protected:
  // QMimeData calls retrieveData when data of a type is asked for, so every read of the drag's
  // names passes through here once.
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type == "text/uri-list") ++Reads;
    return QMimeData::retrieveData(type, preferred);
  }
};

// The status line after a compilation: the files, the installer's size, the ratio the files were packed to
// and the time, then the installer's name.
bool SaysCompiled(const QString& status, int files, const QString& output) {
  // The size is formatted as the window is expected to: in the system locale, from the output
  // file's size on disk.
  const QString size = QLocale::system().formattedDataSize(QFileInfo(output).size());
  // An anchored pattern: the count with "file" or "files", the size and "(", a percentage, ")", a
  // time with one decimal (dot or comma by locale), " s: " and the output's file name, e.g. "4
  // files, <size> (97%), 1.3 s: setup.exe".
  const QRegularExpression said("^" + QRegularExpression::escape(QString("%1 file%2, %3 (").arg(files).arg(files == 1 ? "" : "s").arg(size)) +
                                "\\d+%\\), \\d+[.,]\\d s: " + QRegularExpression::escape(QFileInfo(output).fileName()) + "$");
  return said.match(status).hasMatch();
}

TBuildSettings WindowsProject() {
  // Default settings with only the stub set to Windows, for projects whose output name must obey
  // Windows' rules.
  TBuildSettings settings;
  settings.Stub = TStubKind::Windows;
  return settings;
}

// The window program beside the tests.
QString ProgramPath() { return QCoreApplication::applicationDirPath() + "/mirvo-install-maker"; }

}  // namespace

// Each test builds its own TfrmMain; every dialog and message box the window would show is
// answered or recorded through FScript.
class TfrmMainTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void OpensWithTheDesignedLayout();
  void TabAndAccelMoveTheFocusInOrder();
  void EnterOrSpacePressesTheFocusedButton_data();
  void EnterOrSpacePressesTheFocusedButton();
  void AddAppendsTheChosenFiles_data();
  void AddAppendsTheChosenFiles();
  void DropsOnAnyPartAppendInOrder_data();
  void DropsOnAnyPartAppendInOrder();
  void DropWithoutLocalFilesIsRefused();
  void RightClickShowsThePopupItems();
  void ClearProjectEmptiesListAndOutput_data();
  void ClearProjectEmptiesListAndOutput();
  void OpenProjectReplacesTheProject_data();
  void OpenProjectReplacesTheProject();
  void DeleteSelectedRemovesTheSelectedEntry_data();
  void DeleteSelectedRemovesTheSelectedEntry();
  void ListScrollsToItsLongestEntry();
  void DialogFiltersShowTheirFiles_data();
  void DialogFiltersShowTheirFiles();
  void CompileWritesAWorkingInstaller();
  void CompileListsTheFilesItCouldNotAdd();
  void ProgressDialogComesAndGoesWithTheCompilation();
  void NoDialogOutlivesTheCompilation();
  void CancelStopsTheCompilation_data();
  void CancelStopsTheCompilation();
  void NothingChangesTheProjectWhileCompiling();
  void MessagesArePlainTextWithLongPathsElided();
  void NamesNotValidInTheEncodingAreRefused();
  void LargeProjectLoadsInOneBatch();
  void InstallerSettingsAreEditedAndKept();
  void SignedCompilationAsksThePasswordAndKeepsOnlyTheKeysPath();
  void WindowsInstallerItemChoosesTheStub();
  void AnOpenedProjectIsRebuiltWithItsSettingsAndNamesFromItsOwnFolder();
  void FailedCompilationShowsItsMessage_data();
  void FailedCompilationShowsItsMessage();
  void ErrorBoxAppendsAFullStop_data();
  void ErrorBoxAppendsAFullStop();
  void StartUpLoadsTheFirstArgument_data();
  void StartUpLoadsTheFirstArgument();
  void ReturnNeverClosesTheWindow_data();
  void ReturnNeverClosesTheWindow();
  void ProjectThatCannotBeSavedIsSaidPlainly_data();
  void ProjectThatCannotBeSavedIsSaidPlainly();
  void StatusLineShortensOnlyTheName();
  void TooltipsArePlainText();
  void EveryLabelHasItsAccelerator();
  void ShiftF10OpensThePopup();
  void LeftOutFilesAreGroupedWithTheirReasons();
  void ADragReadsItsNamesOnce();
  void SettingsDialogSetsHowFilesArePacked_data();
  void SettingsDialogSetsHowFilesArePacked();
  void SettingsDialogRecordsTheFilesSha256OnRequest();
  void ProgramAnswersItsCommandLine_data();
  void ProgramAnswersItsCommandLine();
  void SignalEndsTheStartUpMessage();
  void CancelOfTheWindowWaitsForTheCompilation_data();
  void CancelOfTheWindowWaitsForTheCompilation();
  void NamesAProjectCannotKeepAreRefusedAsTheyArrive_data();
  void NamesAProjectCannotKeepAreRefusedAsTheyArrive();
  void OutputNameRulesFollowTheInstallerKind();
  void SettingsDialogChecksWhatItKeeps_data();
  void SettingsDialogChecksWhatItKeeps();
  void PopupTestsShowsAndReportsTheInstaller();
  void FileDialogsLeaveNoCompleterPopup();

 private:
  // Looks a child up by object name; it returns null when no child has that name.
  template <class T>
  static T* Find(QWidget& window, const char* name) {
    return window.findChild<T*>(name);
  }
  static QStringList Items(TfrmMain& window);
  // Replaces the list's entries directly on the widget, without going through the window's own
  // adding and its checks.
  static void SetItems(TfrmMain& window, const QStringList& items);
  static TFilenameEdit& Output(TfrmMain& window) { return *Find<TFilenameEdit>(window, "feOutput"); }
  // Tests that send keys or check the focus need the window active first; this returns whether it
  // became active.
  static bool ShowActive(TfrmMain& window);
  // Waits for the compilation that action starts to end, its messages shown.
  static bool CompileBy(TfrmMain& window, const std::function<void()>& action);
  static bool Compile(TfrmMain& window);
  // Points the window at a copy of the stub of the test's own: a compilation locks its stub while
  // copying it, and other test programs may be compiling with the one beside them at that moment.
  void UseOwnStub(TfrmMain& window);
  // A project file saved as a compilation would save it, at {dir}/<name>.Mirvoproj.
  QString SaveProjectFile(const QString& output, const QStringList& files, const TBuildSettings& settings = {}) const;

  std::unique_ptr<TTestFolder> FFolder;
  std::unique_ptr<TDialogScript> FScript;
};

void TfrmMainTest::init() {
  FFolder = std::make_unique<TTestFolder>();
  QVERIFY(FFolder->IsValid());
  FScript = std::make_unique<TDialogScript>();
}

void TfrmMainTest::cleanup() {
  // Every test fails at cleanup if FScript counted any dialog it was not scripted for.
  if (FScript) QCOMPARE(FScript->Unscripted, 0);
  FScript.reset();
  FFolder.reset();
}

QStringList TfrmMainTest::Items(TfrmMain& window) {
  QStringList items;
  const QListWidget* list = Find<QListWidget>(window, "ListBox1");
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

void TfrmMainTest::SetItems(TfrmMain& window, const QStringList& items) {
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  list->clear();
  list->addItems(items);
}

bool TfrmMainTest::ShowActive(TfrmMain& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

bool TfrmMainTest::CompileBy(TfrmMain& window, const std::function<void()>& action) {
  // The spy is made before the action, so an end signalled while the action still runs is counted.
  QSignalSpy ended(&window, &TfrmMain::CompilationEnded);
  action();
  // A compilation that ended during the action is not waited for again; otherwise the wait allows
  // up to 300000 ms.
  return ended.count() > 0 || ended.wait(300000);
}

bool TfrmMainTest::Compile(TfrmMain& window) {
  return CompileBy(window, [&] { QTest::mouseClick(Find<QPushButton>(window, "Button1"), Qt::LeftButton); });
}

void TfrmMainTest::UseOwnStub(TfrmMain& window) {
  const QString stub = FFolder->Path("stub.exe");
  // A failing QVERIFY here returns from this helper only, not from the test that called it.
  QVERIFY(QFile::copy(FromPath(DefaultStubPath()), stub));
  window.SetStubPath(ToPath(stub));
}

QString TfrmMainTest::SaveProjectFile(const QString& output, const QStringList& files,
                                      const TBuildSettings& settings) const {
  // Every listed name and the output have {dir} expanded; the returned path comes from
  // ProjectPathFor, e.g. "{dir}/new setup.exe" gives "{dir}/new setup.Mirvoproj".
  TStringList list;
  for (const QString& file : files) list.Add(ToPath(FFolder->Expand(file)));
  const std::string outputName = ToPath(FFolder->Expand(output));
  SaveProject(outputName, list, settings);
  return FromPath(ProjectPathFor(outputName));
}

void TfrmMainTest::OpensWithTheDesignedLayout() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QCOMPARE(window.windowTitle(), "Mirvo Install Maker");
  // Compile has the focus when the window opens.
  QCOMPARE(QApplication::focusWidget(), Find<QPushButton>(window, "Button1"));
  QVERIFY(Items(window).isEmpty());
  QCOMPARE(Output(window).FileName(), QString());

  // A fixed tool window above the others, with a close box only.
  QCOMPARE(window.minimumSize(), window.maximumSize());
  const Qt::WindowFlags flags = window.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

  // The status line has a row of its own under the designed area, nearly as wide as the window.
  const QRect status = Find<QLabel>(window, "lblStatus")->geometry();
  QCOMPARE(status.bottom(), window.rect().bottom());
  QVERIFY(status.width() >= window.width() * 9 / 10);
  QCOMPARE(Find<QLabel>(window, "lblStatus")->textFormat(), Qt::PlainText);
  // In the designed area, the list fills the bottom across its whole width, the output name sits
  // directly above it, and the label and the buttons share the band above them.
  QRect client = window.rect();
  // QRect's bottom is inclusive, so the designed area ends one pixel above the status line's top.
  client.setBottom(status.top() - 1);
  const QRect list = Find<QListWidget>(window, "ListBox1")->geometry();
  const QRect output = Output(window).geometry();
  QCOMPARE(list.bottom(), client.bottom());
  QCOMPARE(list.width(), client.width());
  QCOMPARE(output.width(), client.width());
  QCOMPARE(output.bottom() + 1, list.top());
  // Both proportions are checked to within 1%, so the layout may scale with the font as long as it
  // keeps its shape.
  QVERIFY(qAbs(double(list.height()) / client.height() - 124.0 / 193.0) < 0.01);
  QVERIFY(qAbs(double(client.width()) / client.height() - 216.0 / 193.0) < 0.01);
  for (const char* name : {"Button1", "Button2", "lblOut"}) {
    const QWidget* control = Find<QWidget>(window, name);
    QVERIFY2(control->geometry().bottom() < output.top(), name);
    // A size hint no wider than the control means its text is not cut.
    QVERIFY2(control->sizeHint().width() <= control->width(), name);
  }
  const QRect compile = Find<QPushButton>(window, "Button1")->geometry();
  const QRect cancel = Find<QPushButton>(window, "Button2")->geometry();
  QCOMPARE(compile.top(), cancel.top());
  QCOMPARE(compile.size(), cancel.size());
  QVERIFY(compile.right() < cancel.left());
  // lblOut's buddy is the output field, which is how Alt+O reaches it.
  QCOMPARE(Find<QLabel>(window, "lblOut")->buddy(), static_cast<QWidget*>(&Output(window)));
}

void TfrmMainTest::TabAndAccelMoveTheFocusInOrder() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QWidget* edit = Output(window).findChild<QLineEdit*>();
  // Starting from Compile, Tab visits Cancel, the output's line edit, the list and then Compile
  // again.
  const QList<QWidget*> order = {Find<QWidget>(window, "Button2"), edit, Find<QWidget>(window, "ListBox1"),
                                 Find<QWidget>(window, "Button1")};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), edit);
}

void TfrmMainTest::EnterOrSpacePressesTheFocusedButton_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("closes");
  QTest::newRow("Enter on Compile") << "Button1" << int(Qt::Key_Return) << false;
  QTest::newRow("keypad Enter on Compile") << "Button1" << int(Qt::Key_Enter) << false;
  QTest::newRow("Space on Compile") << "Button1" << int(Qt::Key_Space) << false;
  // The closing button is never the one that Return presses.
  QTest::newRow("Enter on Cancel") << "Button2" << int(Qt::Key_Return) << false;
  QTest::newRow("keypad Enter on Cancel") << "Button2" << int(Qt::Key_Enter) << false;
  QTest::newRow("Space on Cancel") << "Button2" << int(Qt::Key_Space) << true;
}

void TfrmMainTest::EnterOrSpacePressesTheFocusedButton() {
  QFETCH(QString, button);
  QFETCH(int, key);
  QFETCH(bool, closes);
  TfrmMain window;
  QVERIFY(ShowActive(window));
  Find<QWidget>(window, button.toLatin1().constData())->setFocus();
  if (button == "Button1") {
    // The key goes to the focused Compile button; with no output name the compilation fails at
    // once.
    QVERIFY(CompileBy(window, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); }));
    // Compiling with an empty output name fails at once: the proof it ran.
    QCOMPARE(FScript->MessageTexts(), QStringList{"Cannot create file "});
    QVERIFY(window.isVisible());
  } else {
    // A key sent to the window handle takes the platform's path to the focused control, so a
    // default button would react to it as to a real key.
    QTest::keyClick(window.windowHandle(), Qt::Key(key));
    QCOMPARE(FScript->MessageTexts().join("\n"), QString());
    QCOMPARE(window.isVisible(), !closes);
  }
}

void TfrmMainTest::AddAppendsTheChosenFiles_data() {
  QTest::addColumn<TDialogScript::TChoice>("answer");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("cancelled") << TDialogScript::TChoice() << QStringList{"{dir}/one"};
  QTest::newRow("several files, in the dialog's order")
      << TDialogScript::TChoice(QStringList{"{dir}/b", "{dir}/a", "{dir}/README"})
      << QStringList{"{dir}/one", "{dir}/b", "{dir}/a", "{dir}/README"};
  // Adding a name that is already listed appends it a second time.
  QTest::newRow("a file already listed") << TDialogScript::TChoice(QStringList{"{dir}/one"})
                                         << QStringList{"{dir}/one", "{dir}/one"};
}

void TfrmMainTest::AddAppendsTheChosenFiles() {
  QFETCH(TDialogScript::TChoice, answer);
  QFETCH(QStringList, expected);
  TfrmMain window;
  SetItems(window, {FFolder->Path("one")});
  if (answer) answer = FFolder->Expand(*answer);
  FScript->Answer(answer);
  Find<QAction>(window, "Add1")->trigger();
  QCOMPARE(Items(window), FFolder->Expand(expected));
  QCOMPARE(FScript->Asked.size(), size_t(1));
  QCOMPARE(FScript->Asked.front().Name, "dlgAdd");
  QCOMPARE(FScript->Asked.front().Title, "Add Files");
  // ExistingFiles lets the user pick several files, each of which must exist.
  QCOMPARE(FScript->Asked.front().FileMode, QFileDialog::ExistingFiles);
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
}

void TfrmMainTest::DropsOnAnyPartAppendInOrder_data() {
  QTest::addColumn<QString>("part");
  for (const char* part : {"frmMain", "ListBox1", "feOutput", "lblOut", "Button1", "Button2"})
    QTest::newRow(part) << part;
}

void TfrmMainTest::DropsOnAnyPartAppendInOrder() {
  QFETCH(QString, part);
  TfrmMain window;
  QVERIFY(ShowActive(window));
  SetItems(window, {FFolder->Path("first")});
  const QString a = FFolder->Write("a.txt", "a");
  const QString folder = FFolder->MakeFolder("folder");
  const QString b = FFolder->Write("b", "b");

  // The list takes drops on its viewport and the field on its inner line edit, so each event goes
  // where the platform would deliver it.
  QWidget* target = part == "frmMain" ? &window : Find<QWidget>(window, part.toLatin1().constData());
  if (auto* list = qobject_cast<QListWidget*>(target)) target = list->viewport();
  if (auto* field = qobject_cast<TFilenameEdit*>(target)) target = field->findChild<QLineEdit*>();
  QVERIFY(target);

  QMimeData data;
  // The web address is no local file and is skipped; the folder stays an entry, so the expected
  // list is first, a, folder, b, in the order given.
  data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(folder), QUrl("https://example.org/c.txt"),
                QUrl::fromLocalFile(b)});
  // The platform's order: enter, move, drop, all at the point under the mouse.
  const QPoint point = target->rect().center();
  QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QVERIFY(drop.isAccepted());

  QCOMPARE(Items(window), (QStringList{FFolder->Path("first"), a, folder, b}));
  // Dropping on the output field must add to the list, never set the output name.
  QCOMPARE(Output(window).FileName(), QString());
}

void TfrmMainTest::DropWithoutLocalFilesIsRefused() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QMimeData data;
  data.setUrls({QUrl("https://example.org/c.txt")});
  // Only text and a non-local address: the enter is refused, so no drop would follow.
  data.setText("some text");
  QDragEnterEvent enter(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QVERIFY(!enter.isAccepted());
  QVERIFY(Items(window).isEmpty());
}

void TfrmMainTest::RightClickShowsThePopupItems() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  QMenu* menu = Find<QMenu>(window, "PopupMenu1");
  const QPoint point = list->viewport()->rect().center();
  // The context menu event carries both the viewport's point and its screen position, as a mouse
  // right-click would.
  QContextMenuEvent click(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
  QApplication::sendEvent(list->viewport(), &click);
  QVERIFY(menu->isVisible());

  QStringList shown;
  // Hidden items are skipped and separators are written as "-", so the expected list is the menu
  // as the user sees it.
  for (const QAction* action : menu->actions())
    if (action->isVisible()) shown.append(action->isSeparator() ? "-" : action->text());
  QCOMPARE(shown, (QStringList{"&Clear Project", "&Open Project", "-", "&Delete Selected", "&Add", "Add F&older\u2026",
                               "-", "&Windows installer", "Installer &settings\u2026", "-", "&Test installer",
                               "Open output f&older", "Compile &report\u2026"}));
  // Nothing written yet, nothing compiled: nothing to test, show or report.
  for (const char* name : {"TestInstaller1", "OpenOutputFolder1", "CompileReport1"})
    QVERIFY2(!Find<QAction>(window, name)->isEnabled(), name);
  // The Windows installer item is a check item; its state follows the project's stub.
  QVERIFY(Find<QAction>(window, "WindowsInstaller1")->isCheckable());
  menu->close();
}

void TfrmMainTest::ClearProjectEmptiesListAndOutput_data() {
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QString>("output");
  QTest::newRow("empty window") << QStringList{} << "";
  QTest::newRow("a project") << QStringList{"{dir}/a", "{dir}/b"} << "{dir}/my setup.exe";
}

void TfrmMainTest::ClearProjectEmptiesListAndOutput() {
  QFETCH(QStringList, items);
  QFETCH(QString, output);
  // In the "a project" row {dir}/a is this very file, so clearing the list must leave the file on
  // disk as it was.
  const QString kept = FFolder->Write("a", "a");
  TfrmMain window;
  SetItems(window, FFolder->Expand(items));
  Output(window).SetFileName(FFolder->Expand(output));
  Find<QAction>(window, "ClearProject1")->trigger();
  QVERIFY(Items(window).isEmpty());
  QCOMPARE(Output(window).FileName(), QString());
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  QCOMPARE(ReadFile(kept), QByteArray("a"));
}

void TfrmMainTest::OpenProjectReplacesTheProject_data() {
  QTest::addColumn<QString>("chosen");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QString>("message");
  const QString oldOutput = "{dir}/old.exe";
  const QStringList oldItems = {"{dir}/old"};
  // A cancelled Open dialog leaves output, list and messages untouched.
  QTest::newRow("cancelled") << "" << oldOutput << oldItems << "";
  QTest::newRow("a project") << "{dir}/saved.Mirvoproj" << "{dir}/new setup.exe"
                             << QStringList{"{dir}/x", "{dir}/y"} << "";
  QTest::newRow("a Windows project whose output name is refused")
      << "{dir}/refused.Mirvoproj" << oldOutput << oldItems << "Invalid file name - {dir}/out[1].exe.";
  QTest::newRow("a Linux project keeps what Linux allows") << "{dir}/linux.Mirvoproj" << "{dir}/a|b.run"
                                                           << QStringList{"{dir}/z"} << "";
  // A file that holds no project is said to be so, and the window stays as it was.
  QTest::newRow("a folder") << "{dir}/folder.Mirvoproj" << oldOutput << oldItems
                            << "Cannot open the project {dir}/folder.Mirvoproj: it is a folder.";
  QTest::newRow("random bytes") << "{dir}/random.Mirvoproj" << oldOutput << oldItems
                                << "Cannot open the project {dir}/random.Mirvoproj: it holds neither a [Setup] nor a "
                                   "[Files] section.";
  QTest::newRow("lines ended in LF") << "{dir}/unix.Mirvoproj" << oldOutput << oldItems
                                     << "Cannot open the project {dir}/unix.Mirvoproj: its lines end in LF alone, and "
                                        "a project's lines end in CR LF.";
}

void TfrmMainTest::OpenProjectReplacesTheProject() {
  QFETCH(QString, chosen);
  QFETCH(QString, output);
  QFETCH(QStringList, items);
  QFETCH(QString, message);
  SaveProjectFile("{dir}/new setup.exe", {"{dir}/x", "{dir}/y"});
  QCOMPARE(QFileInfo(FFolder->Path("new setup.Mirvoproj")).exists(), true);
  QVERIFY(QFile::rename(FFolder->Path("new setup.Mirvoproj"), FFolder->Path("saved.Mirvoproj")));
  // An existing out[1].exe makes Windows' rules refuse the bracketed name, as the field's own
  // tests show for a name without a blank.
  FFolder->Write("out[1].exe", "installer");
  SaveProjectFile("{dir}/out[1].exe", {"{dir}/z"}, WindowsProject());
  QVERIFY(QFile::rename(FFolder->Path("out[1].Mirvoproj"), FFolder->Path("refused.Mirvoproj")));
  // Saved with default settings, so a Linux project, whose output may hold "|".
  SaveProjectFile("{dir}/a|b.run", {"{dir}/z"});
  QVERIFY(QFile::rename(FFolder->Path("a|b.Mirvoproj"), FFolder->Path("linux.Mirvoproj")));
  FFolder->MakeFolder("folder.Mirvoproj");
  FFolder->Write("random.Mirvoproj", RandomBytes(4096, 41));
  // A text with both sections but lines ended in LF alone, refused with a message of its own.
  FFolder->Write("unix.Mirvoproj", "[Setup]\nOutput=setup.exe\n\n[Files]\nCount=0\n");

  TfrmMain window;
  Output(window).SetFileName(FFolder->Path("old.exe"));
  SetItems(window, {FFolder->Path("old")});
  // An empty chosen name stands for a cancelled dialog.
  FScript->Answer(chosen.isEmpty() ? TDialogScript::TChoice() : QStringList{FFolder->Expand(chosen)});
  Find<QAction>(window, "OpenProject1")->trigger();

  QCOMPARE(FScript->Asked.size(), size_t(1));
  QCOMPARE(FScript->Asked.front().Name, "dlgOpen");
  QCOMPARE(FScript->Asked.front().FileMode, QFileDialog::ExistingFile);
  QCOMPARE(Output(window).FileName(), FFolder->Expand(output));
  QCOMPARE(Items(window), FFolder->Expand(items));
  // Only failed rows expect a message, with {dir} expanded.
  QCOMPARE(FScript->MessageTexts(), message.isEmpty() ? QStringList{} : QStringList{FFolder->Expand(message)});
}

void TfrmMainTest::DeleteSelectedRemovesTheSelectedEntry_data() {
  QTest::addColumn<int>("selected");
  QTest::addColumn<bool>("byKey");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("menu") << 1 << false << QStringList{"a", "c"};
  QTest::newRow("Delete key") << 2 << true << QStringList{"a", "b"};
  // Without a selection, neither the menu item nor the Delete key removes anything.
  QTest::newRow("menu, nothing selected") << -1 << false << QStringList{"a", "b", "c"};
  QTest::newRow("Delete key, nothing selected") << -1 << true << QStringList{"a", "b", "c"};
}

void TfrmMainTest::DeleteSelectedRemovesTheSelectedEntry() {
  QFETCH(int, selected);
  QFETCH(bool, byKey);
  QFETCH(QStringList, expected);
  TfrmMain window;
  QVERIFY(ShowActive(window));
  SetItems(window, {"a", "b", "c"});
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  list->setFocus();
  if (selected >= 0) list->setCurrentRow(selected);
  else list->clearSelection();
  if (byKey) QTest::keyClick(list, Qt::Key_Delete);
  else Find<QAction>(window, "DeleteSelected1")->trigger();
  QCOMPARE(Items(window), expected);
}

void TfrmMainTest::ListScrollsToItsLongestEntry() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  // Twenty repetitions make the entry more than twice as wide as the window, which the next check
  // confirms.
  const QString longest = "/" + QString("very-long-folder-name/").repeated(20) + "file.txt";
  SetItems(window, {"/short", longest, "/short too"});
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  // Lets the list lay out its items, so the scroll bar's range is up to date before it is read.
  QApplication::processEvents();
  const int textWidth = list->fontMetrics().horizontalAdvance(longest);
  QVERIFY(textWidth > 2 * window.frameGeometry().width());
  // The scroll range plus the visible width must cover the whole text, so the end of the longest
  // entry can be scrolled into view.
  QVERIFY(list->horizontalScrollBar()->maximum() + list->viewport()->width() >= textWidth);
}

void TfrmMainTest::DialogFiltersShowTheirFiles_data() {
  QTest::addColumn<QString>("dialog");
  QTest::addColumn<bool>("windows");
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("shown");
  QTest::newRow("project, as saved") << "dlgOpen" << false << "setup.Mirvoproj" << true;
  // The filters match case-sensitively, so the project filter must list this spelling too for it
  // to be shown.
  QTest::newRow("project, other spelling") << "dlgOpen" << false << "setup.MirvoProj" << true;
  QTest::newRow("project dialog, other file") << "dlgOpen" << false << "setup.exe" << false;
  QTest::newRow("add, file without extension") << "dlgAdd" << false << "README" << true;
  QTest::newRow("add, any file") << "dlgAdd" << false << "notes.txt" << true;
  QTest::newRow("browse, Windows installer") << "dlgBrowse" << true << "setup.exe" << true;
  QTest::newRow("browse for Windows, other file") << "dlgBrowse" << true << "setup.txt" << false;
  QTest::newRow("browse, Linux installer") << "dlgBrowse" << false << "setup.run" << true;
}

void TfrmMainTest::DialogFiltersShowTheirFiles() {
  QFETCH(QString, dialog);
  QFETCH(bool, windows);
  QFETCH(QString, file);
  QFETCH(bool, shown);
  TfrmMain window;
  if (windows) Find<QAction>(window, "WindowsInstaller1")->trigger();
  // Each dialog is made when it is needed, and gone afterwards.
  FScript->Answer(std::nullopt);
  if (dialog == "dlgOpen") Find<QAction>(window, "OpenProject1")->trigger();
  else if (dialog == "dlgAdd") Find<QAction>(window, "Add1")->trigger();
  else QTest::mouseClick(Output(window).findChild<QPushButton*>(), Qt::LeftButton);
  QCOMPARE(FScript->Asked.size(), size_t(1));
  QCOMPARE(FScript->Asked.front().Name, dialog);
  // No file dialog is left as a child of the window once it has been answered.
  QVERIFY(window.findChildren<QFileDialog*>().isEmpty());
  // The browse dialog's default suffix follows the installer kind: exe for Windows, run for Linux.
  if (dialog == "dlgBrowse") QCOMPARE(FScript->Asked.front().DefaultSuffix, windows ? "exe" : "run");
  // A dialog lists a file when one of its filter's patterns matches the name, case-sensitively as
  // the file system does here; the first filter is the one it starts with.
  bool matched = false;
  // Only the first filter is tried, the one the dialog starts with.
  for (const QString& filter : FScript->Asked.front().NameFilters.mid(0, 1)) {
    // The patterns sit between the first "(" and the next ")"; "Projects (*.a *.b)" would give
    // "*.a" and "*.b".
    const QString patterns = filter.section('(', 1).section(')', 0, 0);
    for (const QString& pattern : patterns.split(' ', Qt::SkipEmptyParts))
      if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(file).hasMatch())
        matched = true;
  }
  QCOMPARE(matched, shown);
}

void TfrmMainTest::CompileWritesAWorkingInstaller() {
  // An empty file and a name with a blank are among the sources, so both must survive the round
  // trip.
  const QStringList sources = {FFolder->Write("src/readme.txt", "Read me first.\n"),
                               FFolder->Write("src/big.bin", RandomBytes(300000, 7)),
                               FFolder->Write("src/my notes.txt", QByteArray(5000, 'n')),
                               FFolder->Write("src/LICENSE", "")};
  const QString folderInList = FFolder->MakeFolder("src/folder");
  FFolder->MakeFolder("out dir");
  const QString output = FFolder->Path("out dir/setup.exe");

  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  SetItems(window, sources + QStringList{folderInList});
  FScript->Answer(QStringList{output});
  QTest::mouseClick(Output(window).findChild<QPushButton*>(), Qt::LeftButton);
  // The chosen output holds a blank ("out dir"), so the field shows it in quotes.
  QCOMPARE(Output(window).findChild<QLineEdit*>()->text(), '"' + output + '"');
  QVERIFY(Compile(window));

  // Folders are not expanded by default: the warning names the one left out.
  QCOMPARE(FScript->MessageTexts(),
           QStringList{"The installer was written, but not every file went in as listed:\n" + folderInList +
                       ": a folder, left out (folders are not expanded)"});
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Warning);
  // Success shows in the status line: the files, the size and the output's name.
  QVERIFY2(SaysCompiled(window.StatusText(), 4, output), qPrintable(window.StatusText()));
  const QString size = QLocale::system().formattedDataSize(QFileInfo(output).size());
  // The tooltip holds the longer sentence, starting with "Compiled" and naming the full output
  // path.
  QVERIFY2(Find<QLabel>(window, "lblStatus")->toolTip().startsWith("Compiled 4 files ("),
           qPrintable(Find<QLabel>(window, "lblStatus")->toolTip()));
  QVERIFY(Find<QLabel>(window, "lblStatus")->toolTip().contains(" into " + output + ": " + size + ", "));
  QCOMPARE(Items(window), sources + QStringList{folderInList});
  QCOMPARE(Output(window).FileName(), output);
  QVERIFY(QFileInfo(output).isExecutable());
  QCOMPARE(FFolder->WorkFiles(), QStringList{});

  QProcess installer;
  // The installer's own --test must succeed before it is extracted.
  installer.start(output, {"--test"});
  QVERIFY(installer.waitForFinished(-1));
  QCOMPARE(installer.exitCode(), 0);

  const QString target = FFolder->Path("extracted");
  // Extracted quietly into a target folder; without saved paths every file lands directly in it.
  installer.start(output, {"--quiet", "--target", target});
  QVERIFY(installer.waitForFinished(-1));
  QCOMPARE(installer.exitCode(), 0);
  QStringList extracted = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  QStringList expected = {"LICENSE", "big.bin", "my notes.txt", "readme.txt"};
  // Sorted, so the expected order is case-sensitive, capitals first, as written.
  extracted.sort();
  QCOMPARE(extracted, expected);
  for (const QString& source : sources)
    QCOMPARE(ReadFile(target + "/" + QFileInfo(source).fileName()), ReadFile(source));

  // The compilation saved its project beside the installer, under the installer's base name.
  const TProject project = LoadProject(ToPath(FFolder->Path("out dir/setup.Mirvoproj")));
  QCOMPARE(FromPath(project.Output), output);
  QCOMPARE(window.Files(), project.Files);
}

void TfrmMainTest::CompileListsTheFilesItCouldNotAdd() {
  const QString present = FFolder->Write("present.txt", "here");
  const QString missing = FFolder->Path("missing.txt");
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  SetItems(window, {missing, present});
  Output(window).SetFileName(output);
  QVERIFY(Compile(window));

  QCOMPARE(FScript->Messages.size(), size_t(1));
  const TDialogScript::TMessage& warning = FScript->Messages.front();
  QCOMPARE(warning.Icon, QMessageBox::Warning);
  QCOMPARE(warning.Title, "Mirvo Install Maker");
  QVERIFY2(warning.Text.contains("Unable to open file (" + missing + ")"), qPrintable(warning.Text));
  // The warning names only the file that failed, not the one that went in.
  QVERIFY(!warning.Text.contains(present));
  QVERIFY(QFileInfo(output).isExecutable());
  QCOMPARE(FFolder->WorkFiles(), QStringList{});
}

void TfrmMainTest::ProgressDialogComesAndGoesWithTheCompilation() {
  const QString big = FFolder->Write("big.bin", RandomBytes(400000, 3));
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  // A delay of zero shows the progress dialog at once, so the watcher sees it.
  window.SetProgressDelay(0);
  SetItems(window, {big});
  Output(window).SetFileName(FFolder->Path("setup.exe"));
  TProgressWatcher watcher;
  QVERIFY(Compile(window));

  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  QCOMPARE(watcher.Shown.size(), size_t(1));
  // Not modal: the platform drops a close request to a window that a modal one blocks, and the
  // window's close box must cancel the compilation and close (the window disables its controls).
  QCOMPARE(watcher.Shown.front().Modality, Qt::NonModal);
  QVERIFY(!watcher.Shown.front().WindowBlocked);
  QVERIFY(watcher.Shown.front().HasCancel);
  // The dialog is gone as a child once the compilation has ended.
  QVERIFY(window.findChildren<TCompileProgress*>().isEmpty());
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TfrmMainTest::NoDialogOutlivesTheCompilation() {
  // A compilation whose warning stays open: nothing may appear above it, however long it is up
  // (a progress dialog's own show timer once brought up an empty modal dialog after 4 s).
  const QString present = FFolder->Write("present.txt", "here");
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  SetItems(window, {FFolder->Path("missing.txt"), present});
  Output(window).SetFileName(FFolder->Path("setup.exe"));
  QStringList modalWhileOpen;
  // The hook records the message as the script does, then stays inside it for 4500 ms, longer than
  // the 4 s named above, before listing every other visible top-level widget.
  TDialogs::MessageHook = [&](QMessageBox::Icon icon, const QString& title, const QString& text) {
    FScript->Messages.push_back({icon, title, text});
    QTest::qWait(4500);
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget != &window) modalWhileOpen.append(widget->metaObject()->className());
  };
  QVERIFY(Compile(window));
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Warning);
  QCOMPARE(modalWhileOpen, QStringList{});
  // Equal counts mean that every dialog still a child of the window is a file dialog.
  QVERIFY(window.findChildren<QDialog*>().size() == window.findChildren<QFileDialog*>().size());
}

void TfrmMainTest::CancelStopsTheCompilation_data() {
  QTest::addColumn<QString>("how");
  for (const char* how :
       {"Cancel button", "Escape", "dialog's close box", "window's close box", "termination signal"})
    QTest::newRow(how) << how;
}

void TfrmMainTest::CancelStopsTheCompilation() {
  QFETCH(QString, how);
  QStringList items;
  // 48 files of 512 KiB random bytes, so the compilation is still running when the cancel comes.
  for (int i = 0; i < 48; ++i) items.append(FFolder->Write(QString("src/part%1.bin").arg(i), RandomBytes(512 * 1024, i)));
  const QString output = FFolder->Path("setup.exe");
  const QByteArray older = "an older installer";
  // An older installer under the output name proves that a cancelled compilation leaves it intact.
  FFolder->Write("setup.exe", older);
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  window.SetProgressDelay(0);
  SetItems(window, items);
  Output(window).SetFileName(output);

  // The user stops the compilation as soon as its dialog is up.
  TProgressWatcher watcher;
  watcher.OnShown = [&](TCompileProgress& dialog) {
    // A zero timer runs the action after the Show event has been handled; with the dialog as
    // context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&window, &dialog, how] {
      if (how == "Cancel button") QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
      else if (how == "Escape") QTest::keyClick(&dialog, Qt::Key_Escape);
      else if (how == "dialog's close box") dialog.close();
      else if (how == "window's close box") window.close();
      else window.StopForTermination();
    });
  };
  QVERIFY(Compile(window));

  QCOMPARE(watcher.Shown.size(), size_t(1));
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  QCOMPARE(window.StatusText(), "Cancelled: nothing was written");
  // No installer, no project, no partial file and no work file; the older installer is intact.
  QCOMPARE(ReadFile(output), older);
  // Only the older installer, the sources, the test's own stub and tmp are left; tmp is in such
  // listings even when nothing is compiled, as in the failed-compilation test.
  QCOMPARE(QDir(FFolder->Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{"setup.exe", "src", "stub.exe", "tmp"}));
  QCOMPARE(FFolder->WorkFiles(), QStringList{});
  QVERIFY(window.findChildren<TCompileProgress*>().isEmpty());
  // Closing the window asked for the end of the program too: it closes once the work is undone.
  // After a termination signal the program ends (its main does that) and shows nothing more.
  const bool closing = how == "window's close box";
  QCOMPARE(window.isVisible(), !closing);
  if (!closing && how != "termination signal") {
    // The window is whole again: the next compilation runs to its end.
    watcher.OnShown = nullptr;
    // A single file keeps the second compilation short.
    SetItems(window, {items.first()});
    QVERIFY(Compile(window));
    QCOMPARE(FScript->MessageTexts().join("\n"), QString());
    QVERIFY2(SaysCompiled(window.StatusText(), 1, output), qPrintable(window.StatusText()));
    QVERIFY(ReadFile(output) != older);
  }
}

void TfrmMainTest::NothingChangesTheProjectWhileCompiling() {
  QStringList items;
  for (int i = 0; i < 8; ++i) items.append(FFolder->Write(QString("part%1.bin").arg(i), RandomBytes(256 * 1024, i)));
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  // A delay of 60 s keeps the progress dialog away during the action, so the window's own controls
  // are what get tested.
  window.SetProgressDelay(60000);
  SetItems(window, items);
  Output(window).SetFileName(FFolder->Path("setup.exe"));
  QVERIFY(CompileBy(window, [&] {
    QTest::mouseClick(Find<QPushButton>(window, "Button1"), Qt::LeftButton);
    // The click returned with the compilation running on its worker.
    QVERIFY(window.Compiling());
    for (const char* name : {"ListBox1", "Button1", "Button2", "feOutput"})
      QVERIFY2(!Find<QWidget>(window, name)->isEnabled(), name);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(items.first())});
    QDragEnterEvent enter(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // The enter is refused while compiling; the drop is sent anyway and must add nothing, and the
    // click on the disabled Compile button does nothing, since QAbstractButton::click ignores a
    // disabled button.
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    Find<QPushButton>(window, "Button1")->click();
  }));
  QCOMPARE(Items(window), items);
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  for (const char* name : {"ListBox1", "Button1", "Button2", "feOutput"})
    QVERIFY2(Find<QWidget>(window, name)->isEnabled(), name);
}

void TfrmMainTest::MessagesArePlainTextWithLongPathsElided() {
  // The path ends in a name that looks like markup, so the box's plain text format matters.
  const QString longPath = "/" + QString("a-rather-long-folder-name/").repeated(12) + "a<b>.exe";
  const QString text = "Cannot create file " + longPath + ": Permission denied";
  const std::unique_ptr<QMessageBox> box = TDialogs::MakeMessageBox(nullptr, QMessageBox::Critical, text);
  QCOMPARE(box->textFormat(), Qt::PlainText);
  QCOMPARE(box->windowTitle(), "Mirvo Install Maker");
  // The long path is cut in its middle: its start, its file name and the reason stay.
  QVERIFY(box->text() != text);
  QVERIFY2(box->text().startsWith("Cannot create file /a-rather"), qPrintable(box->text()));
  QVERIFY2(box->text().endsWith("Permission denied"), qPrintable(box->text()));
  QVERIFY(box->text().contains(QChar(0x2026)));
  // The shortened text must fit within TDialogs::MaxLineWidth in the box's font.
  QVERIFY(box->fontMetrics().horizontalAdvance(box->text()) <= TDialogs::MaxLineWidth);
  // The full text stays available as the box's details.
  QCOMPARE(box->detailedText(), text);
  // Only the path is shortened: the sentence around it keeps its words.
  const QString name = "/tmp/" + QString("n").repeated(300);
  // The name is "/tmp/" and 300 letters, 305 characters in all, as the sentence states.
  const QString sentence = "Cannot save the project: the name \"" + name + "\" is 305 characters long; its line 4= holds at most 253";
  const std::unique_ptr<QMessageBox> sentenceBox = TDialogs::MakeMessageBox(nullptr, QMessageBox::Critical, sentence);
  QVERIFY2(sentenceBox->text().startsWith("Cannot save the project: the name \"/tmp/n"), qPrintable(sentenceBox->text()));
  QVERIFY2(sentenceBox->text().endsWith("n\" is 305 characters long; its line 4= holds at most 253"),
           qPrintable(sentenceBox->text()));
  QVERIFY(sentenceBox->text().contains(QChar(0x2026)));
  QCOMPARE(sentenceBox->detailedText(), sentence);
  // Short texts with markup stay as they are, with no details.
  const std::unique_ptr<QMessageBox> shortBox =
      TDialogs::MakeMessageBox(nullptr, QMessageBox::Warning, "Unable to open file (a<b>.exe)");
  QCOMPARE(shortBox->text(), "Unable to open file (a<b>.exe)");
  QCOMPARE(shortBox->textFormat(), Qt::PlainText);
  QCOMPARE(shortBox->detailedText(), QString());
  // qt_msgbox_label is the object name Qt gives the box's text label.
  const QLabel* label = shortBox->findChild<QLabel*>("qt_msgbox_label");
  QVERIFY(label);
  QCOMPARE(label->textFormat(), Qt::PlainText);
}

void TfrmMainTest::NamesNotValidInTheEncodingAreRefused() {
  const QString good = FFolder->Write("good.txt", "g");
  // The name ends in a byte that is no valid UTF-8, appended raw to the folder's path.
  const std::string badPath = ToPath(FFolder->Path()) + "/caf\xE9.txt";
  {
    // The file exists under its Latin-1 name (removed again below: QTemporaryDir cannot name it).
    std::FILE* file = std::fopen(badPath.c_str(), "wb");
    QVERIFY(file);
    std::fclose(file);
  }
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QMimeData data;
  // The folder is percent-encoded with its slashes kept and the raw byte appended percent-encoded,
  // giving a file URL whose name the system encoding cannot decode.
  data.setUrls({QUrl(QString("file://") + QString::fromLatin1(QUrl::toPercentEncoding(FromPath(ToPath(FFolder->Path())), "/")) +
                     "/caf%E9.txt"),
                QUrl::fromLocalFile(good)});
  QDragEnterEvent enter(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  // On failure, the report shows the messages and the first URL.
  QVERIFY2(drop.isAccepted(), qPrintable(FScript->MessageTexts().join("\n") + data.urls().first().toString()));
  QCOMPARE(Items(window), QStringList{good});
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Warning);
  QVERIFY2(FScript->Messages.front().Text.contains("The name " + FFolder->Path() + "/caf\\xe9.txt is not valid"),
           qPrintable(FScript->Messages.front().Text));

  // The Add dialog cannot list the name: entering its folder says so, once however often it is
  // entered, and what is chosen there is still added.
  {
    // The scripted hook is saved and put back, so FScript answers the dialogs that follow.
    const auto scripted = TDialogs::FileDialogHook;
    TDialogs::FileDialogHook = [&](QFileDialog& dialog) -> std::optional<QStringList> {
      // The folder is entered twice, yet only one message is expected.
      for (int i = 0; i < 2; ++i) emit dialog.directoryEntered(FFolder->Path());
      return QStringList{good};
    };
    Find<QAction>(window, "Add1")->trigger();
    TDialogs::FileDialogHook = scripted;
  }
  // Removed by its raw name, before the checks that could end the test.
  std::remove(badPath.c_str());
  QCOMPARE(Items(window), (QStringList{good, good}));
  QCOMPARE(FScript->Messages.size(), size_t(2));
  QCOMPARE(FScript->Messages.back().Icon, QMessageBox::Warning);
  QVERIFY2(FScript->Messages.back().Text.contains("cannot be added") &&
               FScript->Messages.back().Text.contains("The name " + FFolder->Path() + "/caf\\xe9.txt is not valid"),
           qPrintable(FScript->Messages.back().Text));
  QVERIFY2(!FScript->Messages.back().Text.contains("good.txt"), qPrintable(FScript->Messages.back().Text));

  // A project holding such a name is refused whole; the window keeps what it held.
  const std::string project = ToPath(FFolder->Path("bad.Mirvoproj"));
  TStringList files;
  files.Add(badPath);
  // SaveProject writes the name; only opening the project refuses it.
  SaveProject(ToPath(FFolder->Path("bad.exe")), files);
  FScript->Answer(QStringList{FFolder->Path("bad.Mirvoproj")});
  Find<QAction>(window, "OpenProject1")->trigger();
  QCOMPARE(Items(window), (QStringList{good, good}));
  QCOMPARE(FScript->Messages.size(), size_t(3));
  QVERIFY2(FScript->Messages.back().Text.contains("/caf\\xe9.txt is not valid in the system's encoding (UTF-8)"),
           qPrintable(FScript->Messages.back().Text));
}

void TfrmMainTest::LargeProjectLoadsInOneBatch() {
  QStringList files;
  // Folder numbers come from i / 100, so folder0 to folder999 hold 100 files each.
  for (int i = 0; i < 100000; ++i) files.append(QString("{dir}/tree/folder%1/file%2.txt").arg(i / 100).arg(i));
  const QString project = SaveProjectFile("{dir}/big.exe", files);
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
  window.LoadProject(project);
  QCOMPARE(list->count(), 100000);
  // A single rowsInserted signal means the 100000 rows arrived in one insertion.
  QCOMPARE(inserted.count(), 1);
  QCOMPARE(list->item(99999)->text(), FFolder->Expand(files.last()));
  // Deleting one entry removes that one.
  list->setFocus();
  list->setCurrentRow(50000);
  QTest::keyClick(list, Qt::Key_Delete);
  QCOMPARE(list->count(), 99999);
  // After row 50000 is deleted, that row holds the name that was at index 50001.
  QCOMPARE(list->item(50000)->text(), FFolder->Expand(files.at(50001)));
}

void TfrmMainTest::FailedCompilationShowsItsMessage_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("stub");
  QTest::addColumn<QString>("message");
  // A blank sorts before ".", so this message gains no full stop.
  QTest::newRow("empty output name") << "" << "" << "Cannot create file ";
  // The system's texts keep the operating system's reason.
  QTest::newRow("output folder missing") << "{dir}/missing/setup.exe" << ""
                                         << "Cannot create file {dir}/missing/setup.exe: No such file or directory.";
  // A path that runs through a file gives the system's "Not a directory".
  QTest::newRow("output folder is a file") << "{dir}/a.txt/setup.exe" << ""
                                           << "Cannot create file {dir}/a.txt/setup.exe: Not a directory.";
  QTest::newRow("stub missing") << "{dir}/setup.exe" << "{dir}/no stub.exe"
                                << "Cannot open file {dir}/no stub.exe (the installer stub): No such file or directory.";
}

void TfrmMainTest::FailedCompilationShowsItsMessage() {
  QFETCH(QString, output);
  QFETCH(QString, stub);
  QFETCH(QString, message);
  const QStringList items = {FFolder->Write("a.txt", "a")};
  TfrmMain window;
  window.SetStubPath(ToPath(FFolder->Expand(stub)));
  SetItems(window, items);
  Output(window).SetFileName(FFolder->Expand(output));
  QVERIFY(Compile(window));

  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Critical);
  QCOMPARE(FScript->Messages.front().Title, "Mirvo Install Maker");
  QCOMPARE(FScript->Messages.front().Text, FFolder->Expand(message));
  QCOMPARE(Items(window), items);
  QCOMPARE(Output(window).FileName(), FFolder->Expand(output));
  // No installer, no project file, no partial file and no work file is left.
  QCOMPARE(QDir(FFolder->Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{"a.txt", "tmp"}));
  QCOMPARE(FFolder->WorkFiles(), QStringList{});
}

void TfrmMainTest::ErrorBoxAppendsAFullStop_data() {
  QTest::addColumn<QString>("thrown");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "File already exists" << "File already exists.";
  QTest::newRow("blank") << "Cannot create file " << "Cannot create file ";
  QTest::newRow("digit") << "Error 5" << "Error 5.";
  // A question mark still gains a full stop, while "!", ")", ".", a trailing blank or an empty
  // text gain none.
  QTest::newRow("question mark") << "Why?" << "Why?.";
  QTest::newRow("full stop") << "Done." << "Done.";
  QTest::newRow("closing parenthesis") << "Unable to open file (a)" << "Unable to open file (a)";
  QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
  QTest::newRow("empty") << "" << "";
}

void TfrmMainTest::ErrorBoxAppendsAFullStop() {
  QFETCH(QString, thrown);
  QFETCH(QString, shown);
  bool ranOn = false;
  // RunGuarded shows the exception in a box; the second call proves it then runs a function
  // normally and shows nothing for it.
  RunGuarded(nullptr, [&] { throw Exception(ToPath(thrown)); });
  RunGuarded(nullptr, [&] { ranOn = true; });
  QVERIFY(ranOn);
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Critical);
  QCOMPARE(FScript->Messages.front().Text, shown);
}

void TfrmMainTest::StartUpLoadsTheFirstArgument_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QString>("message");
  QTest::newRow("no arguments") << QStringList{} << "" << QStringList{} << "";
  QTest::newRow("a project") << QStringList{"{dir}/saved.Mirvoproj"} << "{dir}/setup.exe"
                             << QStringList{"{dir}/x", "{dir}/y"} << "";
  QTest::newRow("only the first of two") << QStringList{"{dir}/saved.Mirvoproj", "{dir}/other.Mirvoproj"}
                                         << "{dir}/setup.exe" << QStringList{"{dir}/x", "{dir}/y"} << "";
  // A first argument naming no file opens an empty window without a message.
  QTest::newRow("no such file") << QStringList{"{dir}/none.Mirvoproj"} << "" << QStringList{} << "";
  QTest::newRow("refused output name") << QStringList{"{dir}/refused.Mirvoproj"} << "" << QStringList{}
                                       << "Invalid file name - {dir}/out[1].exe.";
  QTest::newRow("random bytes") << QStringList{"{dir}/random.Mirvoproj"} << "" << QStringList{}
                                << "Cannot open the project {dir}/random.Mirvoproj: it holds neither a [Setup] nor a "
                                   "[Files] section.";
}

void TfrmMainTest::StartUpLoadsTheFirstArgument() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, output);
  QFETCH(QStringList, items);
  QFETCH(QString, message);
  SaveProjectFile("{dir}/setup.exe", {"{dir}/x", "{dir}/y"});
  QVERIFY(QFile::rename(FFolder->Path("setup.Mirvoproj"), FFolder->Path("saved.Mirvoproj")));
  SaveProjectFile("{dir}/other.exe", {"{dir}/z"});
  FFolder->Write("out[1].exe", "installer");
  SaveProjectFile("{dir}/out[1].exe", {"{dir}/z"}, WindowsProject());
  QVERIFY(QFile::rename(FFolder->Path("out[1].Mirvoproj"), FFolder->Path("refused.Mirvoproj")));
  FFolder->Write("random.Mirvoproj", RandomBytes(4096, 41));

  // The constructor takes the arguments, and its messages come before the window is shown.
  TfrmMain window(FFolder->Expand(arguments));
  QCOMPARE(FScript->MessageTexts(), message.isEmpty() ? QStringList{} : QStringList{FFolder->Expand(message)});
  QVERIFY(ShowActive(window));
  QCOMPARE(Output(window).FileName(), FFolder->Expand(output));
  QCOMPARE(Items(window), FFolder->Expand(items));
}

void TfrmMainTest::InstallerSettingsAreEditedAndKept() {
  const QString license = FFolder->Write("LICENSE.txt", "Use it well.\n");
  TfrmMain window;
  QVERIFY(ShowActive(window));
  QAction* item = Find<QAction>(window, "InstallerSettings1");

  // The user fills every field, choosing the license with the browse button, and confirms.
  QStringList shownTitles;
  TDialogs::DialogHook = [&](QDialog& dialog) {
    shownTitles.append(dialog.windowTitle());
    // The label keeps markup-like text exactly as typed.
    dialog.findChild<QLineEdit*>("edLabel")->setText("My <App> 1.0");
    dialog.findChild<QLineEdit*>("edRun")->setText("sh ./setup.sh --quiet");
    // The answer is queued before the browse button is clicked, so the license dialog takes it.
    FScript->Answer(QStringList{license});
    dialog.findChild<QPushButton*>("btnLicense")->click();
    dialog.findChild<QCheckBox*>("cbTemp")->setChecked(true);
    return static_cast<int>(QDialog::Accepted);
  };
  item->trigger();
  QCOMPARE(shownTitles, QStringList{"Installer settings"});
  QCOMPARE(FScript->Asked.size(), size_t(1));
  QCOMPARE(FScript->Asked.front().Name, "dlgLicense");
  TInstallerSettings expected{"My <App> 1.0", "sh ./setup.sh --quiet", ToPath(license), true, {}};
  QCOMPARE(window.Settings().Installer, expected);

  // Opened again, it shows them; cancelling keeps them whatever was typed.
  QStringList shownValues;
  TDialogs::DialogHook = [&](QDialog& dialog) {
    for (const char* name : {"edLabel", "edRun", "edLicense"}) shownValues.append(dialog.findChild<QLineEdit*>(name)->text());
    shownValues.append(dialog.findChild<QCheckBox*>("cbTemp")->isChecked() ? "temp" : "no temp");
    dialog.findChild<QLineEdit*>("edLabel")->setText("changed");
    // The license is cleared and the dialog rejected: neither that nor the changed label may be
    // kept.
    dialog.findChild<QPushButton*>("btnNoLicense")->click();
    return static_cast<int>(QDialog::Rejected);
  };
  item->trigger();
  QCOMPARE(shownValues, (QStringList{"My <App> 1.0", "sh ./setup.sh --quiet", license, "temp"}));
  QCOMPARE(window.Settings().Installer, expected);

  // "Clear Project" gives the defaults back.
  Find<QAction>(window, "ClearProject1")->trigger();
  QCOMPARE(window.Settings(), TBuildSettings{});
}

void TfrmMainTest::SignedCompilationAsksThePasswordAndKeepsOnlyTheKeysPath() {
  const QString publicKey = FFolder->Path("publisher.pub");
  const QString secretKey = FFolder->Path("publisher.key");
  MakeKeyPair(ToPath(publicKey), ToPath(secretKey), std::string("open sesame"), false);
  const QStringList sources = {FFolder->Write("src/readme.txt", "Read me first.\n")};
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  SetItems(window, sources);
  Output(window).SetFileName(output);

  // "Sign with key..." chooses the secret key in a file dialog of its own.
  TDialogs::DialogHook = [&](QDialog& dialog) {
    FScript->Answer(QStringList{secretKey});
    dialog.findChild<QPushButton*>("btnSignKey")->click();
    return static_cast<int>(QDialog::Accepted);
  };
  Find<QAction>(window, "InstallerSettings1")->trigger();
  QCOMPARE(FScript->Asked.size(), size_t(1));
  QCOMPARE(FScript->Asked.front().Name, "dlgSignKey");
  QCOMPARE(FromPath(window.Settings().SignKey), secretKey);

  // Compiling asks the password in a password field: cancelled, nothing is compiled; a wrong one
  // fails the compilation with the key's message; the right one signs.
  QStringList asked;
  QString answer;
  TDialogs::DialogHook = [&](QDialog& dialog) {
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    // Any other dialog, or a password dialog without a password field, is rejected with 0.
    if (!input || dialog.objectName() != "dlgPassword" || input->textEchoMode() != QLineEdit::Password) return 0;
    asked.append(input->labelText());
    if (answer.isEmpty()) return static_cast<int>(QDialog::Rejected);
    input->setTextValue(answer);
    return static_cast<int>(QDialog::Accepted);
  };
  // A plain click rather than Compile: with the password dialog rejected, no compilation runs, and
  // no output may appear.
  QTest::mouseClick(Find<QPushButton>(window, "Button1"), Qt::LeftButton);
  QCOMPARE(asked, QStringList{"Password for the secret key publisher.key:"});
  QVERIFY(!QFileInfo::exists(output));

  answer = "wrong";
  QVERIFY(Compile(window));
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QVERIFY2(FScript->Messages.front().Text.contains("wrong password for the secret key"),
           qPrintable(FScript->Messages.front().Text));
  QVERIFY(!QFileInfo::exists(output));
  QVERIFY(!QFileInfo::exists(output + ".minisig"));

  answer = "open sesame";
  QVERIFY(Compile(window));
  // Still the one message from the wrong password: signing with the right one adds none.
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QProcess minisign;
  // The external verifier must accept the installer with the public key.
  minisign.start("/usr/bin/minisign", {"-V", "-q", "-p", publicKey, "-m", output});
  QVERIFY(minisign.waitForFinished(60000));
  QCOMPARE(minisign.exitCode(), 0);
  TArchiveReader reader;
  reader.Open(ToPath(output));
  // The key id in the installer's signature must be the one the decrypted secret key carries.
  QCOMPARE(QString::fromStdString(KeyIdText(VerifyInstallerSignature(reader, ReadPublicKeyFile(ToPath(publicKey))).KeyId)),
           QString::fromStdString(KeyIdText(TSecretKeyFile::Read(ToPath(secretKey)).Decrypt("open sesame").KeyId)));

  // The project keeps the key's path, never the password; opened again, the key is the project's.
  const QString project = QString::fromUtf8(ReadFile(FFolder->Path("setup.Mirvoproj")));
  // The key's path may be kept relative to the project or whole.
  QVERIFY2(project.contains("SignKey=publisher.key\r\n") || project.contains("SignKey=" + secretKey + "\r\n"),
           qPrintable(project));
  QVERIFY(!project.contains("open sesame"));
  // Loaded for a build, the key's path comes back whole.
  QCOMPARE(FromPath(LoadProjectForBuild(ToPath(FFolder->Path("setup.Mirvoproj"))).Settings.SignKey), secretKey);
}

void TfrmMainTest::WindowsInstallerItemChoosesTheStub() {
  TfrmMain window;
  QAction* item = Find<QAction>(window, "WindowsInstaller1");
  QVERIFY(item->isCheckable());
  QVERIFY(!item->isChecked());
  item->trigger();
  QVERIFY(item->isChecked());
  QCOMPARE(window.Settings().Stub, TStubKind::Windows);
  item->trigger();
  QCOMPARE(window.Settings().Stub, TStubKind::Linux);

  // A project's choice is shown by the item.
  TBuildSettings windows;
  windows.Stub = TStubKind::Windows;
  // Settings set from a project check the item; Clear Project's defaults uncheck it.
  window.SetSettings(windows);
  QVERIFY(item->isChecked());
  Find<QAction>(window, "ClearProject1")->trigger();
  QVERIFY(!item->isChecked());
}

void TfrmMainTest::AnOpenedProjectIsRebuiltWithItsSettingsAndNamesFromItsOwnFolder() {
  // Compressible, so that the level shows in the entries.
  FFolder->Write("proj/tree/sub/b.txt", QByteArray(4000, 'b'));
  FFolder->Write("proj/tree/a.txt", QByteArray(4000, 'a'));
  const QString project = FFolder->Write(
      "proj/app.Mirvoproj", "[Setup]\r\nOutput=app.exe\r\nSavePaths=1\r\nRecursePaths=1\r\nCompressionLevel=fastest\r\n"
                            "\r\n[Files]\r\nCount=1\r\n1=tree\r\n\r\n");
  const QByteArray saved = ReadFile(project);
  TfrmMain window;
  UseOwnStub(window);
  window.LoadProject(project);
  QCOMPARE(Output(window).FileName(), FFolder->Path("proj/app.exe"));
  QCOMPARE(Items(window), QStringList{FFolder->Path("proj/tree")});
  QVERIFY(Compile(window));
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());

  TArchiveReader reader;
  reader.Open(ToPath(FFolder->Path("proj/app.exe")));
  QStringList stored;
  for (const auto& entry : reader.Entries()) {
    // Tree entries are skipped; every file entry must be packed at the project's fastest level.
    if (IsTreeEntry(entry)) continue;
    stored.append(FromPath(entry.FilePath + entry.FileName));
    QCOMPARE(int(entry.Level), int(fcFastest));
  }
  QCOMPARE(stored, (QStringList{"tree/sub/b.txt", "tree/a.txt"}));
  // The project file is byte for byte what it was before the compilation.
  QCOMPARE(ReadFile(project), saved);
}

void TfrmMainTest::ReturnNeverClosesTheWindow_data() {
  QTest::addColumn<QString>("how");
  for (const char* how : {"after a compile", "after a cancel", "twice at once"}) QTest::newRow(how) << how;
}

void TfrmMainTest::ReturnNeverClosesTheWindow() {
  QFETCH(QString, how);
  QStringList items;
  // Enough bytes that the compile is still running when the cancel comes: noise is stored as it
  // is once samples find it incompressible, which takes little more than reading it.
  for (int i = 0; i < 24; ++i) items.append(FFolder->Write(QString("src/part%1.bin").arg(i), RandomBytes(1024 * 1024, i)));
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  // Only the cancel row shows the progress dialog at once; the others keep it away.
  window.SetProgressDelay(how == "after a cancel" ? 0 : 60000);
  SetItems(window, items);
  Output(window).SetFileName(output);
  QPushButton* compile = Find<QPushButton>(window, "Button1");
  compile->setFocus();
  TProgressWatcher watcher;
  if (how == "after a cancel")
    watcher.OnShown = [](TCompileProgress& dialog) {
      // Escape in the progress dialog cancels the compilation.
      QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    };
  // Real keys, through the window as the platform delivers them to the focused control.
  QVERIFY(CompileBy(window, [&] {
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QVERIFY(window.Compiling());
    // Compile is disabled meanwhile and its focus has passed on; Return must not close.
    if (how == "twice at once") QTest::keyClick(window.windowHandle(), Qt::Key_Return);
  }));
  QVERIFY(window.isVisible());
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  if (how == "after a cancel") QCOMPARE(window.StatusText(), QString("Cancelled: nothing was written"));
  else QVERIFY2(SaysCompiled(window.StatusText(), 24, output), qPrintable(window.StatusText()));
  // The focus is back on Compile: Return compiles again, and the window stays. (The progress
  // dialog was the active window; a window manager activates the window again when it goes.)
  QCOMPARE(window.focusWidget(), compile);
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QCOMPARE(QApplication::focusWidget(), compile);
  watcher.OnShown = nullptr;
  SetItems(window, {items.first()});
  QVERIFY(CompileBy(window, [&] { QTest::keyClick(window.windowHandle(), Qt::Key_Return); }));
  QVERIFY(window.isVisible());
  // The text after the last colon is " setup.exe", the name of the installer just written.
  QCOMPARE(window.StatusText().section(':', -1), " setup.exe");
}

void TfrmMainTest::ProjectThatCannotBeSavedIsSaidPlainly_data() {
  QTest::addColumn<QString>("entry");
  QTest::addColumn<bool>("projectIsFolder");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("status");
  // Found before anything is compressed: nothing is written, and the line is named.
  QTest::newRow("an entry too long for its line")
      << "{dir}/" + QString(260, 'n') << false
      << "Cannot save the project: the name \"{dir}/" + QString(260, 'n') + "\" is {length} characters long; its "
         "line 2= holds at most 253."
      << "Failed: nothing was written";
  // Found only when it is written: the installer is there, and the user is told the project is not.
  QTest::newRow("a project file that cannot be written")
      << "" << true
      << "The installer {dir}/setup.exe was written, but its project {dir}/setup.Mirvoproj was not saved, so the "
         "two no longer match: Cannot create file {dir}/setup.Mirvoproj"
      << "setup.exe written; its project was not saved";
}

void TfrmMainTest::ProjectThatCannotBeSavedIsSaidPlainly() {
  QFETCH(QString, entry);
  QFETCH(bool, projectIsFolder);
  QFETCH(QString, message);
  QFETCH(QString, status);
  const QString output = FFolder->Path("setup.exe");
  const QByteArray older = "an older installer";
  FFolder->Write("setup.exe", older);
  // A folder where the project file would go makes its saving fail after the installer is written.
  if (projectIsFolder) FFolder->MakeFolder("setup.Mirvoproj");
  QStringList items = {FFolder->Write("a.txt", "a")};
  if (!entry.isEmpty()) items.append(FFolder->Expand(entry));
  TfrmMain window;
  UseOwnStub(window);
  SetItems(window, items);
  Output(window).SetFileName(output);
  QVERIFY(Compile(window));

  // For the long entry the length is the folder's path plus 1 plus 260; for the empty entry no
  // {length} occurs.
  message = FFolder->Expand(message).replace("{length}", QString::number(FFolder->Expand(entry).size()));
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QVERIFY2(FScript->Messages.front().Text.startsWith(message), qPrintable(FScript->Messages.front().Text));
  QCOMPARE(window.StatusText(), status);
  // With the long entry nothing is written and the older installer stays; with the folder the
  // installer was replaced.
  QCOMPARE(ReadFile(output) == older, !projectIsFolder);
  QCOMPARE(FFolder->WorkFiles(), QStringList{});
}

void TfrmMainTest::StatusLineShortensOnlyTheName() {
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  const QLabel* status = Find<QLabel>(window, "lblStatus");
  // A name far too long for the line: the sentence stays, the name is cut in its middle.
  const QString name = QString("a-very-long-installer-name-").repeated(4) + "end.exe";
  const QString output = FFolder->Path(name);
  SetItems(window, {FFolder->Write("a.txt", "a")});
  Output(window).SetFileName(output);
  QVERIFY(Compile(window));
  const QString size = QLocale::system().formattedDataSize(QFileInfo(output).size());
  QVERIFY2(SaysCompiled(window.StatusText(), 1, output), qPrintable(window.StatusText()));
  // The sentence is the status up to its first ": ", with that separator.
  const QString sentence = window.StatusText().section(": ", 0, 0) + ": ";
  QVERIFY2(window.ShownStatus().startsWith(sentence), qPrintable(window.ShownStatus()));
  // What is left of the name is its start and its end, around the ellipsis.
  const QString shownName = window.ShownStatus().mid(sentence.size());
  // The shortened name keeps its first letter and the last letter of "end.exe".
  QVERIFY2(shownName.startsWith('a') && shownName.endsWith('e'), qPrintable(shownName));
  QVERIFY(window.ShownStatus().contains(QChar(0x2026)));
  QVERIFY(status->fontMetrics().horizontalAdvance(window.ShownStatus()) <= status->contentsRect().width());
  const QString details = ShownToolTip(status->toolTip());
  // formattedDataSize(1) is the size of a.txt, one byte.
  QVERIFY2(details.startsWith("Compiled 1 file (" + QLocale::system().formattedDataSize(1) + ") into " + output + ": " + size + ", "), qPrintable(details));
  QVERIFY2(details.endsWith(" s."), qPrintable(details));

  // An unsigned compilation removes the signature of the installer it replaces, and says so.
  const QString signature = FFolder->Write(name + ".minisig", "untrusted comment: of the older installer\n");
  QVERIFY(Compile(window));
  QVERIFY(!QFileInfo::exists(signature));
  QVERIFY2(ShownToolTip(status->toolTip()).endsWith("\nRemoved " + signature + ", which signed the installer this replaced."),
           qPrintable(ShownToolTip(status->toolTip())));

  // The sentence of a cancelled compilation fits whole. (Bytes enough that the compile is still
  // running when the cancel comes.)
  QStringList items;
  for (int i = 0; i < 24; ++i) items.append(FFolder->Write(QString("src/part%1.bin").arg(i), RandomBytes(1024 * 1024, i)));
  SetItems(window, items);
  window.SetProgressDelay(0);
  TProgressWatcher watcher;
  // reject() from a zero timer cancels the compilation as soon as its dialog is up.
  watcher.OnShown = [](TCompileProgress& dialog) { QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); }); };
  QVERIFY(Compile(window));
  QCOMPARE(window.ShownStatus(), "Cancelled: nothing was written");
  QVERIFY(status->fontMetrics().horizontalAdvance(window.ShownStatus()) <= status->contentsRect().width());
  // The label shows the sentence whole: not elided.
  QCOMPARE(status->text(), window.ShownStatus());
}

void TfrmMainTest::TooltipsArePlainText() {
  // A license whose file name looks like markup, so its tooltips must come out as plain text.
  const QString license = FFolder->Write("<b>bold</b>.txt", "Use it well.\n");
  TfrmMain window;
  QStringList tips;
  TDialogs::DialogHook = [&](QDialog& dialog) {
    FScript->Answer(QStringList{license});
    dialog.findChild<QPushButton*>("btnLicense")->click();
    tips.append(dialog.findChild<QLineEdit*>("edLicense")->toolTip());
    return static_cast<int>(QDialog::Accepted);
  };
  Find<QAction>(window, "InstallerSettings1")->trigger();
  QCOMPARE(tips.size(), 1);
  QCOMPARE(ShownToolTip(tips.front()), license);

  QWidget parent;
  TCompileProgress dialog(&parent);
  dialog.Report({1, 2, 10, 20, ToPath(license)});
  QCOMPARE(ShownToolTip(dialog.findChild<QLabel*>("CurrentFile")->toolTip()), license);
  // Tips without markup are left as they are.
  QCOMPARE(PlainToolTip("/a/b.txt"), "/a/b.txt");
}

void TfrmMainTest::EveryLabelHasItsAccelerator() {
  QList<QChar> keys;
  QStringList wrong;
  TfrmMain window;
  QVERIFY(ShowActive(window));
  TDialogs::DialogHook = [&](QDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) wrong.append("the dialog never became active");
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      const QString text = label->text();
      // Only the first "&" of a label counts; labels without one or hidden ones are skipped.
      const qsizetype at = text.indexOf('&');
      if (at < 0 || !label->isVisible()) continue;
      // A label with an accelerator has a buddy; without one Qt would show the "&" itself.
      keys.append(text.at(at + 1).toLower());
      // The key is Key_A plus the letter's offset from 'a': "L&icense file:" gives 'i', Key_A + 8,
      // Key_I.
      QTest::keyClick(dialog.windowHandle(), Qt::Key(Qt::Key_A + (text.at(at + 1).toLower().unicode() - 'a')),
                      Qt::AltModifier);
      // A label whose key does not focus its buddy is recorded with where the focus went.
      if (!label->buddy() || QApplication::focusWidget() != label->buddy())
        wrong.append(text + " -> " + (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none"));
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
      // The file dialogs it owns are windows of their own, with their own keys.
      if (button->window() != &dialog) continue;
      const qsizetype at = button->text().indexOf('&');
      if (at >= 0) keys.append(button->text().at(at + 1).toLower());
    }
    return static_cast<int>(QDialog::Rejected);
  };
  Find<QAction>(window, "InstallerSettings1")->trigger();
  QCOMPARE(wrong.join(", "), QString());
  QVERIFY(keys.contains('i'));  // "L&icense file:"
  QVERIFY(keys.contains('l'));  // "&Label:"
  // Each accelerator letter may be used once among the dialog's labels and buttons.
  for (const QChar key : keys) QVERIFY2(keys.count(key) == 1, qPrintable(QString("Alt+") + key + " is taken twice"));

  // The progress dialog's Cancel answers Alt+C.
  QWidget parent;
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_C}) {
    // A new dialog for each key, since Alt+C cancels the one it is sent to.
    TCompileProgress dialog(&parent);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy cancelled(&dialog, &TCompileProgress::Cancelled);
    // Alt+C cancels; Return does not.
    QTest::keyClick(dialog.windowHandle(), key, key == Qt::Key_C ? Qt::AltModifier : Qt::NoModifier);
    // A button's accelerator clicks it the way Qt animates the click, a moment later.
    if (key == Qt::Key_C) QTRY_COMPARE(cancelled.count(), 1);
    else QCOMPARE(cancelled.count(), 0);
  }
}

void TfrmMainTest::ShiftF10OpensThePopup() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  SetItems(window, {"a", "b"});
  QListWidget* list = Find<QListWidget>(window, "ListBox1");
  list->setFocus();
  list->setCurrentRow(1);
  QMenu* menu = Find<QMenu>(window, "PopupMenu1");
  QVERIFY(!menu->isVisible());
  // Shift+F10 goes through the window handle, as the platform delivers it.
  QTest::keyClick(window.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
  QVERIFY(menu->isVisible());
  // It opens at the current entry.
  QVERIFY(list->viewport()->rect().contains(list->viewport()->mapFromGlobal(menu->pos())));
  menu->close();
}

void TfrmMainTest::LeftOutFilesAreGroupedWithTheirReasons() {
  const QString present = FFolder->Write("present.txt", "here");
  const QString missingA = FFolder->Path("missing-a.txt"), missingB = FFolder->Path("missing-b.txt");
  const QString loop = FFolder->Path("loop");
  // Two links pointing at each other, so opening either fails with the system's reason for a loop
  // of symbolic links.
  QVERIFY(QFile::link(FFolder->Path("loop2"), loop));
  QVERIFY(QFile::link(loop, FFolder->Path("loop2")));
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  // A name listed twice goes in twice: no warning for it.
  SetItems(window, {missingA, present, loop, present, missingB});
  Output(window).SetFileName(output);
  QVERIFY(Compile(window));
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Warning);
  // Names that failed for the same reason share one heading with the names indented; the loop has
  // its own reason, and the file listed twice brings no warning.
  QCOMPARE(FScript->Messages.front().Text,
           "The installer was written, but not every file went in as listed:\n"
           "Unable to open 2 files: No such file or directory\n    " + missingA + "\n    " + missingB +
               "\nUnable to open file (" + loop + "): Too many levels of symbolic links");

  // When no file went in, the reasons are the message, and nothing is written.
  FScript->Messages.clear();
  // The installer is removed first, so its absence afterwards proves it was not written.
  QVERIFY(QFile::remove(output));
  SetItems(window, {missingA});
  QVERIFY(Compile(window));
  QCOMPARE(FScript->MessageTexts(),
           QStringList{"No file of the list went into " + output + ", so it was not written.\n"
                       "Unable to open file (" + missingA + "): No such file or directory"});
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Critical);
  QVERIFY(!QFileInfo::exists(output));
}

void TfrmMainTest::ADragReadsItsNamesOnce() {
  TfrmMain window;
  QVERIFY(ShowActive(window));
  const QString a = FFolder->Write("a.txt", "a");
  TCountingMimeData data;
  QList<QUrl> urls;
  // A thousand names for the same file, so repeated reads would show.
  for (int i = 0; i < 1000; ++i) urls.append(QUrl::fromLocalFile(a));
  data.setUrls(urls);
  const QPoint point = window.rect().center();
  QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QVERIFY(enter.isAccepted());
  // The enter must read the names at least once; the fifty moves that follow must not read them
  // again.
  const int readsOnEnter = data.Reads;
  QVERIFY(readsOnEnter >= 1);
  for (int i = 0; i < 50; ++i) {
    // Each move lands at a slightly different point, as the mouse would move.
    QDragMoveEvent move(point + QPoint(i % 5, 0), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QVERIFY(move.isAccepted());
  }
  QCOMPARE(data.Reads, readsOnEnter);
  QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  QVERIFY(drop.isAccepted());
  QCOMPARE(Items(window).size(), 1000);
}

void TfrmMainTest::SettingsDialogSetsHowFilesArePacked_data() {
  QTest::addColumn<int>("level");
  QTest::addColumn<bool>("recurse");
  QTest::addColumn<bool>("savePaths");
  QTest::addColumn<QByteArray>("keys");
  // The defaults write no key at all: the project has the window's plain layout.
  QTest::newRow("defaults") << int(fcMaximum) << false << false << QByteArray();
  QTest::newRow("stored") << int(fcNone) << false << false << QByteArray("CompressionLevel=none\r\n");
  QTest::newRow("folders as trees with their paths")
      << int(fcDefault) << true << true << QByteArray("SavePaths=1\r\nRecursePaths=1\r\nCompressionLevel=default\r\n");
  QTest::newRow("fastest, paths only") << int(fcFastest) << false << true
                                       << QByteArray("SavePaths=1\r\nCompressionLevel=fastest\r\n");
}

void TfrmMainTest::SettingsDialogSetsHowFilesArePacked() {
  QFETCH(int, level);
  QFETCH(bool, recurse);
  QFETCH(bool, savePaths);
  QFETCH(QByteArray, keys);
  FFolder->Write("tree/sub/b.txt", QByteArray(4000, 'b'));
  const QString file = FFolder->Write("a.txt", QByteArray(4000, 'a'));
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  TDialogs::DialogHook = [&](QDialog& dialog) {
    // The combo's index is taken as the level's value, which the rows rely on.
    dialog.findChild<QComboBox*>("cbLevel")->setCurrentIndex(level);
    dialog.findChild<QCheckBox*>("cbRecurse")->setChecked(recurse);
    dialog.findChild<QCheckBox*>("cbSavePaths")->setChecked(savePaths);
    return static_cast<int>(QDialog::Accepted);
  };
  Find<QAction>(window, "InstallerSettings1")->trigger();
  QCOMPARE(int(window.Settings().Level), level);
  QCOMPARE(window.Settings().RecursePaths, recurse);
  QCOMPARE(window.Settings().SavePaths, savePaths);
  const QString tree = FFolder->Path("tree");
  SetItems(window, {file, tree});
  Output(window).SetFileName(output);
  QVERIFY(Compile(window));
  // As mirvo writes them: the optional keys after Output, each only when not the default.
  QCOMPARE(ReadFile(FFolder->Path("setup.Mirvoproj")),
           "[Setup]\r\nOutput=" + output.toUtf8() + "\r\n" + keys + "\r\n[Files]\r\nCount=2\r\n1=" + file.toUtf8() +
               "\r\n2=" + tree.toUtf8() + "\r\n\r\n");
  // Only the recurse rows open the archive to check its entries.
  if (!recurse) return;
  TArchiveReader reader;
  reader.Open(ToPath(output));
  QStringList stored;
  for (const auto& entry : reader.Entries()) {
    if (IsTreeEntry(entry)) continue;
    stored.append(FromPath(entry.FilePath + entry.FileName));
    QCOMPARE(int(entry.Level), level);
  }
  QCOMPARE(stored, (QStringList{"a.txt", "tree/sub/b.txt"}));
}

// The box records every file's SHA-256 in the installer, and the project keeps it as Sha256=1;
// cleared again, the installer records none and the key goes.
void TfrmMainTest::SettingsDialogRecordsTheFilesSha256OnRequest() {
  const QString file = FFolder->Write("a.txt", QByteArray(4000, 'a'));
  const QString output = FFolder->Path("setup.exe");
  TfrmMain window;
  UseOwnStub(window);
  SetItems(window, {file});
  Output(window).SetFileName(output);
  // The same window is set, compiled, then cleared and compiled again, so the second installer and
  // project replace the first.
  for (const bool digests : {true, false}) {
    TDialogs::DialogHook = [&](QDialog& dialog) {
      dialog.findChild<QCheckBox*>("cbSha256")->setChecked(digests);
      return static_cast<int>(QDialog::Accepted);
    };
    Find<QAction>(window, "InstallerSettings1")->trigger();
    QCOMPARE(window.Settings().StoreSha256, digests);
    QVERIFY(Compile(window));
    QCOMPARE(ReadFile(FFolder->Path("setup.Mirvoproj")).contains("\r\nSha256=1\r\n"), digests);
    TArchiveReader reader;
    reader.Open(ToPath(output));
    const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
    QVERIFY(tree);
    // One file in the list: one digest, or none once cleared.
    QCOMPARE(tree->Digests.size(), size_t{digests ? 1u : 0u});
  }
}

void TfrmMainTest::ProgramAnswersItsCommandLine_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("output");
  // Without a display: answered before the window's application is made.
  QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << "--help-all";
  QTest::newRow("--help") << QStringList{"--help"} << 0 << "[PROJECT]";
  QTest::newRow("--version") << QStringList{"--version"} << 0 << "mirvo-install-maker";
  QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
  // The -platform option and its value are passed over, and the unknown option still ends the
  // program with status 2.
  QTest::newRow("unknown option after a Qt option") << QStringList{"-platform", "xcb", "--bogus", "a.Mirvoproj"} << 2
                                                    << "Unknown option 'bogus'";
}

void TfrmMainTest::ProgramAnswersItsCommandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(int, status);
  QFETCH(QString, output);
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Without a display and with xcb forced, a window could not start, so the answers must come
  // before it.
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  program.setProcessEnvironment(environment);
  program.start(ProgramPath(), arguments);
  QVERIFY(program.waitForFinished(60000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), status);
  const QString said = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
  QVERIFY2(said.contains(output), qPrintable(said));
}

void TfrmMainTest::SignalEndsTheStartUpMessage() {
  // The first project's output name is refused, so a message box is up while the window is made;
  // the second project is ignored, and said so first.
  FFolder->Write("out[1].exe", "installer");
  SaveProjectFile("{dir}/out[1].exe", {"{dir}/z"}, WindowsProject());
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the program show its message box without a display.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.setReadChannel(QProcess::StandardError);
  program.start(ProgramPath(), {FFolder->Path("out[1].Mirvoproj"), FFolder->Path("other.Mirvoproj")});
  QVERIFY(program.waitForStarted());
  QString said;
  while (!said.contains('\n') && program.waitForReadyRead(60000)) said += QString::fromLocal8Bit(program.readAllStandardError());
  QCOMPARE(said, "mirvo-install-maker: only the first project is opened; ignored: " + FFolder->Path("other.Mirvoproj") + "\n");
  // Whether the box is already up or about to be, the signal ends the program.
  QTest::qWait(500);
  // Still running half a second later, with the message box up or coming.
  QCOMPARE(program.state(), QProcess::Running);
  QVERIFY(program.processId() > 0);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  QVERIFY(program.waitForFinished(60000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  // The exit is normal, with 128 plus the signal's number as its code.
  QCOMPARE(program.exitCode(), 128 + SIGTERM);
}

void TfrmMainTest::CancelOfTheWindowWaitsForTheCompilation_data() {
  QTest::addColumn<QString>("how");
  for (const char* how : {"click", "Alt+A"}) QTest::newRow(how) << how;
}

void TfrmMainTest::CancelOfTheWindowWaitsForTheCompilation() {
  // C&ancel ends the program only when no compilation runs; during one it cannot be pressed, and
  // the installer is written.
  QFETCH(QString, how);
  QStringList items;
  // 16 files of 512 KiB random bytes.
  for (int i = 0; i < 16; ++i) items.append(FFolder->Write(QString("src/part%1.bin").arg(i), RandomBytes(512 * 1024, i)));
  // A .run output, the Linux installer kind that default settings compile.
  const QString output = FFolder->Path("setup.run");
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  window.SetProgressDelay(60000);
  SetItems(window, items);
  Output(window).SetFileName(output);
  QPushButton* cancel = Find<QPushButton>(window, "Button2");
  QVERIFY(CompileBy(window, [&] {
    QTest::mouseClick(Find<QPushButton>(window, "Button1"), Qt::LeftButton);
    QVERIFY(window.Compiling());
    QVERIFY(!cancel->isEnabled());
    if (how == "click") QTest::mouseClick(cancel, Qt::LeftButton);
    else QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::AltModifier);
    QVERIFY(window.isVisible());
  }));
  QVERIFY(window.isVisible());
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
  QVERIFY2(SaysCompiled(window.StatusText(), 16, output), qPrintable(window.StatusText()));
  QVERIFY(QFileInfo(output).isExecutable());
  // Afterwards it closes the window at once, as before.
  QVERIFY(cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);
  QVERIFY(!window.isVisible());
}

void TfrmMainTest::NamesAProjectCannotKeepAreRefusedAsTheyArrive_data() {
  QTest::addColumn<QString>("how");
  for (const char* how : {"drop", "Add", "Add Folder"}) QTest::newRow(how) << how;
}

void TfrmMainTest::NamesAProjectCannotKeepAreRefusedAsTheyArrive() {
  QFETCH(QString, how);
  // Names of exactly a length: a folder path padded to it (file names are at most 255 bytes).
  auto named = [&](int length, const QString& tag) {
    const QString root = FFolder->Path() + "/";
    QString relative = tag + "/" + QString("d").repeated(100) + "/";
    const int rest = length - static_cast<int>(root.size() + relative.size());
    relative += QString("n").repeated(rest);
    const QString path = how == "Add Folder" ? FFolder->MakeFolder(relative) : FFolder->Write(relative, "x");
    // The whole path is what the window sees, so its length is what is compared.
    return QFileInfo(path).absoluteFilePath();
  };
  const QString tooLong = named(276, "a");
  const QString fits = named(253, "b");
  QCOMPARE(tooLong.size(), 276);
  QCOMPARE(fits.size(), 253);
  TfrmMain window;
  QVERIFY(ShowActive(window));
  auto arrive = [&](const QStringList& names) {
    if (how == "drop") {
      QMimeData data;
      QList<QUrl> urls;
      for (const QString& name : names) urls.append(QUrl::fromLocalFile(name));
      data.setUrls(urls);
      QDragEnterEvent enter(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&window, &enter);
      QDropEvent drop(window.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&window, &drop);
      return;
    }
    for (const QString& name : names) {
      FScript->Answer(QStringList{name});
      Find<QAction>(window, how == "Add" ? "Add1" : "AddFolder1")->trigger();
    }
  };
  // One message covers the refused name, and only the name that fits is added.
  arrive({tooLong, fits});
  QCOMPARE(FScript->MessageTexts().size(), 1);
  QCOMPARE(Items(window), QStringList{fits});
  QCOMPARE(FScript->MessageTexts(),
           QStringList{"These files were not added, since their names would not be kept as they are:\n" + tooLong +
                       " is 276 characters long; a project can keep names of at most 253."});
  QCOMPARE(FScript->Messages.front().Icon, QMessageBox::Warning);
  // The tenth line of a project keeps one character less.
  FScript->Messages.clear();
  // Nine entries, so the next name goes on the tenth line, whose limit is 252 and refuses the
  // 253-character name.
  SetItems(window, QStringList(9, FFolder->Path("x")));
  arrive({fits});
  QCOMPARE(Items(window).size(), 9);
  // The first line, the message's heading, is dropped.
  QCOMPARE(FScript->MessageTexts().join("\n").section('\n', 1),
           fits + " is 253 characters long; a project can keep names of at most 252.");
}

void TfrmMainTest::OutputNameRulesFollowTheInstallerKind() {
  // A Linux installer may be named as Linux allows; Windows' rules hold for a Windows one.
  const QStringList sources = {FFolder->Write("a.txt", "a")};
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  SetItems(window, sources);
  const QString linuxName = FFolder->Path("a|b.run");
  // A name with "|" is taken for a Linux installer and compiled.
  Output(window).SetFileName(linuxName);
  QVERIFY(Compile(window));
  QCOMPARE(FScript->MessageTexts(), QStringList{});
  QVERIFY(QFileInfo(linuxName).isExecutable());

  Find<QAction>(window, "WindowsInstaller1")->trigger();
  // The name chosen before stays shown, but a Windows installer is not compiled under it.
  QTest::mouseClick(Find<QPushButton>(window, "Button1"), Qt::LeftButton);
  QVERIFY(!window.Compiling());
  // The refusal shown in the error box gains a full stop.
  QCOMPARE(FScript->MessageTexts(), QStringList{"Invalid file name - " + linuxName + "."});
  QCOMPARE(Output(window).FileName(), linuxName);
  bool refused = false;
  try {
    // Under Windows' rules the field itself now throws for such a name.
    Output(window).SetFileName(FFolder->Path("c|d.exe"));
  } catch (const Exception& e) {
    refused = e.Message() == "Invalid file name - " + ToPath(FFolder->Path("c|d.exe"));
  }
  QVERIFY(refused);
  // Back to Linux, the same name is taken.
  Find<QAction>(window, "WindowsInstaller1")->trigger();
  Output(window).SetFileName(FFolder->Path("c|d.run"));
  QCOMPARE(Output(window).FileName(), FFolder->Path("c|d.run"));
}

void TfrmMainTest::SettingsDialogChecksWhatItKeeps_data() {
  QTest::addColumn<QString>("run");
  QTest::addColumn<QString>("target");
  QTest::addColumn<bool>("temp");
  QTest::addColumn<QString>("license");  // "" none; a name in {dir}
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("focus");
  QTest::newRow("all well") << "./a.txt --quiet" << "opt/app" << false << "LICENSE.txt" << "" << true << "" << "";
  QTest::newRow("target with temporary mode")
      << "" << "opt/app" << true << "" << "" << false
      << "The installer cannot extract both into a target folder and into a temporary folder: clear \"Target "
         "folder\" or \"Extract into a temporary folder\"."
      << "edTarget";
  QTest::newRow("a key that is not a key") << "" << "" << false << "" << "LICENSE.txt" << false
                                           << "The signing key cannot be used: " << "edSignKey";
  QTest::newRow("missing license") << "" << "" << false << "gone.txt" << "" << true
                                   << "The license file {dir}/gone.txt does not exist; the compilation needs it."
                                   << "";
  // A missing license or key is accepted, with a message that the compilation needs it.
  QTest::newRow("missing key") << "" << "" << false << "" << "gone.key" << true
                               << "The signing key {dir}/gone.key does not exist; the compilation needs it." << "";
  QTest::newRow("setup command naming no listed file")
      << "./bin/setup.sh" << "" << false << "" << "" << true
      << "The setup command runs ./bin/setup.sh, which is no file of the installer (the command runs in the folder "
         "the files are extracted into)."
      << "";
}

void TfrmMainTest::SettingsDialogChecksWhatItKeeps() {
  QFETCH(QString, run);
  QFETCH(QString, target);
  QFETCH(bool, temp);
  QFETCH(QString, license);
  QFETCH(QString, key);
  QFETCH(bool, accepted);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  FFolder->Write("LICENSE.txt", "Use it well.\n");
  TfrmMain window;
  QVERIFY(ShowActive(window));
  SetItems(window, {FFolder->Write("a.txt", "a")});
  // Files named by the project: missing ones are marked from the start.
  TBuildSettings settings;
  // The named files are set before the dialog opens, so a missing one is marked from the start.
  if (!license.isEmpty()) settings.Installer.LicenseFile = ToPath(FFolder->Path(license));
  if (!key.isEmpty()) settings.SignKey = ToPath(FFolder->Path(key));
  window.SetSettings(settings);
  bool wasAccepted = false;
  QString focused;
  QStringList marked;
  TDialogs::DialogHook = [&](QDialog& dialog) -> int {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return QDialog::Rejected;
    for (const char* name : {"edLicense", "edSignKey"})
      if (dialog.findChild<QLineEdit*>(name)->findChild<QAction*>("MissingMark")->isVisible()) marked.append(name);
    dialog.findChild<QLineEdit*>("edRun")->setText(run);
    dialog.findChild<QLineEdit*>("edTarget")->setText(target);
    dialog.findChild<QCheckBox*>("cbTemp")->setChecked(temp);
    // Ok may be refused, which keeps the dialog open; its result is read afterwards.
    dialog.findChild<QDialogButtonBox*>("Buttons")->button(QDialogButtonBox::Ok)->click();
    wasAccepted = dialog.result() == QDialog::Accepted;
    // The focused field names what the refusal points at.
    focused = dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString();
    // A refusal keeps the dialog open; the user then cancels.
    return static_cast<int>(wasAccepted ? QDialog::Accepted : QDialog::Rejected);
  };
  Find<QAction>(window, "InstallerSettings1")->trigger();
  QCOMPARE(wasAccepted, accepted);
  const QString said = FScript->MessageTexts().join("\n");
  if (message.endsWith(": ")) QVERIFY2(said.startsWith(message), qPrintable(said));
  else QCOMPARE(said, FFolder->Expand(message));
  if (!focus.isEmpty()) QCOMPARE(focused, focus);
  const bool missing = license == "gone.txt" || key == "gone.key";
  QCOMPARE(marked.size(), missing ? 1 : 0);
  // What was accepted is kept, the target with it; what was refused changes nothing.
  QCOMPARE(FromPath(window.Settings().Installer.Target), accepted ? target : QString());
  QCOMPARE(FromPath(window.Settings().Installer.Run), accepted ? run : QString());
}

void TfrmMainTest::PopupTestsShowsAndReportsTheInstaller() {
  const QStringList sources = {FFolder->Write("src/readme.txt", "Read me first.\n"),
                               FFolder->Write("src/big.bin", RandomBytes(300000, 7))};
  const QString folder = FFolder->MakeFolder("src/folder");
  const QString output = FFolder->Path("out/setup.run");
  FFolder->MakeFolder("out");
  TfrmMain window;
  UseOwnStub(window);
  QVERIFY(ShowActive(window));
  SetItems(window, sources);
  // "Add Folder" lists a folder; it is left out while folders are not packed, which it says.
  FScript->Answer(QStringList{folder});
  Find<QAction>(window, "AddFolder1")->trigger();
  // Add Folder uses its own dialog, which picks a directory.
  QCOMPARE(FScript->Asked.back().Name, "dlgAddFolder");
  QCOMPARE(FScript->Asked.back().FileMode, QFileDialog::Directory);
  QCOMPARE(Items(window), sources + QStringList{folder});
  QVERIFY2(window.StatusText().contains("Pack folders with everything in them"), qPrintable(window.StatusText()));
  Output(window).SetFileName(output);
  TBuildSettings settings;
  // The setup command names a file that is not in the list, which brings the warning in the
  // report.
  settings.Installer.Run = "./setup.sh";
  window.SetSettings(settings);
  QVERIFY(Compile(window));
  // The compilation's own warning about the folder is dropped, so later checks see only new
  // messages.
  FScript->Messages.clear();

  // The report: the files with their sizes, what was left out and why, and the warnings.
  QMenu* menu = Find<QMenu>(window, "PopupMenu1");
  // Emitting aboutToShow updates the items' states without showing the menu.
  emit menu->aboutToShow();
  for (const char* name : {"TestInstaller1", "OpenOutputFolder1", "CompileReport1"})
    QVERIFY2(Find<QAction>(window, name)->isEnabled(), name);
  QStringList files, leftOut, warnings, tabs;
  TDialogs::DialogHook = [&](QDialog& dialog) {
    const auto* tree = dialog.findChild<QTreeWidget*>("Files");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) files.append(tree->topLevelItem(i)->text(0));
    leftOut = dialog.findChild<QPlainTextEdit*>("LeftOut")->toPlainText().split('\n');
    warnings = dialog.findChild<QPlainTextEdit*>("Warnings")->toPlainText().split('\n');
    const auto* tabWidget = dialog.findChild<QTabWidget*>("Tabs");
    for (int i = 0; i < tabWidget->count(); ++i) tabs.append(tabWidget->tabText(i));
    return static_cast<int>(QDialog::Rejected);
  };
  Find<QAction>(window, "CompileReport1")->trigger();
  QCOMPARE(files, (QStringList{"readme.txt", "big.bin"}));
  QCOMPARE(leftOut, QStringList{folder + ": a folder, left out (folders are not expanded)"});
  QCOMPARE(warnings.size(), 1);
  QVERIFY2(warnings.front().startsWith("The setup command runs ./setup.sh, which is no file of the installer"),
           qPrintable(warnings.front()));
  // Each tab shows its count in its text.
  QCOMPARE(tabs, (QStringList{"&Files (2)", "&Left out (1)", "&Warnings (1)"}));

  // "Open output folder" asks the desktop to show the installer's folder.
  QStringList shown;
  // FolderHook takes the place of asking the desktop to show the folder.
  TDialogs::FolderHook = [&](const QString& path) {
    shown.append(path);
    return true;
  };
  Find<QAction>(window, "OpenOutputFolder1")->trigger();
  QCOMPARE(shown, QStringList{FFolder->Path("out")});

  // "Test installer" reads the written installer as its --test does, and says what it found.
  auto test = [&] {
    QSignalSpy ended(&window, &TfrmMain::TestEnded);
    Find<QAction>(window, "TestInstaller1")->trigger();
    QVERIFY(window.Busy());
    QVERIFY(!Find<QPushButton>(window, "Button2")->isEnabled());
    QVERIFY(ended.count() > 0 || ended.wait(60000));
    QVERIFY(!window.Busy());
  };
  test();
  QCOMPARE(FScript->MessageTexts(),
           QStringList{output + ": OK, 2 files tested; each would be extracted as it was packed."});
  QCOMPARE(FScript->Messages.back().Icon, QMessageBox::Information);
  // A damaged byte in the middle of the archive is found.
  QFile file(output);
  QVERIFY(file.open(QIODevice::ReadWrite));
  // One byte 150000 bytes before the end is flipped with XOR, so it differs from what was packed.
  const qint64 middle = file.size() - 150000;
  QVERIFY(file.seek(middle));
  char byte = 0;
  QVERIFY(file.getChar(&byte));
  QVERIFY(file.seek(middle));
  QVERIFY(file.putChar(static_cast<char>(byte ^ 0x55)));
  file.close();
  FScript->Messages.clear();
  test();
  QCOMPARE(FScript->Messages.size(), size_t(1));
  QCOMPARE(FScript->Messages.back().Icon, QMessageBox::Critical);
  QVERIFY2(window.StatusText().startsWith("Test failed: setup.run"), qPrintable(window.StatusText()));
}

void TfrmMainTest::FileDialogsLeaveNoCompleterPopup() {
  // A path typed into a real file dialog brings up its completer's popup; once the dialog is
  // done, that popup is gone and takes no key meant for the window.
  FFolder->Write("one.Mirvoproj", "[Setup]\r\n");
  FFolder->Write("other.Mirvoproj", "[Setup]\r\n");
  // No hook: the real file dialog runs its own modal loop.
  TDialogs::FileDialogHook = nullptr;
  TfrmMain window;
  QVERIFY(ShowActive(window));
  bool popupShown = false;
  // The timer fires inside the dialog's modal loop; the prefix "o" matches both project files, so
  // the completer's popup has entries to show.
  QTimer::singleShot(200, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->setDirectory(FFolder->Path());
    auto* completer = dialog->findChild<QCompleter*>();
    if (completer) {
      completer->setCompletionPrefix(FFolder->Path("o"));
      completer->complete();
      popupShown = QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 3000);
    }
    // Rejecting the dialog ends its loop, and the Open item's trigger returns.
    dialog->reject();
  });
  Find<QAction>(window, "OpenProject1")->trigger();
  QVERIFY(popupShown);
  QCOMPARE(QApplication::activePopupWidget(), nullptr);
  // No popup may stay visible among the top-level widgets once the dialog is done.
  for (QWidget* widget : QApplication::topLevelWidgets())
    QVERIFY2(!(widget->isVisible() && widget->windowType() == Qt::Popup), widget->metaObject()->className());
}

std::unique_ptr<QObject> MakeFrmMainTest() { return std::make_unique<TfrmMainTest>(); }

}  // namespace mirvo::testing

#include "frmmain_test.moc"
