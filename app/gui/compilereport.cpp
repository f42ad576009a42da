// The compile report dialog; see compilereport.h.
#include "app/gui/compilereport.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gui/dialogs.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

namespace {

// The dialog's width in average characters of its font: room for a path of moderate length.
constexpr int WidthInCharacters = 80;
// The dialog's starting height in lines of its font; with the width, it is only passed to resize
// at the end, so the user can still change the size.
constexpr int HeightInLines = 24;

// Builds a read-only, unwrapped view with one entry of lines per line, owned by parent; it serves
// both the Left out and the Warnings tabs.
QPlainTextEdit* Lines(const QStringList& lines, const char* name, QWidget* parent) {
  auto* text = new QPlainTextEdit(lines.join('\n'), parent);
  text->setObjectName(name);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  return text;
}

}  // namespace

TCompileReportDialog::TCompileReportDialog(const TCompileReport& report, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("CompileReport");
  setWindowTitle("Compile report");
  auto* outcome = new QLabel(report.Outcome, this);
  outcome->setObjectName("Outcome");
  outcome->setTextFormat(Qt::PlainText);
  outcome->setWordWrap(true);
  outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

  const QLocale locale = QLocale::system();
  auto* files = new QTreeWidget(this);
  files->setObjectName("Files");
  files->setRootIsDecorated(false);
  files->setUniformRowHeights(true);
  files->setHeaderLabels({"File", "Size", "Stored"});
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(report.Files.size()));
  for (const TWrittenFile& file : report.Files) {
    // A file with bytes also shows its stored share, rounded: Size 1000 and Stored 250 give the
    // stored size followed by "(25%)". An empty file shows only the stored size, so the share
    // never divides by zero.
    const QString stored = file.Size > 0 ? QString("%1 (%2%)").arg(locale.formattedDataSize(file.Stored))
                                                .arg(qRound(100.0 * static_cast<double>(file.Stored) / file.Size))
                                         : locale.formattedDataSize(file.Stored);
    auto* row = new QTreeWidgetItem({FromPath(file.Name), locale.formattedDataSize(file.Size), stored});
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    rows.append(row);
  }
  // The rows are collected first and handed over in one call rather than inserted one at a time.
  files->addTopLevelItems(rows);
  // The name column takes the spare width; the two size columns fit their contents, right-aligned
  // as set on each row.
  files->header()->setStretchLastSection(false);
  files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  files->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  files->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("Tabs");
  // Each tab title carries its count, and its "&" gives it an Alt shortcut.
  tabs->addTab(files, QString("&Files (%1)").arg(report.Files.size()));
  tabs->addTab(Lines(report.LeftOut, "LeftOut", this), QString("&Left out (%1)").arg(report.LeftOut.size()));
  tabs->addTab(Lines(report.Warnings, "Warnings", this), QString("&Warnings (%1)").arg(report.Warnings.size()));
  // What needs a look comes first.
  if (!report.LeftOut.isEmpty()) tabs->setCurrentIndex(1);
  else if (!report.Warnings.isEmpty()) tabs->setCurrentIndex(2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(outcome);
  // Stretch factor 1 gives the tabs all the height the window adds; the outcome line and the
  // buttons keep their own.
  layout->addWidget(tabs, 1);
  layout->addWidget(buttons);
  resize(fontMetrics().averageCharWidth() * WidthInCharacters, fontMetrics().height() * HeightInLines);
}

}  // namespace mirvo
