// TInstallerSettingsDialog: the "Installer settings" dialog, opened from the list's popup menu. It
// edits the build settings that the project keeps besides the stub: how files are packed (the
// compression level, folders packed as trees with their contents, paths stored under the folders
// as listed) and what the installer does besides unpacking (TInstallerSettings): a label shown
// when it runs, a setup command run in the target folder afterwards, a license file the user must
// accept first (chosen with a browse button), the default target folder, and the temporary mode;
// and the minisign secret key the installer is signed with ("Sign with key...", a file chosen
// with a dialog; its password is asked for when the installer is compiled, never kept); the
// publisher's identity in a Windows installer (TPublisherFields), whose icon the dialog shows in
// its title bar; and whether the installer records every file's SHA-256. Every label has its own
// accelerator, which moves the focus to its field. File dialogs are made for each browse and
// destroyed after it.
//
// What it keeps is checked when OK is pressed, in the dialog's own terms. Refused, the dialog
// staying open at the field to change: a target folder together with the temporary mode (the
// installer would refuse the pair), a signing key that is not a minisign secret key. Said in a
// warning, and kept: a setup command whose first word names no file of the list (as `mirvo build`
// warns), a license or key file that no longer exists; such a file's field is marked as missing,
// also when the dialog opens.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/buildsettings.h"
#include "app/gui/publisherfields.h"
#include "platform/stringlist.h"

namespace mirvo {

class TInstallerSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  TInstallerSettingsDialog(const TBuildSettings& settings, QWidget* parent);

  // The settings as the dialog's fields hold them; the stub is the one it was given.
  TBuildSettings Settings() const;

  // The project's list, which the setup command is checked against.
  void SetListedFiles(const TStringList& files) { FFiles = files; }

  // The text of a refusal when a target folder and the temporary mode are both set.
  static constexpr const char* STargetWithTemp =
      "The installer cannot extract both into a target folder and into a temporary folder: clear "
      "\"Target folder\" or \"Extract into a temporary folder\"";

 public slots:
  // Checks what the fields hold, then closes the dialog with Accepted unless something is refused.
  void accept() override;

 private:
  // Shows path in a file's field, marked when no file is there.
  void ShowFile(QLineEdit* field, const QString& path);
  // Runs a file dialog made for this browse; the chosen path, or "" when cancelled.
  QString BrowseFile(const char* name, const QString& title, const QStringList& nameFilters);
  // Shows a refusal and moves the focus to field.
  void Refuse(QWidget* field, const QString& text);

  TBuildSettings FSettings;
  QComboBox* cbLevel;
  QCheckBox* cbRecurse;
  QCheckBox* cbSavePaths;
  QLineEdit* edLabel;
  QLineEdit* edRun;
  QLineEdit* edLicense;
  QLineEdit* edTarget;
  QPushButton* btnLicense;
  QPushButton* btnNoLicense;
  QCheckBox* cbTemp;
  QLineEdit* edSignKey;
  QPushButton* btnSignKey;
  QPushButton* btnNoSignKey;
  // What a Windows installer says of its publisher; its icon titles the dialog.
  TPublisherFields* gbPublisher;
  // Every file's SHA-256 recorded in the installer (TBuildSettings::StoreSha256).
  QCheckBox* cbSha256 = nullptr;
  TStringList FFiles;
};

}  // namespace mirvo
