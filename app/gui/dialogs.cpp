// The modal dialogs; see dialogs.h.
#include "app/gui/dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QUrl>

namespace mirvo {

namespace {

// File icons by kind, file types by extension: nothing here reads a file. Called on the file
// system model's gatherer thread; the icons are made once, on the interface thread.
class TPlainFileIconProvider : public QFileIconProvider {
 public:
  TPlainFileIconProvider() : FFolder(QFileIconProvider::icon(Folder)), FFile(QFileIconProvider::icon(File)) {}

  QIcon icon(IconType type) const override {
    return type == Folder ? FFolder : type == File ? FFile : QFileIconProvider::icon(type);
  }
  QIcon icon(const QFileInfo& info) const override { return info.isDir() ? FFolder : FFile; }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return "Folder";
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QString("File") : suffix.toUpper() + " File";
  }

 private:
  QIcon FFolder;
  QIcon FFile;
};

}  // namespace

void TDialogs::ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  const QString title = QString::fromUtf8(ApplicationTitle);
  if (MessageHook) {
    MessageHook(icon, title, text);
    return;
  }
  MakeMessageBox(parent, icon, text)->exec();
}

std::unique_ptr<QMessageBox> TDialogs::MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  auto box = std::make_unique<QMessageBox>(icon, QString::fromUtf8(ApplicationTitle), QString(), QMessageBox::Ok,
                                           parent);
  box->setTextFormat(Qt::PlainText);
  const QFontMetrics metrics(box->font());
  QStringList lines = text.split('\n');
  bool elided = false;
  for (QString& line : lines) {
    // Text wraps at its blanks; a word too wide for that (a long path) is cut in its middle, alone,
    // so the sentence around it, the start of the path and the file's name all stay.
    // The path keeps the line whole when the rest leaves it room enough, else it wraps alone.
    QStringList words = line.split(' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
      if (metrics.horizontalAdvance(words[i]) <= MaxLineWidth) continue;
      QStringList others = words;
      others[i].clear();
      const int room = MaxLineWidth - metrics.horizontalAdvance(others.join(' '));
      words[i] = metrics.elidedText(words[i], Qt::ElideMiddle, room >= MaxLineWidth / 2 ? room : MaxLineWidth);
      elided = true;
    }
    line = words.join(' ');
  }
  box->setText(lines.join('\n'));
  if (elided) box->setDetailedText(text);
  return box;
}

std::optional<QStringList> TDialogs::Execute(QFileDialog& dialog) {
  if (FileDialogHook) return FileDialogHook(dialog);
  const int result = dialog.exec();
  HideCompleterPopups(dialog);
  if (result != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

void TDialogs::UsePlainIcons(QFileDialog& dialog) {
  // Made on first use and kept for the program's life: a dialog's gatherer may still ask it while
  // the dialog is being destroyed.
  static QAbstractFileIconProvider* const provider = new TPlainFileIconProvider;
  dialog.setIconProvider(provider);
}

void TDialogs::HideCompleterPopups(QWidget& dialog) {
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (completer->popup() && completer->popup()->isVisible()) completer->popup()->hide();
}

bool TDialogs::OpenFolder(const QString& folder) {
  if (FolderHook) return FolderHook(folder);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

int TDialogs::Run(QDialog& dialog) {
  if (DialogHook) return DialogHook(dialog);
  return dialog.exec();
}

}  // namespace mirvo
