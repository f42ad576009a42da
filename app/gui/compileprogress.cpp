// The progress dialog of a long compilation; see compileprogress.h.
#include "app/gui/compileprogress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <limits>

#include "app/gui/dialogs.h"

namespace mirvo {

TCompileProgress::TCompileProgress(QWidget* parent, int showAfterMilliseconds)
    : QProgressDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FShowAfter(showAfterMilliseconds) {
  setObjectName("CompileProgress");
  setWindowTitle(QString::fromUtf8(ApplicationTitle));
  setWindowModality(Qt::ApplicationModal);
  setCancelButton(nullptr);
  setRange(0, 100);
  setAutoReset(false);
  setAutoClose(false);
  // This dialog decides itself when to appear; QProgressDialog's own timer would otherwise show
  // it from inside any nested event loop (a message box during the compilation).
  setMinimumDuration(std::numeric_limits<int>::max());
  FRunning.start();
}

void TCompileProgress::Report(const QString& caption, int percentage) {
  if (!isVisible()) {
    if (FRunning.elapsed() < FShowAfter) return;
  } else if (FSinceUpdate.isValid() && FSinceUpdate.elapsed() < UpdateIntervalMilliseconds) {
    return;
  }
  FSinceUpdate.start();
  setLabelText(caption);
  if (!isVisible()) forceShow();
  // A modal, shown progress dialog processes events in setValue; when the value stays, the new
  // caption still has to reach the screen.
  if (value() != percentage) setValue(percentage);
  else QCoreApplication::processEvents();
}

void TCompileProgress::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;
  QProgressDialog::keyPressEvent(event);
}

void TCompileProgress::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace mirvo
