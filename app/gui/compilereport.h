// TCompileReport: what the last compilation did, for the window's "Compile report" dialog: its
// outcome in one sentence, the files that went into the installer with their sizes, what was left
// out and why, and its warnings. TCompileReportDialog shows one; the window keeps the latest.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/gui/compilejob.h"

namespace mirvo {

struct TCompileReport {
  QString Outcome;                   // the status line's sentence, whole
  std::vector<TWrittenFile> Files;   // empty when nothing was written
  QStringList LeftOut;               // one line per file or group left out, with the reason
  QStringList Warnings;              // things said of an installer that was written all the same
};

class TCompileReportDialog : public QDialog {
  Q_OBJECT

 public:
  TCompileReportDialog(const TCompileReport& report, QWidget* parent);
};

}  // namespace mirvo
