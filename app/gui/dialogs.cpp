// The modal dialogs; see dialogs.h.
#include "app/gui/dialogs.h"

#include <QFontMetrics>
#include <algorithm>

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
    // Text wraps at its blanks; a line holding a word too wide for that (a long path) is cut in
    // its middle instead, so the start of the path, the file's name and the reason after it stay.
    if (metrics.horizontalAdvance(line) <= MaxLineWidth) continue;
    const QStringList words = line.split(' ');
    if (std::none_of(words.begin(), words.end(),
                     [&](const QString& word) { return metrics.horizontalAdvance(word) > MaxLineWidth; }))
      continue;
    line = metrics.elidedText(line, Qt::ElideMiddle, MaxLineWidth);
    elided = true;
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
