// The Windows installer in its window; see windowedinstall.h. The window (platform layer) asks
// for the folder and shows the run; this file opens the archive and installs it, entry by entry,
// on the window's worker thread: the room is checked before anything is written, every change is
// journalled, a file that cannot be written is offered for Retry, and a run that is cancelled or
// cannot install every file is undone.
#include "stub/windowedinstall.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extraction.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/installerwindow.h"
#include "platform/installjournal.h"
#include "platform/knownfolder.h"
#include "platform/paths.h"
#include "platform/privatefolder.h"
#include "platform/setupcommand.h"
#include "platform/targetdirectory.h"
#include "stub/installer.h"
#include "stub/installfolder.h"
#include "stub/stuboptions.h"

namespace mirvo {

namespace {

std::string MessageOf(const Exception& e) {
  return e.OsError() ? e.Message() + " (" + SystemErrorMessage(e.OsError()) + ")" : e.Message();
}

// 12.4 MB, as the window shows sizes (decimal units, as Explorer's neighbours in setup programs).
std::string SizeText(int64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Installs every entry below target, on the window's worker thread; status receives the console's
// exit status for the outcomes.
TInstallerWindowReport InstallFiles(TArchiveReader& reader, const TTreeInfo* tree, const TRoomNeeded& needed,
                                    const std::string& target, bool replace, const std::string& command,
                                    TInstallerWindowProgress& progress, int& status) {
  // Before anything is written: the room, and the folder that this run makes.
  const TTargetPlace place = FindTargetPlace(target);
  TFileSystemRoom room;
  if (GetFileSystemRoom(place.Existing, room)) {
    const std::string shortfall = RoomShortfall(place.Existing, needed, room);
    if (!shortfall.empty()) throw Exception(shortfall + ". Please choose another folder.", TErrorKind::Io);
  }
  // Declared in this order so that, leaving by an exception, the folder is let go first, then the
  // journal undoes the run, then the folder the run made goes.
  TCreatedFolder created(place.FirstCreated);
  TInstallJournal journal;
  std::optional<TTargetDirectory> folder(std::in_place, target);
  created.Remember();
  folder->UseJournal(&journal);

  std::optional<TExtraction> extraction(std::in_place, reader, *folder, replace);
  extraction->UseTree(tree);
  const auto& entries = reader.Entries();
  // The settings and the tree are no files of the installer's: never written, not counted. The
  // tree's links come after the files.
  std::vector<size_t> files;
  size_t count = 0;
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (IsMetadataEntry(entries[i]) || IsLaterPart(tree, i)) continue;
    ++count;
    if (extraction->MadeByFinishTree(i)) continue;
    files.push_back(i);
    total += std::max<int64_t>(FileSizeAt(tree, entries, i), 0);
  }
  int64_t before = 0;
  size_t shown = 0;
  TInstallerWindowReport report;
  status = ExitSuccess;
  auto account = [&](size_t index, const TExtractionResult& result) {
    switch (result.Outcome) {
      case TEntryOutcome::Extracted: ++report.Extracted; return;
      case TEntryOutcome::Kept: ++report.Kept; return;
      case TEntryOutcome::Refused:
      case TEntryOutcome::Damaged: status = ExitDamaged; break;
      case TEntryOutcome::NotWritten:
        if (status == ExitSuccess) status = ExitNotWritten;
        break;
    }
    // A problem reported under the tree's own entry is a folder's.
    if (tree && index == tree->EntryIndex) ++report.FoldersNotInstalled;
    else ++report.FilesNotInstalled;
    report.Problems.push_back(result.Message);
  };
  try {
    for (size_t i : files) {
      if (progress.CancelRequested()) break;
      std::string name = EntryDisplayName(entries[i]);
      progress.Show(++shown, count, name, before, total);
      TExtractionResult result;
      // A file that cannot be written (held open by a program, a folder in the way, a full disk)
      // is offered again until the user gives up.
      for (;;) {
        result = extraction->ExtractEntry(i, [&](int64_t done, int64_t) {
          if (progress.CancelRequested()) throw Exception("Cancelled", TErrorKind::Cancelled);
          progress.Show(shown, count, name, before + done, total);
        });
        if (result.Outcome != TEntryOutcome::NotWritten || !progress.AskRetry(result.Message)) break;
      }
      before += std::max<int64_t>(FileSizeAt(tree, entries, i), 0);
      if (progress.CancelRequested()) break;
      account(i, result);
    }
    if (!progress.CancelRequested() && tree) {
      extraction->FinishTree({}, [&](size_t index, const TExtractionResult& result) {
        if (index != tree->EntryIndex) progress.Show(++shown, count, EntryDisplayName(entries[index]), total, total);
        account(index, result);
      });
    }
  } catch (const Exception& e) {
    // Cancel inside a large file: the extraction removed the file's temporary.
    if (e.Kind() != TErrorKind::Cancelled) throw;
  }
  report.Cancelled = progress.CancelRequested();
  if (report.Cancelled || !report.Problems.empty()) {
    // All or nothing: what this run did is undone, and the user told what that was.
    if (status == ExitSuccess) status = ExitNotWritten;
    progress.ShowStep("Undoing the installation…");
    extraction.reset();  // Windows removes no folder that is held open
    folder.reset();
    TUndoSummary undone = journal.Undo();
    if (created.Made() && created.Remove()) ++undone.FoldersRemoved;
    report.Undone = undone.Text();
    for (const auto& failure : undone.Failures) report.Undone += "; " + failure;
    return report;
  }
  for (const std::string& backup : journal.Commit())
    report.Problems.push_back("cannot remove the old copy " + backup + ": a program still holds it open");
  created.Keep();
  // The setup command runs before the closing message, which then says how it ended.
  if (!command.empty()) {
    progress.ShowStep("Running the setup command…");
    report.Command = command;
    report.CommandStatus = RunSetupCommand(command, {}, *folder, SetupCommandEnvironment());
  }
  return report;
}

}  // namespace

std::optional<int> InstallInWindow(const std::string& program) {
  if (!InstallerWindowAvailable()) return std::nullopt;
  std::string self = GetOwnExecutablePath();
  TArchiveReader reader;
  TInstallerInfo settings;
  std::optional<TTreeInfo> tree;
  try {
    if (self.empty()) throw Exception("cannot find the installer's own file", TErrorKind::Missing);
    reader.Open(self);
    settings = ReadInstallerSettings(reader).value_or(TInstallerInfo{});
    tree = ReadTreeInfo(reader);
  } catch (const Exception& e) {
    ShowInstallerError(program, DamagedInstallerMessage(e));
    return ExitDamaged;
  }

  int status = ExitSuccess;
  TInstallerWindowJob job;
  job.Title = settings.Label.empty() ? program : settings.Label;
  job.License = settings.License;
  const std::string name = InstallName(settings.Product, settings.Label, self);
  // Temporary mode: a private folder made for this run, removed when the command has run (or the
  // user cancelled), whatever happened.
  std::optional<TPrivateFolder> temporary;
  try {
    if (settings.Temp) temporary.emplace("mirvo-install-");
    job.DefaultTarget = temporary ? temporary->Path()
                                  : DefaultInstallFolder(settings.Target, settings.PerMachine, name, KnownFolderPath);
  } catch (const Exception& e) {
    ShowInstallerError(job.Title, MessageOf(e));
    return e.Kind() == TErrorKind::Corrupt ? ExitDamaged : ExitNotWritten;
  }
  job.TargetFixed = temporary.has_value();
  job.ResolveTarget = [&](const std::string& typed) { return ResolveInstallFolder(typed, ExtractFilePath(self)); };
  job.Browsed = [&](const std::string& picked) { return BrowsedInstallFolder(picked, name); };
  const TRoomNeeded needed = RoomNeeded(reader, tree ? &*tree : nullptr);
  job.DescribeRoom = [&](const std::string& typed) {
    std::string text = "Space required: " + SizeText(needed.Bytes) + ".";
    try {
      TFileSystemRoom room;
      if (GetFileSystemRoom(FindTargetPlace(ResolveInstallFolder(typed, ExtractFilePath(self))).Existing, room) &&
          room.FreeBytes >= 0)
        text += "  Space available: " + SizeText(room.FreeBytes) + ".";
    } catch (const Exception&) {
      // Nothing typed yet: only what is needed.
    }
    return text;
  };
  job.Extract = [&](const std::string& target, bool replace, TInstallerWindowProgress& progress) {
    return InstallFiles(reader, tree ? &*tree : nullptr, needed, target, replace, settings.Run, progress, status);
  };
  TInstallerWindowResult result;
  try {
    result = RunInstallerWindow(job);
  } catch (const Exception& e) {
    ShowInstallerError(job.Title, MessageOf(e));
    return ExitNotWritten;
  }
  switch (result.Outcome) {
    case TInstallerWindowOutcome::Completed:
      // The setup command's status is the installer's.
      return result.Report.Command.empty() ? ExitSuccess : result.Report.CommandStatus;
    case TInstallerWindowOutcome::Incomplete: return status;
    case TInstallerWindowOutcome::Declined: return ExitLicenseDeclined;
    case TInstallerWindowOutcome::Cancelled: break;
  }
  return ExitNotWritten;
}

}  // namespace mirvo
