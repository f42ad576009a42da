// The installer settings dialog; see installersettingsdialog.h.
#include "app/gui/installersettingsdialog.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/compilation.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "trust/secretkey.h"

namespace mirvo {

namespace {

// The mark of a file field whose file is missing: a warning sign at its end.
constexpr const char* MissingMarkName = "MissingMark";

// A warning of the core ("the setup command runs ...") as a sentence of its own.
QString Sentence(const std::string& warning) {
  QString text = FromPath(warning);
  // An empty warning comes back empty, since text[0] needs at least one character to capitalise.
  if (text.isEmpty()) return text;
  text[0] = text[0].toUpper();
  // A period is added only when none of ".", "?" or "!" ends the text: "runs setup.sh" becomes
  // "Runs setup.sh." while "runs it?" becomes "Runs it?".
  if (!QString(".?!").contains(text.back())) text += '.';
  return text;
}

}  // namespace

// Every control is filled from the settings given. FSettings keeps the whole copy, so Settings()
// can hand back any setting this dialog does not show unchanged.
TInstallerSettingsDialog::TInstallerSettingsDialog(const TBuildSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FSettings(settings),
      cbLevel(new QComboBox(this)),
      cbRecurse(new QCheckBox("Pack &folders with everything in them", this)),
      cbSavePaths(new QCheckBox("Store the &paths of files under the folders listed", this)),
      edLabel(new QLineEdit(FromPath(settings.Installer.Label), this)),
      edRun(new QLineEdit(FromPath(settings.Installer.Run), this)),
      edLicense(new QLineEdit(this)),
      edTarget(new QLineEdit(FromPath(settings.Installer.Target), this)),
      btnLicense(new QPushButton("&Browse...", this)),
      btnNoLicense(new QPushButton("&None", this)),
      cbTemp(new QCheckBox("Extract into a &temporary folder, removed afterwards", this)),
      edSignKey(new QLineEdit(this)),
      btnSignKey(new QPushButton("Sign with &key...", this)),
      btnNoSignKey(new QPushButton("&Unsigned", this)),
      gbPublisher(new TPublisherFields(settings.Publisher, this)) {
  setObjectName("InstallerSettings");
  setWindowTitle("Installer settings");
  // In the order of TFileCompressionLevel.
  cbLevel->setObjectName("cbLevel");
  cbLevel->addItems({"None (stored)", "Fastest", "Default", "Maximum"});
  // The index is the enum's numeric value, and Settings() casts the index straight back, so this
  // list and TFileCompressionLevel must change together.
  cbLevel->setCurrentIndex(static_cast<int>(settings.Level));
  cbRecurse->setObjectName("cbRecurse");
  cbRecurse->setChecked(settings.RecursePaths);
  cbSavePaths->setObjectName("cbSavePaths");
  cbSavePaths->setChecked(settings.SavePaths);
  edLabel->setObjectName("edLabel");
  edLabel->setPlaceholderText("shown when the installer runs");
  edRun->setObjectName("edRun");
  edRun->setPlaceholderText("run in the target folder after extraction");
  edTarget->setObjectName("edTarget");
  edTarget->setPlaceholderText("the folder the installer is started in");
  edTarget->setToolTip("Where the installer extracts its files unless told otherwise (--target): a folder "
                       "relative to where it is started, or an absolute one; made when missing.");
  cbTemp->setObjectName("cbTemp");
  cbTemp->setChecked(settings.Installer.Temp);

  // The license and the signing key are files chosen with their buttons; each field shows its file
  // whole in its tooltip, and is marked when the file is missing.
  for (QLineEdit* field : {edLicense, edSignKey}) {
    // Read-only, so the text changes only through ShowFile, which keeps the tooltip and the
    // warning mark in step with it.
    field->setReadOnly(true);
    // The action is made with the field as its parent, and ShowFile finds it again by this object
    // name. This loop must run before the first ShowFile call below, or that lookup finds nothing.
    QAction* mark = field->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QLineEdit::TrailingPosition);
    mark->setObjectName(MissingMarkName);
    mark->setVisible(false);
  }
  edLicense->setObjectName("edLicense");
  // The missing mark is shown at once if the stored license file is already gone.
  ShowFile(edLicense, FromPath(settings.Installer.LicenseFile));
  btnLicense->setObjectName("btnLicense");
  btnNoLicense->setObjectName("btnNoLicense");
  edSignKey->setObjectName("edSignKey");
  edSignKey->setPlaceholderText("not signed");
  ShowFile(edSignKey, FromPath(settings.SignKey));
  btnSignKey->setObjectName("btnSignKey");
  btnNoSignKey->setObjectName("btnNoSignKey");
  connect(btnLicense, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [this] {
      // An empty result means the file dialog was dismissed, which leaves the field as it was;
      // only the None button clears it.
      const QString chosen = BrowseFile("dlgLicense", "License File", {"Text Files (*.txt *.TXT)", "Any File (*)"});
      if (!chosen.isEmpty()) ShowFile(edLicense, chosen);
    });
  });
  connect(btnNoLicense, &QPushButton::clicked, this, [this] { ShowFile(edLicense, {}); });
  connect(btnSignKey, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [this] {
      const QString chosen = BrowseFile("dlgSignKey", "Secret Key", {"minisign Secret Keys (*.key)", "Any File (*)"});
      if (!chosen.isEmpty()) ShowFile(edSignKey, chosen);
    });
  });
  connect(btnNoSignKey, &QPushButton::clicked, this, [this] { ShowFile(edSignKey, {}); });

  // Each label is made here with its field as buddy, so its accelerator moves the focus there (a
  // label that QFormLayout makes for a row holding a layout has none, and shows its "&").
  auto* form = new QFormLayout;
  // The field is taken as auto because QFormLayout::addRow has overloads for both a widget and a
  // layout; the license and key rows pass a layout, while the buddy stays the line edit.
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
  // The target and the temporary mode exclude each other; they stand together.
  row("lblTarget", "Targ&et folder:", edTarget, edTarget);
  form->addRow(cbTemp);
  auto* signKey = new QHBoxLayout;
  signKey->addWidget(edSignKey, 1);
  signKey->addWidget(btnSignKey);
  signKey->addWidget(btnNoSignKey);
  row("lblSignKey", "Si&gning key:", edSignKey, signKey);
  // Stored digests.
  cbSha256 = new QCheckBox("Record each file's SHA-&256 in the installer", this);
  cbSha256->setObjectName("cbSha256");
  cbSha256->setToolTip("The installer then checks each file against it besides its CRC-32; 32 bytes a file");
  cbSha256->setChecked(settings.StoreSha256);
  form->addRow(cbSha256);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("Buttons");
  // OK goes to this class's accept(), which checks the settings first; Cancel closes at once
  // without any check.
  connect(buttons, &QDialogButtonBox::accepted, this, &TInstallerSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // The publisher's block: the dialog wears the chosen icon, as the installer will.
  layout->addWidget(gbPublisher);
  // A null icon, meaning none is chosen, falls back to the application's icon; the call below sets
  // the starting icon before any change is signalled.
  auto wearIcon = [this](const QIcon& icon) { setWindowIcon(icon.isNull() ? QApplication::windowIcon() : icon); };
  connect(gbPublisher, &TPublisherFields::IconChanged, this, wearIcon);
  wearIcon(gbPublisher->Icon());
  layout->addWidget(buttons);
  // Wide enough for about 60 average characters of the dialog's font.
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

TBuildSettings TInstallerSettingsDialog::Settings() const {
  // Starting from the stored copy carries every field without a control here through unchanged.
  TBuildSettings settings = FSettings;
  settings.Level = static_cast<TFileCompressionLevel>(cbLevel->currentIndex());
  settings.RecursePaths = cbRecurse->isChecked();
  settings.SavePaths = cbSavePaths->isChecked();
  settings.Installer.Label = ToPath(edLabel->text());
  settings.Installer.Run = ToPath(edRun->text());
  // The field's text is exactly the path last given to ShowFile; an empty one means no license.
  settings.Installer.LicenseFile = ToPath(edLicense->text());
  settings.Installer.Target = ToPath(edTarget->text());
  settings.Installer.Temp = cbTemp->isChecked();
  settings.SignKey = ToPath(edSignKey->text());
  settings.Publisher = gbPublisher->Settings();
  settings.StoreSha256 = cbSha256->isChecked();
  return settings;
}

void TInstallerSettingsDialog::ShowFile(QLineEdit* field, const QString& path) {
  // An empty path is never missing: it means no file, so the None and Unsigned buttons also hide
  // the mark.
  const bool missing = !path.isEmpty() && !FileExists(ToPath(path));
  field->setText(path);
  field->setToolTip(PlainToolTip(missing ? path + "\nThis file does not exist." : path));
  // Looks up the action made in the constructor for this field by its object name.
  field->findChild<QAction*>(MissingMarkName)->setVisible(missing);
  field->findChild<QAction*>(MissingMarkName)->setToolTip(missing ? "This file does not exist." : QString());
}

QString TInstallerSettingsDialog::BrowseFile(const char* name, const QString& title, const QStringList& nameFilters) {
  QFileDialog dialog(this);
  TDialogs::UsePlainIcons(dialog);
  dialog.setObjectName(name);
  dialog.setWindowTitle(title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(nameFilters);
  const std::optional<QStringList> chosen = TDialogs::Execute(dialog);
  // Cancelling, or a dialog that returns no name, yields an empty string.
  return chosen && !chosen->isEmpty() ? chosen->first() : QString();
}

// The warning is shown and the focus moves to the field at fault; callers then return before
// QDialog::accept, so the dialog stays open for a correction.
void TInstallerSettingsDialog::Refuse(QWidget* field, const QString& text) {
  TDialogs::ShowMessage(this, QMessageBox::Warning, text);
  field->setFocus();
}

void TInstallerSettingsDialog::accept() {
  RunGuarded(this, [this] {
    const TBuildSettings settings = Settings();
    // A target folder and a temporary folder exclude each other, so this refuses to close rather
    // than keep both.
    if (!settings.Installer.Target.empty() && settings.Installer.Temp) {
      Refuse(edTarget, QString(STargetWithTemp) + '.');
      return;
    }
    // What is there now is checked again: a file may have come or gone since the dialog opened.
    ShowFile(edLicense, edLicense->text());
    ShowFile(edSignKey, edSignKey->text());
    QStringList warnings;
    // Only an existing key is read. A key that fails to read blocks closing, while a missing key
    // is merely one of the warnings below.
    if (!settings.SignKey.empty() && FileExists(settings.SignKey)) {
      try {
        TSecretKeyFile::Read(settings.SignKey);
      } catch (const Exception& e) {
        Refuse(edSignKey, "The signing key cannot be used: " + FromPath(ErrorBoxText(FailureMessage(e))));
        return;
      }
    }
    // These warnings never block: they are shown together, and the dialog is still accepted.
    if (!settings.Installer.LicenseFile.empty() && !FileExists(settings.Installer.LicenseFile))
      warnings.append("The license file " + edLicense->text() + " does not exist; the compilation needs it.");
    if (!settings.SignKey.empty() && !FileExists(settings.SignKey))
      warnings.append("The signing key " + edSignKey->text() + " does not exist; the compilation needs it.");
    // What `mirvo build` warns of the setup command.
    const std::string& run = settings.Installer.Run;
    // Empty results mean nothing to warn of; the list warning checks the command against FFiles
    // under the new settings, not the ones the dialog opened with.
    for (const std::string& warning : {SetupCommandEndWarning(run), SetupCommandListWarning(run, FFiles, settings)})
      if (!warning.empty()) warnings.append(Sentence(warning));
    // All warnings go in one message, one sentence per line, before the dialog closes as accepted.
    if (!warnings.isEmpty()) TDialogs::ShowMessage(this, QMessageBox::Warning, warnings.join('\n'));
    QDialog::accept();
  });
}

}  // namespace mirvo
