// The modal dialogs; see dialogs.h.
#include "app/gui/dialogs.h"

namespace mirvo {

void TDialogs::ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  const QString title = QString::fromUtf8(ApplicationTitle);
  if (MessageHook) {
    MessageHook(icon, title, text);
    return;
  }
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

std::optional<QStringList> TDialogs::Execute(QFileDialog& dialog) {
  if (FileDialogHook) return FileDialogHook(dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

}  // namespace mirvo
