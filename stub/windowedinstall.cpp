// The Windows installer in its window; see windowedinstall.h. The window (platform layer) asks
// for the folder and shows the run; this file opens the archive and extracts it, entry by entry,
// with the console's outcomes and statuses.
#include "stub/windowedinstall.h"

#include <algorithm>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extraction.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/installerwindow.h"
#include "platform/paths.h"
#include "platform/privatefolder.h"
#include "platform/setupcommand.h"
#include "stub/installer.h"
#include "stub/installfolder.h"
#include "stub/stuboptions.h"

namespace mirvo {

namespace {

std::string MessageOf(const Exception& e) {
  return e.OsError() ? e.Message() + " (" + SystemErrorMessage(e.OsError()) + ")" : e.Message();
}

// Extracts every entry below target; status receives the console's exit status for the outcomes.
TInstallerWindowReport ExtractAll(TArchiveReader& reader, const TTreeInfo* tree, const std::string& target,
                                  TInstallerWindowProgress& progress, int& status) {
  TExtraction extraction(reader, target, false);
  extraction.UseTree(tree);
  const auto& entries = reader.Entries();
  // The settings and the tree are no files of the installer's: never written, not counted. The
  // tree's links come after the files.
  std::vector<size_t> files;
  size_t count = 0;
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (IsMetadataEntry(entries[i]) || IsLaterPart(tree, i)) continue;
    ++count;
    if (extraction.MadeByFinishTree(i)) continue;
    files.push_back(i);
    total += std::max<int64_t>(FileSizeAt(tree, entries, i), 0);
  }
  int64_t before = 0;
  size_t shown = 0;
  TInstallerWindowReport report;
  status = ExitSuccess;
  auto account = [&](const TExtractionResult& result) {
    if (result.Outcome == TEntryOutcome::Extracted) {
      ++report.Extracted;
      return;
    }
    if (result.Outcome == TEntryOutcome::Refused || result.Outcome == TEntryOutcome::Damaged) status = ExitDamaged;
    else if (status == ExitSuccess) status = ExitNotWritten;
    report.Problems.push_back(result.Message);
  };
  for (size_t i : files) {
    if (progress.CancelRequested()) {
      report.Cancelled = true;
      break;
    }
    std::string name = EntryDisplayName(entries[i]);
    progress.Show(++shown, count, name, before, total);
    // Cancel inside a large file: the extraction removes the file's temporary and reports it.
    TExtractionResult result = extraction.ExtractEntry(i, [&](int64_t done, int64_t) {
      if (progress.CancelRequested()) throw Exception("Cancelled", TErrorKind::Cancelled);
      progress.Show(shown, count, name, before + done, total);
    });
    before += std::max<int64_t>(FileSizeAt(tree, entries, i), 0);
    if (result.Outcome != TEntryOutcome::Extracted && progress.CancelRequested()) {
      report.Cancelled = true;
      break;
    }
    account(result);
  }
  if (!report.Cancelled && tree) {
    extraction.FinishTree({}, [&](size_t index, const TExtractionResult& result) {
      if (index != tree->EntryIndex) progress.Show(++shown, count, EntryDisplayName(entries[index]), total, total);
      account(result);
    });
  }
  if (report.Cancelled && status == ExitSuccess) status = ExitNotWritten;
  return report;
}

}  // namespace

std::optional<int> InstallInWindow(const std::string& program) {
  if (!InstallerWindowAvailable()) return std::nullopt;
  ReleaseOwnConsole();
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
    ShowInstallerError(program, MessageOf(e));
    return ExitDamaged;
  }

  int status = ExitSuccess;
  TInstallerWindowJob job;
  job.Title = settings.Label.empty() ? program : settings.Label;
  job.License = settings.License;
  // Temporary mode: a private folder made for this run, removed when the command has run (or the
  // user cancelled), whatever happened.
  std::optional<TPrivateFolder> temporary;
  try {
    if (settings.Temp) temporary.emplace("mirvo-install-");
  } catch (const Exception& e) {
    ShowInstallerError(job.Title, MessageOf(e));
    return ExitNotWritten;
  }
  // A target chosen when the installer was built is proposed as the window takes typed names:
  // a relative one below the folder that holds the installer.
  job.DefaultTarget = temporary                  ? temporary->Path()
                      : !settings.Target.empty() ? ResolveInstallFolder(settings.Target, ExtractFilePath(self))
                                                 : DefaultInstallFolder(self);
  job.TargetFixed = temporary.has_value();
  job.ResolveTarget = [&](const std::string& typed) { return ResolveInstallFolder(typed, ExtractFilePath(self)); };
  job.Extract = [&](const std::string& target, TInstallerWindowProgress& progress) {
    return ExtractAll(reader, tree ? &*tree : nullptr, target, progress, status);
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
      // The setup command runs after OK, in the folder extracted to; its status is the installer's.
      if (!settings.Run.empty()) {
        int commandStatus = RunSetupCommand(settings.Run, {}, result.Target, SetupCommandEnvironment());
        if (commandStatus == ExitCannotStart)
          ShowInstallerError(job.Title, "The setup command could not be started: " + settings.Run);
        return commandStatus;
      }
      return ExitSuccess;
    case TInstallerWindowOutcome::Incomplete: return status;
    case TInstallerWindowOutcome::Cancelled:
    case TInstallerWindowOutcome::Declined: break;
  }
  return ExitNotWritten;
}

}  // namespace mirvo
