// The progress dialog of a compilation; see compileprogress.h.
#include "app/gui/compileprogress.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/dialogs.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

namespace {

// The bar's range: a share of the bytes in steps fine enough for any job.
constexpr int BarSteps = 1000;
// The dialog's width in average characters of its font: room for a path of moderate length.
constexpr int WidthInCharacters = 60;

}  // namespace

TCompileProgress::TCompileProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FFiles(new QLabel(this)),
      FBytes(new QLabel(this)),
      FCurrentFile(new QLabel(this)),
      FBar(new QProgressBar(this)),
      FCancel(new QPushButton("&Cancel", this)) {
  setObjectName("CompileProgress");
  setWindowTitle(QString::fromUtf8(ApplicationTitle));
  // Not modal: a modal dialog would keep the window manager's close request from the main window.
  // The window takes no input that changes the project while it is up (TfrmMain::SetCompiling).
  setWindowModality(Qt::NonModal);
  FFiles->setObjectName("Files");
  FBytes->setObjectName("Bytes");
  FCurrentFile->setObjectName("CurrentFile");
  for (QLabel* label : {FFiles, FBytes, FCurrentFile}) label->setTextFormat(Qt::PlainText);
  // The path is elided to the room the dialog gives it; it never asks for more.
  FCurrentFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FBar->setObjectName("Bar");
  FBar->setTextVisible(true);
  // Until the first report the totals are unknown: the bar only shows that work goes on.
  FBar->setRange(0, 0);
  FCancel->setObjectName("CancelButton");
  // Return does not stop a compilation: a user who pressed it to compile may press it again.
  FCancel->setAutoDefault(false);
  FCancel->setDefault(false);
  connect(FCancel, &QPushButton::clicked, this, &TCompileProgress::reject);
  FFiles->setText("Preparing the files...");

  auto* counts = new QHBoxLayout;
  counts->addWidget(FFiles);
  counts->addStretch();
  counts->addWidget(FBytes);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FCurrentFile);
  layout->addWidget(FBar);
  layout->addLayout(counts);
  layout->addLayout(buttons);
  // A fixed width: the current file is elided to it instead of widening the dialog.
  const int width = fontMetrics().averageCharWidth() * WidthInCharacters;
  setFixedWidth(width);
  setFixedHeight(sizeHint().height());
}

QString TCompileProgress::FilesText(const TJobProgress& progress) {
  return QString("%1 of %2 files").arg(progress.FilesDone).arg(progress.FilesTotal);
}

QString TCompileProgress::BytesText(const TJobProgress& progress) {
  const QLocale locale = QLocale::system();
  return QString("%1 of %2").arg(locale.formattedDataSize(progress.BytesDone),
                                 locale.formattedDataSize(progress.BytesTotal));
}

void TCompileProgress::Report(const TJobProgress& progress) {
  if (FCancelling) return;
  FFiles->setText(FilesText(progress));
  FBytes->setText(BytesText(progress));
  // Bytes measure the work best; a job of empty files is measured by its files.
  const double share = progress.BytesTotal > 0 ? static_cast<double>(progress.BytesDone) / progress.BytesTotal
                       : progress.FilesTotal > 0 ? static_cast<double>(progress.FilesDone) / progress.FilesTotal
                                                 : 0.0;
  FBar->setRange(0, BarSteps);
  FBar->setValue(std::clamp(static_cast<int>(share * BarSteps), 0, BarSteps));
  const QString current = FromPath(progress.CurrentFile);
  if (current != FCurrentPath) {
    FCurrentPath = current;
    ShowCurrentFile();
  }
}

void TCompileProgress::ShowCurrentFile() {
  FCurrentFile->setText(FCurrentFile->fontMetrics().elidedText(FCurrentPath, Qt::ElideMiddle,
                                                                 FCurrentFile->contentsRect().width()));
  FCurrentFile->setToolTip(PlainToolTip(FCurrentPath));
}

void TCompileProgress::reject() {
  if (FCancelling) return;
  FCancelling = true;
  FCancel->setEnabled(false);
  FFiles->setText("Cancelling...");
  FBar->setRange(0, 0);
  emit Cancelled();
}

void TCompileProgress::closeEvent(QCloseEvent* event) {
  // The dialog stays until the compilation has ended; closing it asks for that.
  event->ignore();
  reject();
}

void TCompileProgress::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowCurrentFile();
}

}  // namespace mirvo
