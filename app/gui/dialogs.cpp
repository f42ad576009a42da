// The modal dialogs; see dialogs.h.
#include "app/gui/dialogs.h"

#include <QFontMetrics>

namespace mirvo {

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
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

int TDialogs::Run(QDialog& dialog) {
  if (DialogHook) return DialogHook(dialog);
  return dialog.exec();
}

}  // namespace mirvo
