// The actions of the list's popup menu: adding files and folders, the project, the installer's
// kind and settings, testing the written installer, its folder and the last compile report; see
// frmmain.h.
#include "app/gui/frmmain.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <exception>
#include <vector>

#include "app/gui/compilereport.h"
#include "app/gui/dialogs.h"
#include "app/gui/exceptionguard.h"
#include "app/gui/installersettingsdialog.h"
#include "app/gui/qtstrings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

// What each dialog shows the user; the dialogs are made for one use each.
void SetUpOpenDialog(QFileDialog& dialog) {
  dialog.setObjectName("dlgOpen");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // File names are case-sensitive here: the saved extension and its usual spellings all show.
  dialog.setNameFilters({"Project Files (*.Mirvoproj *.MirvoProj *.mirvoproj)"});
}

void SetUpAddDialog(QFileDialog& dialog) {
  dialog.setObjectName("dlgAdd");
  dialog.setWindowTitle("Add Files");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // "*", not "*.*": files without an extension are files too.
  dialog.setNameFilters({"Any File (*)"});
}

void SetUpAddFolderDialog(QFileDialog& dialog) {
  dialog.setObjectName("dlgAddFolder");
  dialog.setWindowTitle("Add Folder");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
}

}  // namespace

void TfrmMain::ReportUnlistedNames(QFileDialog& dialog, const QString& folder) {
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
  // A folder typed into the name field and entered with Return may leave its completer's popup up,
  // which would hide the message beneath it.
  TDialogs::HideCompleterPopups(dialog);
  TDialogs::ShowMessage(&dialog, QMessageBox::Warning,
                        "These files are not listed and cannot be added, since their names would not be kept as "
                        "they are:\n" + reasons.join('\n'));
}

void TfrmMain::Add1Click() {
  QFileDialog dialog(this);
  TDialogs::UsePlainIcons(dialog);
  SetUpAddDialog(dialog);
  if (!FAddFolder.isEmpty()) dialog.setDirectory(FAddFolder);
  connect(&dialog, &QFileDialog::directoryEntered, this, [this, &dialog](const QString& folder) {
    RunGuarded(this, [this, &dialog, &folder] { ReportUnlistedNames(dialog, folder); });
  });
  // The folder the dialog opens in is looked at once it shows; later folders as they are entered.
  FUnlistedReported.clear();
  QTimer::singleShot(0, &dialog, [this, &dialog] {
    if (dialog.isVisible()) RunGuarded(this, [this, &dialog] { ReportUnlistedNames(dialog, dialog.directory().absolutePath()); });
  });
  const std::optional<QStringList> chosen = TDialogs::Execute(dialog);
  FAddFolder = dialog.directory().absolutePath();
  if (chosen) AppendNames(*chosen);
}

void TfrmMain::AddFolder1Click() {
  QFileDialog dialog(this);
  TDialogs::UsePlainIcons(dialog);
  SetUpAddFolderDialog(dialog);
  if (!FAddFolder.isEmpty()) dialog.setDirectory(FAddFolder);
  const std::optional<QStringList> chosen = TDialogs::Execute(dialog);
  if (!chosen || chosen->isEmpty()) return;
  FAddFolder = QFileInfo(chosen->first()).absolutePath();
  const int before = ListBox1->count();
  AppendNames(*chosen);
  // Without that setting a folder is listed and left out of the installer; the user who chose one
  // learns it here rather than from the compilation.
  if (ListBox1->count() > before && !FSettings.RecursePaths)
    ShowStatus("Folders go in only with \"Pack folders with everything in them\" (Installer settings)");
}

void TfrmMain::ClearProject1Click() {
  ListBox1->clear();
  feOutput->SetFileName(QString());
  SetSettings({});
}

void TfrmMain::OpenProject1Click() {
  QFileDialog dialog(this);
  TDialogs::UsePlainIcons(dialog);
  SetUpOpenDialog(dialog);
  const std::optional<QStringList> chosen = TDialogs::Execute(dialog);
  if (chosen && !chosen->isEmpty()) LoadProject(chosen->first());
}

void TfrmMain::DeleteSelected1Click() { qDeleteAll(ListBox1->selectedItems()); }

void TfrmMain::UpdateDeleteSelected() { DeleteSelected1->setEnabled(!ListBox1->selectedItems().isEmpty()); }

void TfrmMain::WindowsInstaller1Click() {
  FSettings.Stub = WindowsInstaller1->isChecked() ? TStubKind::Windows : TStubKind::Linux;
  ApplyStubKind();
}

void TfrmMain::ApplyStubKind() {
  // A Linux installer is a program like any other there; a Windows one is named as Windows wants.
  if (FSettings.Stub == TStubKind::Windows)
    feOutput->SetFileKind({"Application Files (*.exe)"}, "exe", true);
  else
    feOutput->SetFileKind({"Linux Installers (*.run)", "Any File (*)"}, "run", false);
}

void TfrmMain::InstallerSettings1Click() {
  TInstallerSettingsDialog dialog(FSettings, this);
  dialog.SetListedFiles(Files());
  if (TDialogs::Run(dialog) == QDialog::Accepted) SetSettings(dialog.Settings());
}

void TfrmMain::UpdatePopupItems() {
  const QString output = feOutput->FileName();
  const bool written = !output.isEmpty() && QFileInfo(output).isFile();
  TestInstaller1->setEnabled(written && !Busy());
  OpenOutputFolder1->setEnabled(!output.isEmpty() && QFileInfo(output).absoluteDir().exists());
  CompileReport1->setEnabled(FReport.has_value());
}

void TfrmMain::TestInstaller1Click() {
  if (Busy()) return;
  const QString output = feOutput->FileName();
  FTest = std::make_unique<TInstallerTestJob>(ToPath(output));
  connect(FTest.get(), &TInstallerTestJob::Finished, this, [this] {
    RunGuarded(this, [this] { TestFinished(); });
    emit TestEnded();
    if (FCloseRequested) close();
  });
  ShowProgressOf(*FTest, 0);
  ShowStatus("Testing ", QFileInfo(output).fileName(), "...");
  SetBusy(true);
  FTest->Start();
}

void TfrmMain::TestFinished() {
  TInstallerTestJob* test = FTest.release();
  test->deleteLater();
  FProgress.reset();
  SetBusy(false);
  const QString output = FromPath(test->Path());
  const QString name = QFileInfo(output).fileName();
  const TInstallerTestResult& result = test->Result();
  const QString files = result.Files == 1 ? QString("1 file") : QString("%1 files").arg(result.Files);
  if (const std::exception_ptr failure = test->Failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) {
        ShowStatus("Test cancelled: ", name);
        return;
      }
      ShowStatus("Test failed: ", name, {}, FromPath(ErrorBoxText(FailureMessage(e))));
      throw;
    } catch (...) {
      ShowStatus("Test failed: ", name);
      throw;
    }
  }
  if (result.Failed > 0) {
    const QString text = QString("%1: %2 of %3 failed the test:\n").arg(output).arg(result.Failed).arg(files) +
                         test->Failures().join('\n');
    ShowStatus("Test failed: ", name, {}, text);
    if (!FTerminating) TDialogs::ShowMessage(this, QMessageBox::Critical, text);
    return;
  }
  const QString text = QString("%1: OK, %2 tested; each would be extracted as it was packed.").arg(output, files);
  ShowStatus(QString("Tested OK, %1: ").arg(files), name, {}, text);
  if (!FTerminating) TDialogs::ShowMessage(this, QMessageBox::Information, text);
}

void TfrmMain::OpenOutputFolder1Click() {
  const QString folder = QFileInfo(feOutput->FileName()).absolutePath();
  if (!TDialogs::OpenFolder(folder))
    throw Exception("Cannot show the folder " + ToPath(folder) + ": no program to show folders was found",
                    TErrorKind::Missing);
}

void TfrmMain::CompileReport1Click() {
  if (!FReport) return;
  TCompileReportDialog dialog(*FReport, this);
  TDialogs::Run(dialog);
}

}  // namespace mirvo
