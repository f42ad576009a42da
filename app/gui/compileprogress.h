// TCompileProgress: the progress dialog of a compilation. It shows the whole job: files done of
// the total, bytes done of the total (also the bar), and the file being added, elided in its
// middle so that a long path never widens the dialog (the whole path is its tooltip).
//
// It is not modal, so the main window's close box still reaches the window, which cancels; the
// window itself takes no input that could change the project meanwhile. Its Cancel button (Alt+C),
// Escape and its close box all ask the compilation to stop (Cancelled), Return does not; it then
// says it is stopping and stays until the owner destroys it when the compilation has ended. It
// never shows itself: the owner decides when it appears, and it holds no timer of its own that
// could bring it back later.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include "archive/zlbarchive.h"

namespace mirvo {

class TCompileProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TCompileProgress(QWidget* parent);

  // Shows where the job stands.
  void Report(const TJobProgress& progress);
  bool Cancelling() const { return FCancelling; }

  // The texts shown for progress ("3 of 10 files", "1.2 MB of 4.5 MB").
  static QString FilesText(const TJobProgress& progress);
  static QString BytesText(const TJobProgress& progress);

 signals:
  // The user asked to stop (once).
  void Cancelled();

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowCurrentFile();

  QLabel* FFiles;
  QLabel* FBytes;
  QLabel* FCurrentFile;
  QProgressBar* FBar;
  QPushButton* FCancel;
  QString FCurrentPath;
  bool FCancelling = false;
};

}  // namespace mirvo
