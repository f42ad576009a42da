// TInstallerSettingsDialog: the "Installer settings" dialog, opened from the list's popup menu. It
// edits what the installer does besides unpacking (TInstallerSettings): a label shown when it runs,
// a setup command run in the target folder afterwards, a license file the user must accept first
// (chosen with a browse button), and the temporary mode. The project keeps them.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/buildsettings.h"

namespace mirvo {

class TInstallerSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  TInstallerSettingsDialog(const TInstallerSettings& settings, QWidget* parent);

  // The settings as the dialog's fields hold them.
  TInstallerSettings Settings() const;

 private:
  void BrowseLicense();

  QLineEdit* edLabel;
  QLineEdit* edRun;
  QLineEdit* edLicense;
  QPushButton* btnLicense;
  QPushButton* btnNoLicense;
  QCheckBox* cbTemp;
  QFileDialog* dlgLicense;
};

}  // namespace mirvo
