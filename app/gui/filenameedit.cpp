// The file-name field; see filenameedit.h.
#include "app/gui/filenameedit.h"

#include <QKeyEvent>
#include <QStyle>
#include <string>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first word of text as a command line splits it: blanks separate words, and double quotes
// group blanks into a word and are removed.
std::string FirstWord(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  std::string word;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

}  // namespace

TFilenameEdit::TFilenameEdit(QWidget* parent)
    : QWidget(parent),
      FEdit(new QLineEdit(this)),
      FButton(new QPushButton(this)) {
  FEdit->setObjectName("Edit");
  FEdit->setReadOnly(true);
  // Files dropped on the field are meant for the window it sits in.
  FEdit->setAcceptDrops(false);
  FEdit->installEventFilter(this);
  setFocusProxy(FEdit);
  setFocusPolicy(FEdit->focusPolicy());

  FButton->setObjectName("BrowseButton");
  FButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  FButton->setToolTip(tr("Browse"));
  FButton->setFocusPolicy(Qt::NoFocus);
  connect(FButton, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { Browse(); }); });
}

void TFilenameEdit::SetFileKind(const QStringList& nameFilters, const QString& defaultSuffix, bool windowsNames) {
  FNameFilters = nameFilters;
  FDefaultSuffix = defaultSuffix;
  FWindowsNames = windowsNames;
}

QString TFilenameEdit::FileName() const {
  const QString text = FEdit->text();
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"')) return text.mid(1, text.size() - 2);
  return text;
}

bool TFilenameEdit::IsValidFileName(const QString& name, bool windowsNames) {
  if (!windowsNames) return true;
  const std::string path = ToPath(name);
  const std::string tested = FileExists(path) ? path : FirstWord(path);
  return tested.find_first_of("<>[]|\"") == std::string::npos;
}

void TFilenameEdit::SetFileName(const QString& name) {
  if (name.isEmpty()) {
    FEdit->clear();
    return;
  }
  if (!IsValidFileName(name, FWindowsNames))
    throw Exception(FormatMessage(SInvalidFileName, ToPath(name)), TErrorKind::Usage);
  FEdit->setText(name.contains(' ') && !name.startsWith('"') ? '"' + name + '"' : name);
}

void TFilenameEdit::Browse() {
  QFileDialog dialog(this);
  TDialogs::UsePlainIcons(dialog);
  dialog.setObjectName("dlgBrowse");
  dialog.setWindowTitle("Browse");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(FNameFilters);
  dialog.setDefaultSuffix(FDefaultSuffix);
  // The compilation replaces an existing installer without asking, so the dialog does not ask either.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QString current = FileName();
  if (!current.isEmpty() && IsValidFileName(current, FWindowsNames)) {
    const std::string folder = ExtractFilePath(ToPath(current));
    if (!folder.empty() && DirectoryExists(folder)) {
      dialog.setDirectory(FromPath(folder));
      dialog.selectFile(FromPath(ExtractFileName(ToPath(current))));
    }
  }
  // The installer's folder must exist; a name in a missing one sends the user back to the dialog.
  for (;;) {
    const std::optional<QStringList> chosen = TDialogs::Execute(dialog);
    if (!chosen || chosen->isEmpty()) return;
    const std::string folder = ExtractFilePath(ToPath(chosen->first()));
    if (folder.empty() || DirectoryExists(folder)) {
      SetFileName(chosen->first());
      return;
    }
    TDialogs::ShowMessage(this, QMessageBox::Warning, FromPath(FormatMessage(SFolderNotFound, folder)));
  }
}

bool TFilenameEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) {
      RunGuarded(this, [this] { Browse(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFilenameEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The button is square, at the right end; the text takes the rest.
  const int side = height();
  FEdit->setGeometry(0, 0, qMax(0, width() - side), side);
  FButton->setGeometry(width() - side, 0, side, side);
}

}  // namespace mirvo
