// The installer settings dialog; see installersettingsdialog.h.
#include "app/gui/installersettingsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"

namespace mirvo {

TInstallerSettingsDialog::TInstallerSettingsDialog(const TInstallerSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      edLabel(new QLineEdit(FromPath(settings.Label), this)),
      edRun(new QLineEdit(FromPath(settings.Run), this)),
      edLicense(new QLineEdit(FromPath(settings.LicenseFile), this)),
      btnLicense(new QPushButton("&Browse...", this)),
      btnNoLicense(new QPushButton("&None", this)),
      cbTemp(new QCheckBox("Extract into a &temporary folder, removed afterwards", this)),
      dlgLicense(new QFileDialog(this)) {
  setObjectName("InstallerSettings");
  setWindowTitle("Installer settings");
  edLabel->setObjectName("edLabel");
  edLabel->setPlaceholderText("shown when the installer runs");
  edRun->setObjectName("edRun");
  edRun->setPlaceholderText("run in the target folder after extraction");
  // The license is a file chosen with the browse button; the field shows it whole in its tooltip.
  edLicense->setObjectName("edLicense");
  edLicense->setReadOnly(true);
  edLicense->setToolTip(edLicense->text());
  btnLicense->setObjectName("btnLicense");
  btnNoLicense->setObjectName("btnNoLicense");
  cbTemp->setObjectName("cbTemp");
  cbTemp->setChecked(settings.Temp);
  dlgLicense->setObjectName("dlgLicense");
  dlgLicense->setWindowTitle("License File");
  dlgLicense->setAcceptMode(QFileDialog::AcceptOpen);
  dlgLicense->setFileMode(QFileDialog::ExistingFile);
  dlgLicense->setNameFilters({"Text Files (*.txt *.TXT)", "Any File (*)"});
  connect(btnLicense, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BrowseLicense(); }); });
  connect(btnNoLicense, &QPushButton::clicked, this, [this] {
    edLicense->clear();
    edLicense->setToolTip({});
  });

  auto* license = new QHBoxLayout;
  license->addWidget(edLicense, 1);
  license->addWidget(btnLicense);
  license->addWidget(btnNoLicense);
  auto* form = new QFormLayout;
  form->addRow("&Label:", edLabel);
  form->addRow("&Setup command:", edRun);
  form->addRow("&License file:", license);
  form->addRow(cbTemp);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

TInstallerSettings TInstallerSettingsDialog::Settings() const {
  TInstallerSettings settings;
  settings.Label = ToPath(edLabel->text());
  settings.Run = ToPath(edRun->text());
  settings.LicenseFile = ToPath(edLicense->text());
  settings.Temp = cbTemp->isChecked();
  return settings;
}

void TInstallerSettingsDialog::BrowseLicense() {
  const std::optional<QStringList> chosen = TDialogs::Execute(*dlgLicense);
  if (!chosen || chosen->isEmpty()) return;
  edLicense->setText(chosen->first());
  edLicense->setToolTip(chosen->first());
}

}  // namespace mirvo
