// The installer settings dialog; see installersettingsdialog.h.
#include "app/gui/installersettingsdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

TInstallerSettingsDialog::TInstallerSettingsDialog(const TBuildSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FSettings(settings),
      cbLevel(new QComboBox(this)),
      cbRecurse(new QCheckBox("Pack &folders with everything in them", this)),
      cbSavePaths(new QCheckBox("Store the &paths of files under the folders listed", this)),
      edLabel(new QLineEdit(FromPath(settings.Installer.Label), this)),
      edRun(new QLineEdit(FromPath(settings.Installer.Run), this)),
      edLicense(new QLineEdit(this)),
      btnLicense(new QPushButton("&Browse...", this)),
      btnNoLicense(new QPushButton("&None", this)),
      cbTemp(new QCheckBox("Extract into a &temporary folder, removed afterwards", this)),
      edSignKey(new QLineEdit(this)),
      btnSignKey(new QPushButton("Sign with &key...", this)),
      btnNoSignKey(new QPushButton("&Unsigned", this)),
      dlgLicense(new QFileDialog(this)),
      dlgSignKey(new QFileDialog(this)),
      gbPublisher(new TPublisherFields(settings.Publisher, this)) {
  setObjectName("InstallerSettings");
  setWindowTitle("Installer settings");
  // In the order of TFileCompressionLevel.
  cbLevel->setObjectName("cbLevel");
  cbLevel->addItems({"None (stored)", "Fastest", "Default", "Maximum"});
  cbLevel->setCurrentIndex(static_cast<int>(settings.Level));
  cbRecurse->setObjectName("cbRecurse");
  cbRecurse->setChecked(settings.RecursePaths);
  cbSavePaths->setObjectName("cbSavePaths");
  cbSavePaths->setChecked(settings.SavePaths);
  edLabel->setObjectName("edLabel");
  edLabel->setPlaceholderText("shown when the installer runs");
  edRun->setObjectName("edRun");
  edRun->setPlaceholderText("run in the target folder after extraction");
  // The license is a file chosen with the browse button; the field shows it whole in its tooltip.
  edLicense->setObjectName("edLicense");
  edLicense->setReadOnly(true);
  ShowLicense(FromPath(settings.Installer.LicenseFile));
  btnLicense->setObjectName("btnLicense");
  btnNoLicense->setObjectName("btnNoLicense");
  cbTemp->setObjectName("cbTemp");
  cbTemp->setChecked(settings.Installer.Temp);
  dlgLicense->setObjectName("dlgLicense");
  dlgLicense->setWindowTitle("License File");
  dlgLicense->setAcceptMode(QFileDialog::AcceptOpen);
  dlgLicense->setFileMode(QFileDialog::ExistingFile);
  dlgLicense->setNameFilters({"Text Files (*.txt *.TXT)", "Any File (*)"});
  // The signing key, as the license: a file chosen with its button, shown whole in the tooltip.
  edSignKey->setObjectName("edSignKey");
  edSignKey->setReadOnly(true);
  edSignKey->setPlaceholderText("not signed");
  ShowSignKey(FromPath(settings.SignKey));
  btnSignKey->setObjectName("btnSignKey");
  btnNoSignKey->setObjectName("btnNoSignKey");
  dlgSignKey->setObjectName("dlgSignKey");
  dlgSignKey->setWindowTitle("Secret Key");
  dlgSignKey->setAcceptMode(QFileDialog::AcceptOpen);
  dlgSignKey->setFileMode(QFileDialog::ExistingFile);
  dlgSignKey->setNameFilters({"minisign Secret Keys (*.key)", "Any File (*)"});
  connect(btnSignKey, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BrowseSignKey(); }); });
  connect(btnNoSignKey, &QPushButton::clicked, this, [this] { ShowSignKey({}); });
  connect(btnLicense, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BrowseLicense(); }); });
  connect(btnNoLicense, &QPushButton::clicked, this, [this] { ShowLicense({}); });

  // Each label is made here with its field as buddy, so its accelerator moves the focus there (a
  // label that QFormLayout makes for a row holding a layout has none, and shows its "&").
  auto* form = new QFormLayout;
  auto row = [this, form](const char* name, const QString& text, QWidget* buddy, auto field) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setBuddy(buddy);
    form->addRow(label, field);
  };
  auto* license = new QHBoxLayout;
  license->addWidget(edLicense, 1);
  license->addWidget(btnLicense);
  license->addWidget(btnNoLicense);
  row("lblLevel", "Compression le&vel:", cbLevel, cbLevel);
  form->addRow(cbRecurse);
  form->addRow(cbSavePaths);
  row("lblLabel", "&Label:", edLabel, edLabel);
  row("lblRun", "&Setup command:", edRun, edRun);
  row("lblLicense", "L&icense file:", edLicense, license);
  form->addRow(cbTemp);
  auto* signKey = new QHBoxLayout;
  signKey->addWidget(edSignKey, 1);
  signKey->addWidget(btnSignKey);
  signKey->addWidget(btnNoSignKey);
  row("lblSignKey", "Si&gning key:", edSignKey, signKey);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // The publisher's block: the dialog wears the chosen icon, as the installer will.
  layout->addWidget(gbPublisher);
  auto wearIcon = [this](const QIcon& icon) { setWindowIcon(icon.isNull() ? QApplication::windowIcon() : icon); };
  connect(gbPublisher, &TPublisherFields::IconChanged, this, wearIcon);
  wearIcon(gbPublisher->Icon());
  layout->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

TBuildSettings TInstallerSettingsDialog::Settings() const {
  TBuildSettings settings = FSettings;
  settings.Level = static_cast<TFileCompressionLevel>(cbLevel->currentIndex());
  settings.RecursePaths = cbRecurse->isChecked();
  settings.SavePaths = cbSavePaths->isChecked();
  settings.Installer.Label = ToPath(edLabel->text());
  settings.Installer.Run = ToPath(edRun->text());
  settings.Installer.LicenseFile = ToPath(edLicense->text());
  settings.Installer.Temp = cbTemp->isChecked();
  settings.SignKey = ToPath(edSignKey->text());
  settings.Publisher = gbPublisher->Settings();
  return settings;
}

void TInstallerSettingsDialog::ShowLicense(const QString& path) {
  edLicense->setText(path);
  edLicense->setToolTip(PlainToolTip(path));
}

void TInstallerSettingsDialog::ShowSignKey(const QString& path) {
  edSignKey->setText(path);
  edSignKey->setToolTip(PlainToolTip(path));
}

void TInstallerSettingsDialog::BrowseSignKey() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgSignKey);
  if (!chosen || chosen->isEmpty()) return;
  ShowSignKey(chosen->first());
}

void TInstallerSettingsDialog::BrowseLicense() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgLicense);
  if (!chosen || chosen->isEmpty()) return;
  ShowLicense(chosen->first());
}

}  // namespace mirvo
