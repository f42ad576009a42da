// TCompileProgress: the progress dialog of a long compilation. It stays hidden while a compilation
// is quick; once one has run for a while it appears, modal, showing the file being compressed and
// how far that file is done. There is nothing to cancel: the dialog closes only when the
// compilation is over, and while it is up the window takes no input.
//
// Everything runs on the one UI thread: Report, called from the archive component's progress
// event, lets the screen catch up at most every UpdateIntervalMilliseconds.
#pragma once

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QString>

namespace mirvo {

class TCompileProgress : public QProgressDialog {
 public:
  static constexpr int UpdateIntervalMilliseconds = 50;

  // The dialog appears at the first report after showAfterMilliseconds.
  TCompileProgress(QWidget* parent, int showAfterMilliseconds);

  void Report(const QString& caption, int percentage);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int FShowAfter;
  QElapsedTimer FRunning;
  QElapsedTimer FSinceUpdate;
};

}  // namespace mirvo
