// The main window; see frmmain.h.
#include "app/gui/frmmain.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "app/core/compilation.h"
#include "app/core/project.h"
#include "app/gui/compileprogress.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"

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

// The local files among a drop's URLs, in the drop's order.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList names;
  if (!data || !data->hasUrls()) return names;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) names.append(url.toLocalFile());
  return names;
}

// Gives the component's events back their defaults when a compilation ends on any path.
class TEventsReset {
 public:
  explicit TEventsReset(TZLBArchive& archive) : FArchive(archive) {}
  ~TEventsReset() {
    FArchive.OnErrorLogged = nullptr;
    FArchive.OnProgress = nullptr;
  }
  TEventsReset(const TEventsReset&) = delete;
  TEventsReset& operator=(const TEventsReset&) = delete;

 private:
  TZLBArchive& FArchive;
};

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
      Add1(new QAction("&Add", this)) {
  setObjectName("frmMain");
  setWindowTitle(QString::fromUtf8(ApplicationTitle));
  setAcceptDrops(true);
  cab.SetCompressionLevel(fcMaximum);

  ListBox1->setObjectName("ListBox1");
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->setSortingEnabled(false);
  // The list grows as wide as its longest entry and scrolls sideways to show all of it.
  ListBox1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(position)); });
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TfrmMain::UpdateDeleteSelected);

  // Enter, like Space, presses the button that has the focus.
  Button1->setObjectName("Button1");
  Button1->setAutoDefault(true);
  Handle(Button1, &QPushButton::clicked, &TfrmMain::Button1Click);
  Button2->setObjectName("Button2");
  Button2->setAutoDefault(true);
  Handle(Button2, &QPushButton::clicked, &TfrmMain::Button2Click);

  feOutput->setObjectName("feOutput");
  lblOut->setObjectName("lblOut");
  lblOut->setBuddy(feOutput);

  PopupMenu1->setObjectName("PopupMenu1");
  ClearProject1->setObjectName("ClearProject1");
  OpenProject1->setObjectName("OpenProject1");
  N1->setObjectName("N1");
  N1->setSeparator(true);
  DeleteSelected1->setObjectName("DeleteSelected1");
  DeleteSelected1->setShortcut(QKeySequence::Delete);
  DeleteSelected1->setShortcutContext(Qt::WidgetShortcut);
  Add1->setObjectName("Add1");
  PopupMenu1->addActions({ClearProject1, OpenProject1, N1, DeleteSelected1, Add1});
  // The Delete key works while the list has the focus.
  ListBox1->addAction(DeleteSelected1);
  Handle(ClearProject1, &QAction::triggered, &TfrmMain::ClearProject1Click);
  Handle(OpenProject1, &QAction::triggered, &TfrmMain::OpenProject1Click);
  Handle(DeleteSelected1, &QAction::triggered, &TfrmMain::DeleteSelected1Click);
  Handle(Add1, &QAction::triggered, &TfrmMain::Add1Click);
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
  return std::max(scale, static_cast<double>(edit.height()) / OutputHeight);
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
  setFixedSize(width, height);
}

void TfrmMain::FormCreate(const QStringList& arguments) {
  if (!arguments.isEmpty()) LoadProject(arguments.first());
}

void TfrmMain::LoadProject(const QString& path) {
  const TProject project = mirvo::LoadProject(ToPath(path));
  feOutput->SetFileName(FromPath(project.Output));
  ListBox1->clear();
  for (const std::string& entry : project.Files) ListBox1->addItem(FromPath(entry));
}

TStringList TfrmMain::Files() const {
  TStringList files;
  for (int i = 0; i < ListBox1->count(); ++i) files.Add(ToPath(ListBox1->item(i)->text()));
  return files;
}

void TfrmMain::Button1Click() {
  std::vector<std::string> problems;
  TCompileProgress progress(this, FProgressDelay);
  TEventsReset eventsReset(cab);
  cab.OnErrorLogged = [&problems](TZLBArchive&, const std::string& message) { problems.push_back(message); };
  cab.OnProgress = [&progress](TZLBArchive&, const std::string& message, int32_t percentage) {
    if (!message.empty()) progress.Report(FromPath(message), percentage);
  };

  TCompileOptions options;
  options.StubPath = FStubPath;
  options.OnDeleteFailed = [](const std::string& message) {
    TDialogs::ShowMessage(nullptr, QMessageBox::NoIcon, FromPath(message));
  };
  CompileInstaller(cab, Files(), ToPath(feOutput->FileName()), options);
  progress.hide();

  if (!problems.empty()) {
    QString text = "The installer was written, but not every file went in as listed:";
    const int listed = std::min(static_cast<int>(problems.size()), MaxListedProblems);
    for (int i = 0; i < listed; ++i) text += '\n' + FromPath(problems[static_cast<size_t>(i)]);
    if (static_cast<int>(problems.size()) > listed)
      text += QString("\n(and %1 more)").arg(static_cast<int>(problems.size()) - listed);
    TDialogs::ShowMessage(this, QMessageBox::Warning, text);
  }
}

void TfrmMain::Button2Click() { close(); }

void TfrmMain::Add1Click() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgAdd);
  if (chosen) ListBox1->addItems(*chosen);
}

void TfrmMain::FormDrop(const QStringList& names) { ListBox1->addItems(names); }

void TfrmMain::ClearProject1Click() {
  ListBox1->clear();
  feOutput->SetFileName(QString());
}

void TfrmMain::OpenProject1Click() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgOpen);
  if (chosen && !chosen->isEmpty()) LoadProject(chosen->first());
}

void TfrmMain::DeleteSelected1Click() { qDeleteAll(ListBox1->selectedItems()); }

void TfrmMain::UpdateDeleteSelected() { DeleteSelected1->setEnabled(!ListBox1->selectedItems().isEmpty()); }

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  const QStringList names = DroppedFiles(event->mimeData());
  if (names.isEmpty()) return;
  event->acceptProposedAction();
  RunGuarded(this, [this, &names] { FormDrop(names); });
}

}  // namespace mirvo
