// The publisher's fields of the installer settings dialog; see publisherfields.h.
#include "app/gui/publisherfields.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

// Builds every field from settings. The icon is set last through ShowIcon, so its path, tooltip
// and image are filled the same way a later browse fills them; the IconChanged it emits here comes
// before any caller can have connected to it.
TPublisherFields::TPublisherFields(const TPublisherSettings& settings, QWidget* parent)
    : QGroupBox("Windows installer", parent),
      edIcon(new QLineEdit(this)),
      lblIconImage(new QLabel(this)),
      btnIcon(new QPushButton("Bro&wse...", this)),
      btnNoIcon(new QPushButton("N&o icon", this)),
      edProductName(new QLineEdit(FromPath(settings.ProductName), this)),
      edProductVersion(new QLineEdit(FromPath(settings.ProductVersion), this)),
      edCompany(new QLineEdit(FromPath(settings.Company), this)),
      edDescription(new QLineEdit(FromPath(settings.Description), this)),
      edCopyright(new QLineEdit(FromPath(settings.Copyright), this)),
      cbPerMachine(new QCheckBox("Install for every user (asks for administrator rig&hts)", this)),
      dlgIcon(new QFileDialog(this)) {
  setObjectName("gbPublisher");
  edIcon->setObjectName("edIcon");
  edIcon->setReadOnly(true);
  edIcon->setPlaceholderText("the installer's own icon");
  // The image square follows the font: with a 16-pixel line height it is 20 by 20 pixels.
  const int iconSize = fontMetrics().height() + 4;
  lblIconImage->setObjectName("lblIconImage");
  lblIconImage->setFixedSize(iconSize, iconSize);
  btnIcon->setObjectName("btnIcon");
  btnNoIcon->setObjectName("btnNoIcon");
  edProductName->setObjectName("edProductName");
  edProductName->setPlaceholderText("the label, else the installer's name");
  edProductVersion->setObjectName("edProductVersion");
  // With the validator below, "1.2.3" and "12345.0.0.1" can be typed, but "123456" and "1.2.3.4.5"
  // cannot. An empty field stands for the default that the placeholder shows.
  edProductVersion->setPlaceholderText("0.0.0.0");
  // One to four numbers separated by dots; the build says which number is too large.
  edProductVersion->setValidator(
      new QRegularExpressionValidator(QRegularExpression(R"(\d{1,5}(\.\d{1,5}){0,3})"), edProductVersion));
  edCompany->setObjectName("edCompany");
  edDescription->setObjectName("edDescription");
  edDescription->setPlaceholderText("\"<product> Setup\"");
  edCopyright->setObjectName("edCopyright");
  cbPerMachine->setObjectName("cbPerMachine");
  cbPerMachine->setChecked(settings.PerMachine);
  dlgIcon->setObjectName("dlgIcon");
  dlgIcon->setWindowTitle("Installer Icon");
  // The dialog is made once, as a child of the group, and is reused for each browse; only an
  // existing file can be chosen.
  dlgIcon->setAcceptMode(QFileDialog::AcceptOpen);
  dlgIcon->setFileMode(QFileDialog::ExistingFile);
  dlgIcon->setNameFilters({"Icons (*.ico *.ICO)", "Any File (*)"});
  connect(btnIcon, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BrowseIcon(); }); });
  // Clearing goes through ShowIcon with an empty path, which also empties the image and emits
  // IconChanged with a null icon.
  connect(btnNoIcon, &QPushButton::clicked, this, [this] { ShowIcon({}); });

  auto* form = new QFormLayout(this);
  // Each label gets the field as its buddy, so the label's accelerator moves the focus there. The
  // field parameter is generic so that a plain widget or a whole layout (the icon row) can fill
  // the row.
  auto row = [this, form](const char* name, const QString& text, QWidget* buddy, auto field) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setBuddy(buddy);
    form->addRow(label, field);
  };
  auto* icon = new QHBoxLayout;
  icon->addWidget(lblIconImage);
  icon->addWidget(edIcon, 1);
  icon->addWidget(btnIcon);
  icon->addWidget(btnNoIcon);
  // The buddy is the read-only path field, so the accelerator focuses it even though it cannot be
  // typed in.
  row("lblIcon", "I&con:", edIcon, icon);
  row("lblProductName", "Product n&ame:", edProductName, edProductName);
  row("lblProductVersion", "P&roduct version:", edProductVersion, edProductVersion);
  row("lblCompany", "Co&mpany:", edCompany, edCompany);
  row("lblDescription", "&Description:", edDescription, edDescription);
  row("lblCopyright", "Cop&yright:", edCopyright, edCopyright);
  // The checkbox takes a row of its own without a label; its own text carries its accelerator.
  form->addRow(cbPerMachine);
  ShowIcon(FromPath(settings.IconFile));
}

// Reads each field back as it stands: an empty text stays empty, which stands for the default.
TPublisherSettings TPublisherFields::Settings() const {
  TPublisherSettings settings;
  settings.IconFile = ToPath(edIcon->text());
  settings.ProductName = ToPath(edProductName->text());
  settings.ProductVersion = ToPath(edProductVersion->text());
  settings.Company = ToPath(edCompany->text());
  settings.Description = ToPath(edDescription->text());
  settings.Copyright = ToPath(edCopyright->text());
  settings.PerMachine = cbPerMachine->isChecked();
  return settings;
}

void TPublisherFields::ShowIcon(const QString& path) {
  edIcon->setText(path);
  edIcon->setToolTip(PlainToolTip(path));
  FIcon = path.isEmpty() ? QIcon() : QIcon(path);
  // An icon made from a file that yields no image can still be non-null. One with no available
  // sizes is dropped, so an unreadable file shows as no icon, both here and in Icon().
  if (!FIcon.isNull() && FIcon.availableSizes().isEmpty()) FIcon = QIcon();
  // The image is scaled to the label's fixed square.
  lblIconImage->setPixmap(FIcon.isNull() ? QPixmap() : FIcon.pixmap(lblIconImage->size()));
  emit IconChanged(FIcon);
}

void TPublisherFields::BrowseIcon() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgIcon);
  // A cancelled dialog or an empty choice leaves the current icon as it was; otherwise the first
  // path chosen is shown.
  if (!chosen || chosen->isEmpty()) return;
  ShowIcon(chosen->first());
}

}  // namespace mirvo
