// TInstallerSettingsDialog: the "Installer settings" dialog, opened from the list's popup menu. It
// edits the build settings that the project keeps besides the stub: how files are packed (the
// compression level, folders packed as trees with their contents, paths stored under the folders
// as listed) and what the installer does besides unpacking (TInstallerSettings): a label shown
// when it runs, a setup command run in the target folder afterwards, a license file the user must
// accept first (chosen with a browse button), and the temporary mode; and the minisign secret key
// the installer is signed with ("Sign with key...", a file chosen with a dialog; its password is
// asked for when the installer is compiled, never kept); and the publisher's identity in a Windows
// installer (TPublisherFields), whose icon the dialog shows in its title bar. Every label has its own accelerator,
// which moves the focus to its field.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/buildsettings.h"
#include "app/gui/publisherfields.h"

namespace mirvo {

class TInstallerSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  TInstallerSettingsDialog(const TBuildSettings& settings, QWidget* parent);

  // The settings as the dialog's fields hold them; the stub is the one it was given.
  TBuildSettings Settings() const;

 private:
  void BrowseLicense();
  void ShowLicense(const QString& path);
  void BrowseSignKey();
  void ShowSignKey(const QString& path);

  TBuildSettings FSettings;
  QComboBox* cbLevel;
  QCheckBox* cbRecurse;
  QCheckBox* cbSavePaths;
  QLineEdit* edLabel;
  QLineEdit* edRun;
  QLineEdit* edLicense;
  QPushButton* btnLicense;
  QPushButton* btnNoLicense;
  QCheckBox* cbTemp;
  QLineEdit* edSignKey;
  QPushButton* btnSignKey;
  QPushButton* btnNoSignKey;
  QFileDialog* dlgLicense;
  QFileDialog* dlgSignKey;
  // What a Windows installer says of its publisher; its icon titles the dialog.
  TPublisherFields* gbPublisher;
};

}  // namespace mirvo
