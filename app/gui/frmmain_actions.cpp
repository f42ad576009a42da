// The actions of the list's popup menu; see frmmain.h.
#include "app/gui/frmmain.h"

#include <QTimer>
#include <vector>

#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/installersettingsdialog.h"
#include "app/gui/qtstrings.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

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

}  // namespace mirvo
