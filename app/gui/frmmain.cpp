// The main window; see frmmain.h.
#include "app/gui/frmmain.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <map>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "app/core/compilation.h"
#include "app/core/project.h"
#include "app/gui/compilejob.h"
#include "app/gui/compileprogress.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/installersettingsdialog.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "trust/secretkey.h"

namespace mirvo {

namespace {

// The layout as designed, in pixels of a font whose text is 13 pixels high.
constexpr int ClientWidth = 216;
constexpr int ClientHeight = 193;
constexpr int ListHeight = 124;
constexpr int OutputHeight = 21;
constexpr int ButtonWidth = 93;
constexpr int ButtonHeight = 25;
constexpr int LabelWidth = 83;
constexpr int LabelHeight = 13;
constexpr int DesignTextHeight = 13;

// The warning after a compilation lists at most this many of the files it could not add.
constexpr int MaxListedProblems = 20;

// The status line: a row of its own under the list, across the window, below the designed area.
constexpr int StatusHeight = 17;
// The longest sentence of the status line that holds no name to shorten: the window is wide
// enough for it whatever the font.
constexpr const char* LongestFixedStatus = "Cancelled: nothing was written";

// The local files of a drop, in the drop's order: those the window can hold as text, and the
// bytes of those it cannot (a name that is not valid UTF-8 arrives percent-encoded in its URL).
struct TDroppedFiles {
  QStringList Names;
  std::vector<std::string> Refused;
  bool Empty() const { return Names.isEmpty() && Refused.empty(); }
};

TDroppedFiles DroppedFiles(const QMimeData* data) {
  TDroppedFiles dropped;
  if (!data || !data->hasUrls()) return dropped;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString name = url.toLocalFile();
    if (url.host().isEmpty()) {
      const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
      const std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
      if (ToPath(name) != path) {
        dropped.Refused.push_back(path);
        continue;
      }
    }
    dropped.Names.append(name);
  }
  return dropped;
}

// The list's delegate: every row is as wide as the widest entry ever listed since the list was
// last emptied, so the uniform row size still scrolls sideways to the end of the longest path.
// Only entries as they arrive are measured; a removal keeps the width, which is harmless.
class TWidestRowDelegate : public QStyledItemDelegate {
 public:
  explicit TWidestRowDelegate(QListWidget* list) : QStyledItemDelegate(list), FList(list) {
    QAbstractItemModel* model = list->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, this,
                     [this](const QModelIndex&, int first, int last) { Measure(first, last); });
    QObject::connect(model, &QAbstractItemModel::modelReset, this, [this] { FWidest = 0; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
      if (FList->count() == 0) FWidest = 0;
    });
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::max(size.width(), FWidest));
    return size;
  }

 private:
  void Measure(int first, int last) {
    // Measuring a text costs tens of microseconds; of a large batch only the entries longest in
    // characters are measured, among which the widest is.
    std::vector<std::pair<qsizetype, int>> rows;
    rows.reserve(static_cast<size_t>(last - first + 1));
    for (int row = first; row <= last; ++row) rows.emplace_back(FList->item(row)->text().size(), row);
    if (rows.size() > MeasuredPerBatch) {
      std::nth_element(rows.begin(), rows.begin() + MeasuredPerBatch, rows.end(), std::greater<>());
      rows.resize(MeasuredPerBatch);
    }
    const QFontMetrics metrics(FList->font());
    // Room for the text's margins, as the style lays a row out.
    const int margins = 2 * (FList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FList) + 1);
    for (const auto& [length, row] : rows)
      FWidest = std::max(FWidest, metrics.horizontalAdvance(FList->item(row)->text()) + margins);
  }

  static constexpr size_t MeasuredPerBatch = 256;

  QListWidget* FList;
  int FWidest = 0;
};

// A name the window was handed as text that stands for no file name the system could give it:
// a replacement character that is not in the name on disk.
bool LostInDecoding(const QString& name) {
  return name.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(name);
}

}  // namespace

template <class Sender, class Signal>
void TfrmMain::Handle(Sender* sender, Signal signal, void (TfrmMain::*handler)()) {
  connect(sender, signal, this, [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
}

TfrmMain::TfrmMain(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ListBox1(new QListWidget(this)),
      Button1(new QPushButton("&Compile", this)),
      Button2(new QPushButton("C&ancel", this)),
      feOutput(new TFilenameEdit(this)),
      lblOut(new QLabel("&Output Filename :", this)),
      PopupMenu1(new QMenu(this)),
      ClearProject1(new QAction("&Clear Project", this)),
      OpenProject1(new QAction("&Open Project", this)),
      dlgOpen(new QFileDialog(this)),
      dlgAdd(new QFileDialog(this)),
      N1(new QAction(this)),
      DeleteSelected1(new QAction("&Delete Selected", this)),
      Add1(new QAction("&Add", this)),
      N2(new QAction(this)),
      WindowsInstaller1(new QAction("&Windows installer", this)),
      InstallerSettings1(new QAction("Installer &settings\u2026", this)),
      lblStatus(new QLabel(this)) {
  setObjectName("frmMain");
  setWindowTitle(QString::fromUtf8(ApplicationTitle));
  setAcceptDrops(true);
  cab.SetCompressionLevel(fcMaximum);

  ListBox1->setObjectName("ListBox1");
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->setSortingEnabled(false);
  // The list grows as wide as its longest entry and scrolls sideways to show all of it. Every row
  // has one size, the one its delegate gives the first: a list of 100,000 entries is laid out and
  // changed at once, where measuring each row on each change would take seconds.
  ListBox1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setItemDelegate(new TWidestRowDelegate(ListBox1));
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(position)); });
  // Shift+F10 opens the popup as the Menu key does: at the current entry, or at the list's corner.
  auto* popupKey = new QAction(ListBox1);
  popupKey->setObjectName("PopupKey");
  popupKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  popupKey->setShortcutContext(Qt::WidgetShortcut);
  ListBox1->addAction(popupKey);
  connect(popupKey, &QAction::triggered, this, [this] {
    const QModelIndex current = ListBox1->currentIndex();
    const QPoint at = current.isValid() ? ListBox1->visualRect(current).center() : QPoint(0, 0);
    emit ListBox1->customContextMenuRequested(at);
  });
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TfrmMain::UpdateDeleteSelected);

  // Return, like Space, presses Compile when it has the focus. C&ancel, which ends the program,
  // answers Space, a click and Alt+A, never Return: a user who presses Return to compile (twice,
  // or while Compile is disabled and the focus has passed on) must never lose the window.
  Button1->setObjectName("Button1");
  Button1->setAutoDefault(true);
  Handle(Button1, &QPushButton::clicked, &TfrmMain::Button1Click);
  Button2->setObjectName("Button2");
  Button2->setAutoDefault(false);
  Button2->setDefault(false);
  Handle(Button2, &QPushButton::clicked, &TfrmMain::Button2Click);

  feOutput->setObjectName("feOutput");
  lblOut->setObjectName("lblOut");
  lblOut->setBuddy(feOutput);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setTextFormat(Qt::PlainText);

  PopupMenu1->setObjectName("PopupMenu1");
  ClearProject1->setObjectName("ClearProject1");
  OpenProject1->setObjectName("OpenProject1");
  N1->setObjectName("N1");
  N1->setSeparator(true);
  DeleteSelected1->setObjectName("DeleteSelected1");
  DeleteSelected1->setShortcut(QKeySequence::Delete);
  DeleteSelected1->setShortcutContext(Qt::WidgetShortcut);
  Add1->setObjectName("Add1");
  N2->setObjectName("N2");
  N2->setSeparator(true);
  WindowsInstaller1->setObjectName("WindowsInstaller1");
  WindowsInstaller1->setCheckable(true);
  InstallerSettings1->setObjectName("InstallerSettings1");
  PopupMenu1->addActions({ClearProject1, OpenProject1, N1, DeleteSelected1, Add1, N2, WindowsInstaller1,
                          InstallerSettings1});
  // The Delete key works while the list has the focus.
  ListBox1->addAction(DeleteSelected1);
  Handle(ClearProject1, &QAction::triggered, &TfrmMain::ClearProject1Click);
  Handle(OpenProject1, &QAction::triggered, &TfrmMain::OpenProject1Click);
  Handle(DeleteSelected1, &QAction::triggered, &TfrmMain::DeleteSelected1Click);
  Handle(Add1, &QAction::triggered, &TfrmMain::Add1Click);
  connect(dlgAdd, &QFileDialog::directoryEntered, this,
          [this](const QString& folder) { RunGuarded(this, [this, &folder] { ReportUnlistedNames(folder); }); });
  Handle(WindowsInstaller1, &QAction::triggered, &TfrmMain::WindowsInstaller1Click);
  Handle(InstallerSettings1, &QAction::triggered, &TfrmMain::InstallerSettings1Click);
  UpdateDeleteSelected();

  dlgOpen->setObjectName("dlgOpen");
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  // File names are case-sensitive here: the saved extension and its usual spellings all show.
  dlgOpen->setNameFilters({"Project Files (*.Mirvoproj *.MirvoProj *.mirvoproj)"});

  dlgAdd->setObjectName("dlgAdd");
  dlgAdd->setWindowTitle("Add Files");
  dlgAdd->setAcceptMode(QFileDialog::AcceptOpen);
  dlgAdd->setFileMode(QFileDialog::ExistingFiles);
  // "*", not "*.*": files without an extension are files too.
  dlgAdd->setNameFilters({"Any File (*)"});

  setTabOrder(ListBox1, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, feOutput);

  ArrangeControls();
  move(257, 122);
  Button1->setFocus();

  RunGuarded(this, [this, &arguments] { FormCreate(arguments); });
}

double TfrmMain::LayoutScale() const {
  // The window keeps its designed proportions and grows until the platform font's text fits.
  double scale = std::max(1.0, static_cast<double>(fontMetrics().height()) / DesignTextHeight);
  const QSize label = lblOut->sizeHint();
  scale = std::max({scale, static_cast<double>(label.width()) / LabelWidth,
                    static_cast<double>(label.height()) / LabelHeight});
  for (const QPushButton* button : {Button1, Button2}) {
    const QSize hint = button->sizeHint();
    scale = std::max({scale, static_cast<double>(hint.width()) / ButtonWidth,
                      static_cast<double>(hint.height()) / ButtonHeight});
  }
  const QSize edit = feOutput->findChild<QLineEdit*>()->sizeHint();
  scale = std::max(scale, static_cast<double>(edit.height()) / OutputHeight);
  const QFontMetrics status = lblStatus->fontMetrics();
  return std::max({scale, static_cast<double>(status.height() + 4) / StatusHeight,
                   static_cast<double>(status.horizontalAdvance(LongestFixedStatus) + 8) / ClientWidth});
}

void TfrmMain::ArrangeControls() {
  const double scale = LayoutScale();
  auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
  const int width = scaled(ClientWidth);
  const int height = scaled(ClientHeight);
  Button1->setGeometry(scaled(3), scaled(6), scaled(ButtonWidth), scaled(ButtonHeight));
  Button2->setGeometry(scaled(121), scaled(6), scaled(ButtonWidth), scaled(ButtonHeight));
  lblOut->setGeometry(scaled(2), scaled(35), scaled(LabelWidth), scaled(LabelHeight));
  // Both bottom-aligned controls span the width: the list fills the bottom, the output name sits
  // directly above it.
  const int listHeight = scaled(ListHeight);
  const int outputHeight = scaled(OutputHeight);
  ListBox1->setGeometry(0, height - listHeight, width, listHeight);
  feOutput->setGeometry(0, height - listHeight - outputHeight, width, outputHeight);
  lblStatus->setGeometry(scaled(2), height, width - scaled(4), scaled(StatusHeight));
  setFixedSize(width, height + scaled(StatusHeight));
}

void TfrmMain::FormCreate(const QStringList& arguments) {
  if (!arguments.isEmpty()) LoadProject(arguments.first());
}

void TfrmMain::LoadProject(const QString& path) {
  // Relative names lead from the project file's own folder.
  const TProject project = mirvo::LoadProjectForBuild(ToPath(path));
  // A name the window cannot show would be saved back altered: the project is refused whole.
  for (const std::string* name : {&project.Output}) {
    if (!IsRepresentable(*name))
      throw Exception("Cannot open the project " + ToPath(path) + ": " + ToPath(UnrepresentableNameMessage(*name)),
                      TErrorKind::Usage);
  }
  QStringList items;
  items.reserve(project.Files.Count());
  for (const std::string& entry : project.Files) {
    QString item = FromPath(entry);
    if (ToPath(item) != entry)
      throw Exception("Cannot open the project " + ToPath(path) + ": " + ToPath(UnrepresentableNameMessage(entry)),
                      TErrorKind::Usage);
    items.append(std::move(item));
  }
  feOutput->SetFileName(FromPath(project.Output));
  // One batch: the list lays itself out once, however long the project.
  ListBox1->clear();
  ListBox1->addItems(items);
  SetSettings(project.Settings);
}

TStringList TfrmMain::Files() const {
  TStringList files;
  for (int i = 0; i < ListBox1->count(); ++i) files.Add(ToPath(ListBox1->item(i)->text()));
  return files;
}

void TfrmMain::SetSettings(const TBuildSettings& settings) {
  FSettings = settings;
  WindowsInstaller1->setChecked(settings.Stub == TStubKind::Windows);
}

QString TfrmMain::StatusText() const { return FStatusText; }

QString TfrmMain::ShownStatus() const { return lblStatus->text(); }

void TfrmMain::ShowStatus(const QString& before, const QString& name, const QString& after, const QString& details) {
  FStatusText = before + name + after;
  // Only the name is shortened, in its middle; the sentence around it stays whole.
  const QFontMetrics metrics = lblStatus->fontMetrics();
  const int room = lblStatus->contentsRect().width() - metrics.horizontalAdvance(before + after);
  lblStatus->setText(before + metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0)) + after);
  lblStatus->setToolTip(PlainToolTip(details.isEmpty() ? FStatusText : details));
}

void TfrmMain::SetCompiling(bool compiling) {
  // Nothing that could change the project takes input while a compilation runs; the window still
  // paints, and closing it stops the compilation. Disabling Compile passes its focus on (to
  // C&ancel); it is given back when the compilation ends, so Return compiles again.
  if (compiling) FFocusBeforeCompile = focusWidget();
  for (QWidget* control : {static_cast<QWidget*>(ListBox1), static_cast<QWidget*>(Button1),
                           static_cast<QWidget*>(feOutput), static_cast<QWidget*>(lblOut)})
    control->setEnabled(!compiling);
  if (!compiling && FFocusBeforeCompile && FFocusBeforeCompile->isEnabled()) FFocusBeforeCompile->setFocus();
}

std::optional<std::string> TfrmMain::SigningPassword(const std::string& keyFile) {
  // A key file that cannot be read fails here, before anything is compressed.
  if (!TSecretKeyFile::Read(keyFile).Encrypted()) return std::string();
  QInputDialog dialog(this);
  dialog.setObjectName("dlgPassword");
  dialog.setWindowTitle(ApplicationTitle);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setLabelText("Password for the secret key " + FromPath(ExtractFileName(keyFile)) + ":");
  dialog.setToolTip(PlainToolTip(FromPath(keyFile)));
  if (TDialogs::Run(dialog) != QDialog::Accepted) return std::nullopt;
  return ToPath(dialog.textValue());
}

void TfrmMain::Button1Click() {
  if (FJob) return;
  // The dialog's delay counts from the click. Nothing here looks at the files on disk: with a long
  // list on a slow mount that would hold the window; the job does it on its worker.
  QElapsedTimer sinceClick;
  sinceClick.start();
  QStringList names;
  names.reserve(ListBox1->count());
  for (int i = 0; i < ListBox1->count(); ++i) names.append(ListBox1->item(i)->text());
  const std::string output = ToPath(feOutput->FileName());

  cab.SetCompressionLevel(FSettings.Level);
  cab.SetSavePaths(FSettings.SavePaths);
  cab.SetRecursePaths(FSettings.RecursePaths);

  TCompileOptions options;
  options.StubPath = FStubPath;
  options.Settings = FSettings;
  if (!FSettings.SignKey.empty()) {
    // Asked here, on the interface thread, before the job starts; the job only gets the answer.
    std::optional<std::string> password = SigningPassword(FSettings.SignKey);
    if (!password) return;
    options.AskPassword = [password = std::move(*password)](const std::string&) { return password; };
  }
  FJob = std::make_unique<TCompileJob>(cab, std::move(names), output, options);
  connect(FJob.get(), &TCompileJob::Finished, this, [this] {
    RunGuarded(this, [this] { CompilationFinished(); });
    emit CompilationEnded();
    if (FCloseRequested) close();
  });
  FProgress = std::make_unique<TCompileProgress>(this);
  connect(FJob.get(), &TCompileJob::ProgressChanged, FProgress.get(),
          [this] { FProgress->Report(FJob->Progress()); });
  connect(FProgress.get(), &TCompileProgress::Cancelled, FJob.get(), &TCompileJob::Cancel);
  // The dialog's own timer: it dies with the dialog, so it can never show it after the end.
  const int delay = static_cast<int>(std::max<qint64>(0, FProgressDelay - sinceClick.elapsed()));
  QTimer::singleShot(delay, FProgress.get(), [this] { FProgress->show(); });
  ShowStatus("Compiling...");
  SetCompiling(true);
  FJob->Start();
}

void TfrmMain::CompilationFinished() {
  // The job is deleted once its signal has returned; the progress dialog goes before any message.
  TCompileJob* job = FJob.release();
  job->deleteLater();
  FProgress.reset();
  SetCompiling(false);
  const QString output = feOutput->FileName();
  const QString cancelled = LongestFixedStatus;
  const QString cancelledDetails = "The compilation was cancelled; no installer was written.";
  if (FTerminating) {
    // The program is ending and nothing may wait for the user: what is left to say goes to
    // standard error. A stopped compilation has nothing to say.
    auto say = [](const std::string& message) { std::fprintf(stderr, "mirvo-install-maker: %s\n", message.c_str()); };
    for (const std::string& message : job->DeleteFailures()) say(message);
    if (const std::exception_ptr failure = job->Failure()) {
      try {
        std::rethrow_exception(failure);
      } catch (const Exception& e) {
        if (e.Kind() != TErrorKind::Cancelled) say(e.Message());
        else ShowStatus(cancelled, {}, {}, cancelledDetails);
      } catch (const std::exception& e) {
        say(e.what());
      }
    }
    if (const std::exception_ptr failure = job->ProjectFailure()) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        say(e.what());
      }
    }
    return;
  }

  for (const std::string& message : job->DeleteFailures())
    TDialogs::ShowMessage(nullptr, QMessageBox::NoIcon, FromPath(message));

  if (const std::exception_ptr failure = job->Failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) {
        ShowStatus(cancelled, {}, {}, cancelledDetails);
        return;
      }
      ShowStatus("Failed: nothing was written", {}, {}, FromPath(ErrorBoxText(FailureMessage(e))));
      // No file went in: the reasons are the message.
      if (e.Message() == FormatMessage(SNothingToInstall, ToPath(output)) && !job->Problems().empty()) {
        TDialogs::ShowMessage(this, QMessageBox::Critical,
                              FromPath(ErrorBoxText(e.Message())) + '\n' +
                                  ProblemsText(job->FoldersLeftOut(), job->Problems()));
        return;
      }
      throw;
    } catch (...) {
      ShowStatus("Failed: nothing was written");
      throw;
    }
  }

  const QString size = QLocale::system().formattedDataSize(QFileInfo(output).size());
  const int count = job->FilesWritten();
  const QString files = count == 1 ? QString("1 file") : QString("%1 files").arg(count);
  if (const std::exception_ptr failure = job->ProjectFailure()) {
    // The installer is in place; its project is not what it was built from. Said plainly.
    QString reason;
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      reason = FromPath(FailureMessage(e));
    } catch (const std::exception& e) {
      reason = FromPath(e.what());
    }
    const QString project = FromPath(ProjectPathFor(ToPath(output)));
    const QString text = QString("The installer %1 was written, but its project %2 was not saved, so the two "
                                 "no longer match: %3")
                             .arg(output, project, reason);
    ShowStatus({}, QFileInfo(output).fileName(), " written; its project was not saved", text);
    TDialogs::ShowMessage(this, QMessageBox::Warning, FromPath(ErrorBoxText(ToPath(text))));
  } else {
    QString details = QString("Compiled %1 (%2) into %3").arg(files, size, output);
    // An unsigned build takes away the signature of the installer it replaced.
    if (!job->RemovedSignature().empty())
      details += QString("; removed %1, which signed the installer this replaced").arg(FromPath(job->RemovedSignature()));
    ShowStatus(QString("%1, %2: ").arg(files, size), QFileInfo(output).fileName(), {}, details);
  }

  if (!job->FoldersLeftOut().empty() || !job->Problems().empty())
    TDialogs::ShowMessage(this, QMessageBox::Warning,
                          "The installer was written, but not every file went in as listed:\n" +
                              ProblemsText(job->FoldersLeftOut(), job->Problems()));
}

QString TfrmMain::ProblemsText(const std::vector<std::string>& foldersLeftOut,
                               const std::vector<TFileProblem>& problems) {
  // The files left out, grouped by reason, the reasons in the order they first came: a reason met
  // once is one line, one met more often heads the list of its files. At most MaxListedProblems
  // lines of names are listed; what is left over is counted.
  struct TGroup {
    std::function<QString(const QString& name)> One;  // the line of a group of one
    QString Heading;                                   // the heading of a larger one
    QStringList Names;
  };
  std::vector<TGroup> groups;
  std::map<std::string, size_t> groupOf;
  auto add = [&](const std::string& key, std::function<QString(const QString&)> one, const QString& heading,
                 const QString& name) {
    const auto [at, added] = groupOf.try_emplace(key, groups.size());
    if (added) groups.push_back({std::move(one), heading, {}});
    groups[at->second].Names.append(name);
  };
  for (const std::string& folder : foldersLeftOut)
    add("folder", [](const QString& name) { return name + ": a folder, left out (folders are not expanded)"; },
        "%1 folders left out (folders are not expanded):", FromPath(folder));
  for (const TFileProblem& problem : problems) {
    if (problem.Path.empty()) {
      const QString message = FromPath(problem.Message);
      add("message " + problem.Message, [message](const QString&) { return message; }, {}, {});
    } else {
      const QString reason = FromPath(problem.Reason);
      add("reason " + problem.Reason,
          [reason](const QString& name) { return FromPath(FormatMessage(SUnableToOpenFile, ToPath(name))) + ": " + reason; },
          "Unable to open %1 files: " + reason, FromPath(problem.Path));
    }
  }

  QStringList lines;
  int more = 0;
  for (const TGroup& group : groups) {
    if (group.Heading.isEmpty() || group.Names.size() == 1) {
      if (lines.size() < MaxListedProblems) lines.append(group.One(group.Names.first()));
      else more += 1;
      continue;
    }
    if (lines.size() >= MaxListedProblems) {
      more += static_cast<int>(group.Names.size());
      continue;
    }
    lines.append(group.Heading.arg(group.Names.size()));
    for (const QString& name : group.Names) {
      if (lines.size() <= MaxListedProblems) lines.append("    " + name);
      else more += 1;
    }
  }
  if (more > 0) lines.append(QString("(and %1 more)").arg(more));
  return lines.join('\n');
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!FJob) {
    QWidget::closeEvent(event);
    return;
  }
  // Closing stops the compilation; the window closes once it has ended and cleaned up.
  FCloseRequested = true;
  FJob->Cancel();
  if (FProgress) FProgress->reject();
  event->ignore();
}

void TfrmMain::Button2Click() { close(); }

void TfrmMain::StopForTermination() {
  FTerminating = true;
  if (FJob) FJob->Cancel();
}

QStringList TfrmMain::AcceptedNames(const QStringList& names, const std::vector<std::string>& refused) {
  QStringList accepted;
  QStringList reasons;
  for (const std::string& name : refused) reasons.append(UnrepresentableNameMessage(name));
  for (const QString& name : names) {
    if (LostInDecoding(name)) reasons.append(QString("The name %1 is not valid in the system's encoding (UTF-8)").arg(name));
    else accepted.append(name);
  }
  if (!reasons.isEmpty())
    TDialogs::ShowMessage(this, QMessageBox::Warning,
                          "These files were not added, since their names would not be kept as they are:\n" +
                              reasons.join('\n'));
  return accepted;
}

void TfrmMain::ReportUnlistedNames(const QString& folder) {
  if (folder == FUnlistedReported) return;
  FUnlistedReported = folder;
  const std::string path = ToPath(folder);
  std::vector<TDirectoryEntry> entries;
  if (!ListDirectory(path, entries)) return;
  QStringList reasons;
  for (const TDirectoryEntry& entry : entries)
    if (!IsRepresentable(entry.Name)) reasons.append(UnrepresentableNameMessage(IncludeTrailingPathDelimiter(path) + entry.Name));
  if (reasons.isEmpty()) return;
  reasons.sort();
  TDialogs::ShowMessage(dlgAdd, QMessageBox::Warning,
                        "These files are not listed and cannot be added, since their names would not be kept as "
                        "they are:\n" + reasons.join('\n'));
}

void TfrmMain::Add1Click() {
  // The folder the dialog opens in is looked at once it shows; later folders as they are entered.
  FUnlistedReported.clear();
  QTimer::singleShot(0, dlgAdd, [this] {
    if (dlgAdd->isVisible()) RunGuarded(this, [this] { ReportUnlistedNames(dlgAdd->directory().absolutePath()); });
  });
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgAdd);
  if (chosen) ListBox1->addItems(AcceptedNames(*chosen, {}));
}

void TfrmMain::FormDrop(const QStringList& names, const std::vector<std::string>& refused) {
  ListBox1->addItems(AcceptedNames(names, refused));
}

void TfrmMain::ClearProject1Click() {
  ListBox1->clear();
  feOutput->SetFileName(QString());
  SetSettings({});
}

void TfrmMain::OpenProject1Click() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgOpen);
  if (chosen && !chosen->isEmpty()) LoadProject(chosen->first());
}

void TfrmMain::DeleteSelected1Click() { qDeleteAll(ListBox1->selectedItems()); }

void TfrmMain::UpdateDeleteSelected() { DeleteSelected1->setEnabled(!ListBox1->selectedItems().isEmpty()); }

void TfrmMain::WindowsInstaller1Click() {
  FSettings.Stub = WindowsInstaller1->isChecked() ? TStubKind::Windows : TStubKind::Linux;
}

void TfrmMain::InstallerSettings1Click() {
  TInstallerSettingsDialog dialog(FSettings, this);
  if (TDialogs::Run(dialog) == QDialog::Accepted) SetSettings(dialog.Settings());
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  // Decided once per drag: reading the names of a large drop takes long, and moves come often.
  FDragHasFiles = !DroppedFiles(event->mimeData()).Empty();
  if (!FJob && FDragHasFiles) event->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!FJob && FDragHasFiles) event->acceptProposedAction();
  else event->ignore();
}

void TfrmMain::dragLeaveEvent(QDragLeaveEvent* event) {
  FDragHasFiles = false;
  QWidget::dragLeaveEvent(event);
}

void TfrmMain::dropEvent(QDropEvent* event) {
  FDragHasFiles = false;
  const TDroppedFiles dropped = DroppedFiles(event->mimeData());
  if (FJob || dropped.Empty()) return;
  event->acceptProposedAction();
  RunGuarded(this, [this, &dropped] { FormDrop(dropped.Names, dropped.Refused); });
}

}  // namespace mirvo
