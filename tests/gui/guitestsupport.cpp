// Shared pieces of the window tests; see guitestsupport.h.
#include "guitestsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <random>

#include "app/gui/dialogs.h"

namespace mirvo::testing {

// TMPDIR is saved, along with whether it was set at all, before anything changes it, so the
// destructor can restore it exactly. An unset TMPDIR is unset again rather than left empty.
TTestFolder::TTestFolder() : FSavedTmp(qgetenv("TMPDIR")), FHadTmp(qEnvironmentVariableIsSet("TMPDIR")) {
  // With no temporary root, TMPDIR is left untouched.
  if (!FRoot.isValid()) return;
  QDir(FRoot.path()).mkdir("tmp");
  qputenv("TMPDIR", QFile::encodeName(Path("tmp")));
}

TTestFolder::~TTestFolder() {
  if (FHadTmp) qputenv("TMPDIR", FSavedTmp);
  else qunsetenv("TMPDIR");
}

// An empty name gives the root itself: Path() is the folder, and Path("tmp") is where TMPDIR
// points.
QString TTestFolder::Path(const QString& name) const { return name.isEmpty() ? FRoot.path() : FRoot.filePath(name); }

QString TTestFolder::Expand(const QString& text) const {
  QString expanded = text;
  return expanded.replace("{dir}", FRoot.path());
}

QStringList TTestFolder::Expand(const QStringList& texts) const {
  QStringList expanded;
  for (const QString& text : texts) expanded.append(Expand(text));
  return expanded;
}

QString TTestFolder::Write(const QString& name, const QByteArray& content) const {
  const QString path = Path(name);
  // Parent folders are made first, so Write("a/b/c.txt", ...) works in a fresh folder.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed open or a short write returns an empty path instead of the file's path.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return {};
  return path;
}

QString TTestFolder::MakeFolder(const QString& name) const {
  QDir().mkpath(Path(name));
  return Path(name);
}

QStringList TTestFolder::WorkFiles() const {
  // Hidden and system entries are listed too, so no leftover work file is missed.
  return QDir(Path("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TDialogScript::TDialogScript() {
  TDialogs::MessageHook = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
    Messages.push_back({icon, title, text});
  };
  TDialogs::FileDialogHook = [this](QFileDialog& dialog) -> std::optional<QStringList> {
    Asked.push_back({dialog.objectName(), dialog.windowTitle(), dialog.acceptMode(), dialog.fileMode(),
                     dialog.nameFilters(), dialog.defaultSuffix(),
                     !dialog.testOption(QFileDialog::DontConfirmOverwrite), dialog.directory().absolutePath(),
                     dialog.selectedFiles()});
    // With no answer queued, the dialog is cancelled and counted in Unscripted.
    if (FAnswers.empty()) {
      ++Unscripted;
      return std::nullopt;
    }
    const TAnswer answer = FAnswers.front();
    FAnswers.pop_front();
    // A scripted cancel also returns nullopt, but it is not counted as unscripted.
    if (!answer.Confirmed) return std::nullopt;
    return answer.Paths;
  };
  // The window's own dialogs are answered by the tests that open them.
  TDialogs::DialogHook = [this](QDialog&) {
    // Every dialog that reaches this hook is rejected and counted as unscripted.
    ++Unscripted;
    return static_cast<int>(QDialog::Rejected);
  };
}

TDialogScript::~TDialogScript() {
  // The hooks capture this, so they are cleared here so that they are not called after the script
  // is gone.
  TDialogs::MessageHook = nullptr;
  TDialogs::FileDialogHook = nullptr;
  TDialogs::DialogHook = nullptr;
  TDialogs::FolderHook = nullptr;
}

QStringList TDialogScript::MessageTexts() const {
  QStringList texts;
  for (const TMessage& message : Messages) texts.append(message.Text);
  return texts;
}

QByteArray RandomBytes(int length, unsigned seed) {
  // The same length and seed always give the same bytes.
  std::mt19937 generator(seed);
  QByteArray bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // An unreadable file gives an empty array, the same as an empty file does.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace mirvo::testing
