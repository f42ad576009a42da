// The output name's field: how names show and read back, which names it refuses, that it cannot
// be typed into, and its browse dialog.
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/gui/filenameedit.h"
#include "guitestsupport.h"
#include "platform/exception.h"

namespace mirvo::testing {

// Qt Test runs each private slot as a test, calling init before and cleanup after each one; a slot
// whose name ends in _data fills a table of rows that its namesake reads with QFETCH, so that test
// runs once per row.
class TFilenameEditTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void ShowsNamesWithBlanksInQuotes_data();
  void ShowsNamesWithBlanksInQuotes();
  void RefusesNamesACommandLineCannotCarry_data();
  void RefusesNamesACommandLineCannotCarry();
  void CannotBeTypedInto();
  void BrowseStartsAtTheCurrentName_data();
  void BrowseStartsAtTheCurrentName();
  void BrowseTakesTheChosenName_data();
  void BrowseTakesTheChosenName();
  void BrowseInsistsOnAnExistingFolder();

 private:
  // Takes the first QLineEdit child of the field, so these tests count on the field's own line
  // edit being its only one.
  QLineEdit* Edit(TFilenameEdit& field) { return field.findChild<QLineEdit*>(); }

  std::unique_ptr<TTestFolder> FFolder;
  std::unique_ptr<TDialogScript> FScript;
};

void TFilenameEditTest::init() {
  FFolder = std::make_unique<TTestFolder>();
  QVERIFY(FFolder->IsValid());
  FScript = std::make_unique<TDialogScript>();
}

void TFilenameEditTest::cleanup() {
  FScript.reset();
  FFolder.reset();
}

void TFilenameEditTest::ShowsNamesWithBlanksInQuotes_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("readBack");
  QTest::newRow("empty clears") << "" << "" << "";
  QTest::newRow("plain") << "{dir}/setup.exe" << "{dir}/setup.exe" << "{dir}/setup.exe";
  // A name with a blank is shown inside double quotes but read back bare; in the next row a name
  // that comes already quoted is shown once quoted, not twice, and FileName strips the quotes.
  QTest::newRow("blank") << "{dir}/my setup.exe" << "\"{dir}/my setup.exe\"" << "{dir}/my setup.exe";
  QTest::newRow("already quoted") << "\"{dir}/my setup.exe\"" << "\"{dir}/my setup.exe\"" << "{dir}/my setup.exe";
}

void TFilenameEditTest::ShowsNamesWithBlanksInQuotes() {
  QFETCH(QString, name);
  QFETCH(QString, shown);
  QFETCH(QString, readBack);
  TFilenameEdit field;
  // An earlier name is set first, so the "empty clears" row proves that an empty name replaces it
  // rather than being ignored.
  field.SetFileName(FFolder->Path("previous.exe"));
  field.SetFileName(FFolder->Expand(name));
  QCOMPARE(Edit(field)->text(), FFolder->Expand(shown));
  QCOMPARE(field.FileName(), FFolder->Expand(readBack));
}

void TFilenameEditTest::RefusesNamesACommandLineCannotCarry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("fileExists");
  QTest::addColumn<bool>("refused");
  QTest::newRow("angle bracket") << "{dir}/a<b.exe" << false << true;
  QTest::newRow("pipe") << "{dir}/a|b.exe" << false << true;
  QTest::newRow("bracket, no such file") << "{dir}/setup[1].exe" << false << true;
  QTest::newRow("bracket, existing file") << "{dir}/setup[1].exe" << true << true;
  // The bracket rows show that a blank changes the outcome only while no such file exists: "my
  // setup[1].exe" is taken for a new file but refused once a file of that name is there.
  QTest::newRow("bracket behind a blank, no such file") << "{dir}/my setup[1].exe" << false << false;
  QTest::newRow("bracket behind a blank, existing file") << "{dir}/my setup[1].exe" << true << true;
  QTest::newRow("quote in an existing file's name") << "{dir}/a\"b.exe" << true << true;
  QTest::newRow("quotes group a blank") << "\"{dir}/my|setup.exe\"" << false << true;
  QTest::newRow("quoted name with blank") << "\"{dir}/my setup.exe\"" << false << false;
}

void TFilenameEditTest::RefusesNamesACommandLineCannotCarry() {
  QFETCH(QString, name);
  QFETCH(bool, fileExists);
  QFETCH(bool, refused);
  name = FFolder->Expand(name);
  // Creates a file under the name's last component in the test folder, so the rows that need an
  // existing file name a real one; an empty path from Write means it could not be written.
  if (fileExists) QVERIFY(!FFolder->Write(QFileInfo(name).fileName(), "x").isEmpty());

  TFilenameEdit field;
  const QString previous = FFolder->Path("previous.exe");
  field.SetFileName(previous);
  QString message;
  try {
    // A refused name throws; the catch keeps its message, so an accepted name leaves message
    // empty.
    field.SetFileName(name);
  } catch (const Exception& e) {
    message = QString::fromStdString(e.Message());
  }
  if (refused) {
    QCOMPARE(message, "Invalid file name - " + name);
    QCOMPARE(field.FileName(), previous);
  } else {
    QCOMPARE(message, QString());
    // For a quoted name the expected read-back drops its first and last character: "\"{dir}/my
    // setup.exe\"" gives {dir}/my setup.exe.
    QCOMPARE(field.FileName(), name.startsWith('"') ? name.mid(1, name.size() - 2) : name);
  }
}

void TFilenameEditTest::CannotBeTypedInto() {
  TFilenameEdit field;
  const QString name = FFolder->Path("setup.exe");
  field.SetFileName(name);
  field.show();
  // Keys are sent only once the window is active, so they reach the focused line edit; typing,
  // Backspace, Ctrl+X and Ctrl+V must all leave the name as it was.
  QVERIFY(QTest::qWaitForWindowActive(&field));
  QLineEdit* edit = Edit(field);
  QCOMPARE(QApplication::focusWidget(), edit);
  QTest::keyClicks(edit, "typed");
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(field.FileName(), name);
}

void TFilenameEditTest::BrowseStartsAtTheCurrentName_data() {
  QTest::addColumn<QString>("current");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("filePart");
  QTest::newRow("existing folder") << "{dir}/out/setup.exe" << "{dir}/out" << "setup.exe";
  QTest::newRow("folder with a blank") << "{dir}/my out/my setup.exe" << "{dir}/my out" << "my setup.exe";
  // With a missing folder or no name at all, the dialog must start outside the test folder; only
  // an existing folder becomes its start, with the file part preselected.
  QTest::newRow("missing folder") << "{dir}/missing/setup.exe" << "" << "";
  QTest::newRow("no name") << "" << "" << "";
}

void TFilenameEditTest::BrowseStartsAtTheCurrentName() {
  QFETCH(QString, current);
  QFETCH(QString, folder);
  QFETCH(QString, filePart);
  FFolder->MakeFolder("out");
  FFolder->MakeFolder("my out");
  TFilenameEdit field;
  field.SetFileName(FFolder->Expand(current));
  field.Browse();
  // FScript records each file dialog that is asked; Browse must ask exactly one.
  QCOMPARE(FScript->Asked.size(), size_t(1));
  const TDialogScript::TAsked& asked = FScript->Asked.front();
  if (folder.isEmpty()) {
    QVERIFY(!asked.Directory.startsWith(FFolder->Path()));
  } else {
    QCOMPARE(asked.Directory, FFolder->Expand(folder));
    QCOMPARE(asked.Selected, QStringList{FFolder->Expand(folder) + "/" + filePart});
  }
}

void TFilenameEditTest::BrowseTakesTheChosenName_data() {
  QTest::addColumn<bool>("byKey");
  QTest::addColumn<TDialogScript::TChoice>("answer");
  QTest::addColumn<QString>("shown");
  const QString previous = "{dir}/previous.exe";
  QTest::newRow("button") << false << TDialogScript::TChoice(QStringList{"{dir}/setup.exe"}) << "{dir}/setup.exe";
  QTest::newRow("Alt+Down, name with a blank")
      << true << TDialogScript::TChoice(QStringList{"{dir}/my setup.exe"}) << "\"{dir}/my setup.exe\"";
  QTest::newRow("button, cancelled") << false << TDialogScript::TChoice() << previous;
  QTest::newRow("Alt+Down, cancelled") << true << TDialogScript::TChoice() << previous;
}

void TFilenameEditTest::BrowseTakesTheChosenName() {
  QFETCH(bool, byKey);
  QFETCH(TDialogScript::TChoice, answer);
  QFETCH(QString, shown);
  TFilenameEdit field;
  field.SetFileName(FFolder->Path("previous.exe"));
  // TChoice is optional: an empty one stands for a cancelled dialog, and only a present list has
  // its {dir} placeholders expanded.
  if (answer) answer = FFolder->Expand(*answer);
  FScript->Answer(answer);

  // Alt+Down on the line edit and a click on the field's button must open the same dialog with the
  // same settings.
  if (byKey) QTest::keyClick(Edit(field), Qt::Key_Down, Qt::AltModifier);
  else QTest::mouseClick(field.findChild<QPushButton*>(), Qt::LeftButton);

  QCOMPARE(Edit(field)->text(), FFolder->Expand(shown));
  QCOMPARE(FScript->Asked.size(), size_t(1));
  const TDialogScript::TAsked& asked = FScript->Asked.front();
  QCOMPARE(asked.Title, "Browse");
  QCOMPARE(asked.AcceptMode, QFileDialog::AcceptSave);
  QCOMPARE(asked.DefaultSuffix, "exe");
  QVERIFY(!asked.ConfirmsOverwrite);
  QCOMPARE(FScript->MessageTexts().join("\n"), QString());
}

void TFilenameEditTest::BrowseInsistsOnAnExistingFolder() {
  TFilenameEdit field;
  // Two answers are queued in order: the first names a folder that does not exist and must bring
  // one message and a second asking, which then takes the second answer.
  FScript->Answer(QStringList{FFolder->Path("missing/setup.exe")});
  FScript->Answer(QStringList{FFolder->Path("setup.exe")});
  QTest::mouseClick(field.findChild<QPushButton*>(), Qt::LeftButton);
  QCOMPARE(FScript->Asked.size(), size_t(2));
  QCOMPARE(FScript->MessageTexts(), QStringList{"The folder " + FFolder->Path("missing/") + " does not exist"});
  QCOMPARE(field.FileName(), FFolder->Path("setup.exe"));
}

std::unique_ptr<QObject> MakeFilenameEditTest() { return std::make_unique<TFilenameEditTest>(); }

}  // namespace mirvo::testing

#include "filenameedit_test.moc"
