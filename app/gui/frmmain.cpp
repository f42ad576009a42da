// The main window: its controls, their layout and closing; see frmmain.h. The window's other
// rooms: the list and its drops (frmmain_list.cpp), the popup's actions (frmmain_actions.cpp),
// the compile flow and its report (frmmain_compile.cpp), the project's load and save
// (frmmain_project.cpp).
#include "app/gui/frmmain.h"

#include <QKeySequence>
#include <algorithm>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/widestrowdelegate.h"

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

// The status line: a row of its own under the list, across the window, below the designed area.
constexpr int StatusHeight = 17;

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
      N1(new QAction(this)),
      DeleteSelected1(new QAction("&Delete Selected", this)),
      Add1(new QAction("&Add", this)),
      AddFolder1(new QAction("Add F&older\u2026", this)),
      N2(new QAction(this)),
      WindowsInstaller1(new QAction("&Windows installer", this)),
      InstallerSettings1(new QAction("Installer &settings\u2026", this)),
      N3(new QAction(this)),
      TestInstaller1(new QAction("&Test installer", this)),
      OpenOutputFolder1(new QAction("Open output f&older", this)),
      CompileReport1(new QAction("Compile &report\u2026", this)),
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
  // answers Space, a click and Alt+A, never Return: a user who presses Return to compile twice
  // must never lose the window. While a compilation runs it is disabled with every other control.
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
  AddFolder1->setObjectName("AddFolder1");
  N2->setObjectName("N2");
  N2->setSeparator(true);
  WindowsInstaller1->setObjectName("WindowsInstaller1");
  WindowsInstaller1->setCheckable(true);
  InstallerSettings1->setObjectName("InstallerSettings1");
  N3->setObjectName("N3");
  N3->setSeparator(true);
  TestInstaller1->setObjectName("TestInstaller1");
  OpenOutputFolder1->setObjectName("OpenOutputFolder1");
  CompileReport1->setObjectName("CompileReport1");
  PopupMenu1->addActions({ClearProject1, OpenProject1, N1, DeleteSelected1, Add1, AddFolder1, N2, WindowsInstaller1,
                          InstallerSettings1, N3, TestInstaller1, OpenOutputFolder1, CompileReport1});
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmMain::UpdatePopupItems);
  // The Delete key works while the list has the focus.
  ListBox1->addAction(DeleteSelected1);
  Handle(ClearProject1, &QAction::triggered, &TfrmMain::ClearProject1Click);
  Handle(OpenProject1, &QAction::triggered, &TfrmMain::OpenProject1Click);
  Handle(DeleteSelected1, &QAction::triggered, &TfrmMain::DeleteSelected1Click);
  Handle(Add1, &QAction::triggered, &TfrmMain::Add1Click);
  Handle(AddFolder1, &QAction::triggered, &TfrmMain::AddFolder1Click);
  Handle(WindowsInstaller1, &QAction::triggered, &TfrmMain::WindowsInstaller1Click);
  Handle(InstallerSettings1, &QAction::triggered, &TfrmMain::InstallerSettings1Click);
  Handle(TestInstaller1, &QAction::triggered, &TfrmMain::TestInstaller1Click);
  Handle(OpenOutputFolder1, &QAction::triggered, &TfrmMain::OpenOutputFolder1Click);
  Handle(CompileReport1, &QAction::triggered, &TfrmMain::CompileReport1Click);
  UpdateDeleteSelected();
  UpdatePopupItems();
  ApplyStubKind();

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

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!Busy()) {
    QWidget::closeEvent(event);
    return;
  }
  // Closing stops the compilation or the test; the window closes once it has ended and cleaned up.
  FCloseRequested = true;
  if (FJob) FJob->Cancel();
  if (FTest) FTest->Cancel();
  if (FProgress) FProgress->reject();
  event->ignore();
}

void TfrmMain::Button2Click() {
  // Disabled while a compilation runs; a click queued before that never ends the program.
  if (!Busy()) close();
}

}  // namespace mirvo
