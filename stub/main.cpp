// The installer stub: the program at the front of every installer. It finds the archive appended
// to its own file, verifies it, and lists, tests or extracts it. Every rule lives in the archive
// and platform libraries; this file parses the command line, prints, and sets the exit status.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extraction.h"
#include "extract/extractionplan.h"
#include "extract/filetester.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/startup.h"
#include "platform/termination.h"
#include "stub/installer.h"
#include "stub/installlog.h"
#include "stub/progressline.h"
#include "stub/stuboptions.h"
#ifdef _WIN32
#include "platform/installerwindow.h"
#include "platform/knownfolder.h"
#include "stub/installfolder.h"
#include "stub/windowedinstall.h"
#endif
#ifdef MIRVO_STUB_CHECKS_SIGNATURES
#include "trust/installersignature.h"
#endif

#ifndef MIRVO_VERSION
#define MIRVO_VERSION "unknown"
#endif

namespace mirvo {
namespace {

std::string GProgram = "stub.exe";
// /LOG=FILE (Windows): what the run did, for administrators.
TInstallLog GLog;

// One line on stderr; control bytes from stored names are escaped, never sent to the terminal.
void Complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PrintableText(GProgram).c_str(), PrintableText(message).c_str());
#ifdef _WIN32
  GLog.Write("error", message);
#endif
}

const char* MethodName(const TArchiveEntry& entry) {
  return entry.StoredRaw == 1 ? "stored" : entry.StoredRaw == 0 ? "deflate" : "unknown";
}

// The packed files: every entry but the archive's own (settings, tree) and the later parts of a
// file stored in parts.
size_t FileCount(const TArchiveReader& reader, const TTreeInfo* tree) {
  size_t count = 0;
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) count += IsMetadataEntry(entries[i]) || IsLaterPart(tree, i) ? 0 : 1;
  return count;
}

// The stored size of the file whose (first) entry is at index: its parts' added up.
int64_t StoredSizeAt(const TTreeInfo* tree, const TEntryList& entries, size_t index) {
  const TSplitFile* split = tree ? tree->SplitAt(index) : nullptr;
  int64_t stored = 0;
  for (size_t at = index; at < index + (split ? split->Parts : 1); ++at) stored += entries.StoredSize(at);
  return stored;
}

int List(TArchiveReader& reader, const std::optional<TTreeInfo>& tree, const TStubOptions& options) {
  if (options.LongList) {
    LongListing(reader, tree ? &*tree : nullptr, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    return ExitSuccess;
  }
  std::printf("%12s %12s  %-7s  %s\n", "Size", "Stored", "Method", "Name");
  long long totalSize = 0;
  const TTreeInfo* info = tree ? &*tree : nullptr;
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry entry = entries[i];
    if (IsMetadataEntry(entry) || IsLaterPart(info, i)) continue;
    const long long size = FileSizeAt(info, entries, i);
    std::printf("%12lld %12lld  %-7s  %s\n", size, static_cast<long long>(StoredSizeAt(info, entries, i)),
                MethodName(entry), EntryDisplayName(entry).c_str());
    totalSize += size;
  }
  std::printf("%12lld %12s  %-7s  %zu file(s)\n", totalSize, "", "", FileCount(reader, info));
  return ExitSuccess;
}

int Test(TArchiveReader& reader, const std::optional<TTreeInfo>& tree, const TStubOptions& options) {
  TProgressLine progress(!options.Quiet && IsTerminal(2));
  const auto& entries = reader.Entries();
  const TTreeInfo* info = tree ? &*tree : nullptr;
  int failed = 0;
  TFileTester tester(reader, info);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (IsMetadataEntry(entry)) continue;  // read and checked before
    try {
      // A name that extraction would refuse fails the test too; a later part is written under
      // its first part's name, and a file's parts must join into it and give its SHA-256.
      if (!IsLaterPart(info, i)) PlanExtraction(entry);
      std::string name = EntryDisplayName(entry);
      tester.Test(i, [&](int64_t done, int64_t total) {
        progress.Show(static_cast<int>(i + 1), static_cast<int>(entries.size()), name, done, total);
      });
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) throw;
      progress.Clear();
      Complain(e.Message());
      ++failed;
    }
  }
  progress.Clear();
  // The tree's folders too, as the extraction makes them: a folder it would refuse makes an
  // installer that installs nothing.
  int failedFolders = 0;
  for (const TTreeFolder& folder : info ? info->Folders : std::vector<TTreeFolder>{}) {
    TArchiveEntry named;
    named.FilePath = folder.Path + "/";
    named.FileName = "x";
    try {
      PlanExtraction(named);
    } catch (const Exception&) {
      Complain("folder " + folder.Path + ": refused");
      ++failedFolders;
    }
  }
  if (failed > 0 || failedFolders > 0) {
    if (failed > 0)
      Complain(std::to_string(failed) + " of " + std::to_string(FileCount(reader, info)) + " file(s) failed the test");
    if (failedFolders > 0)
      Complain(std::to_string(failedFolders) + " folder(s) of the archive would be refused");
    return ExitDamaged;
  }
  if (!options.Quiet) std::printf("%zu file(s) tested, all OK\n", FileCount(reader, info));
  return ExitSuccess;
}

TExtractionSummary Extract(TArchiveReader& reader, const std::optional<TTreeInfo>& tree, const TStubOptions& options,
                           const TTargetDirectory& target) {
  TProgressLine progress(!options.Quiet && IsTerminal(2));
  TExtraction extraction(reader, target, options.Overwrite);
  extraction.UseTree(tree ? &*tree : nullptr);
  const auto& entries = reader.Entries();
  const int count = static_cast<int>(entries.size());
  int status = ExitSuccess;
  bool filesMissing = false;
  size_t extracted = 0;
  uint32_t lastShown = GetTickCount() - 1000;
  auto show = [&](size_t index, int64_t done, int64_t total) {
    progress.Show(static_cast<int>(index + 1), count, EntryDisplayName(entries[index]), done, total);
  };
  // The installer's settings and tree are never files.
  auto isFile = [&](size_t index) { return !IsMetadataEntry(entries[index]); };
  extraction.ExtractAll(isFile, [&](size_t index, const TExtractionResult& reported) {
    TExtractionResult result = reported;
    switch (result.Outcome) {
      case TEntryOutcome::Extracted:
        ++extracted;
        // Small files pass faster than a terminal can show them: one line per 100 ms will do.
        if (GetTickCount() - lastShown >= 100) {
          show(index, 1, 1);
          lastShown = GetTickCount();
        }
        return;
      case TEntryOutcome::Kept:
        result.Message += " (use --overwrite to replace it)";
        [[fallthrough]];
      case TEntryOutcome::NotWritten:
        if (status == ExitSuccess) status = ExitNotWritten;
        // A name that existed was kept, and a link the system cannot make is left out: neither
        // is a file missing.
        if (result.Outcome == TEntryOutcome::NotWritten && !extraction.MadeByFinishTree(index)) filesMissing = true;
        break;
      case TEntryOutcome::Refused:
      case TEntryOutcome::Damaged:
        status = ExitDamaged;
        filesMissing = true;
        break;
    }
    progress.Clear();
    Complain(result.Message);
  }, show);
  progress.Clear();
  if (!options.Quiet)
    std::printf("%zu of %zu file(s) extracted to %s\n", extracted, FileCount(reader, tree ? &*tree : nullptr),
                PrintableText(target.Path()).c_str());
  return {status, filesMissing};
}

// The reader of the running installer, which a termination signal stops.
std::atomic<TArchiveReader*> GReader{nullptr};

void StopReading(int) {
  if (TArchiveReader* reader = GReader.load()) reader->Cancel();
}

// Text for the user that a Windows installer started without a console (from the Run box, or a
// shortcut) would print to nowhere: it goes to a message box instead.
void Tell(const std::string& text, bool error) {
#ifdef _WIN32
  if (!HasStandardOutput() && InstallerWindowAvailable()) {
    if (error) ShowInstallerError(GProgram, text);
    else ShowInstallerMessage(GProgram, text);
    return;
  }
#endif
  std::fputs(text.c_str(), error ? stderr : stdout);
}

// The first lines of the help: how the program is called.
std::string UsageLines() {
  const std::string help = StubHelpText(GProgram);
  size_t end = help.find("\n\n");
  return help.substr(0, end == std::string::npos ? help.size() : end + 1);
}

int Run(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && !arguments[0].empty()) GProgram = ExtractFileName(arguments[0]);
#ifdef _WIN32
  // Started without options (a double click in Explorer, say), the Windows installer shows its
  // window when there is a desktop to show it on; with any option it is the console program.
  if (arguments.size() <= 1) {
    if (std::optional<int> status = InstallInWindow(GProgram)) return *status;
  }
  UseParentConsole();
#endif
  UseUtf8Console();
  TStubOptions options;
  try {
    options = ParseStubOptions(arguments, TakesNsisSwitches, ProgramCommandLine());
  } catch (const Exception& e) {
    if (TakesNsisSwitches) {
      // Nothing is written; the user sees how the installer is called.
      Tell(PrintableText(GProgram) + ": " + PrintableText(e.Message()) + "\n" + UsageLines() +
               "Try " + GProgram + " /? for the whole help.\n",
           true);
    } else {
      Complain(e.Message() + " (try --help)");
    }
    return ExitUsage;
  }
  if (options.Mode == TStubMode::Help) {
    Tell(StubHelpText(GProgram), false);
    return ExitSuccess;
  }
  if (options.Mode == TStubMode::Version) {
    Tell(GProgram + " (Mirvo Install Maker installer) " + MIRVO_VERSION + "\n", false);
    return ExitSuccess;
  }

#ifdef _WIN32
  if (!options.LogFile.empty()) {
    try {
      GLog.Open(options.LogFile);
    } catch (const Exception& e) {
      Complain(e.Message() + (e.OsError() ? " (" + SystemErrorMessage(e.OsError()) + ")" : std::string()) +
               ": nothing was written");
      return ExitNotWritten;
    }
    GLog.Write("installer", GetOwnExecutablePath());
  }
#endif

  TArchiveReader reader;
  // A signal stops the reading; what the run wrote is removed before the exit (128 + signal).
  GReader.store(&reader);
  CatchTerminationSignals(StopReading);
  try {
    std::string self = GetOwnExecutablePath();
    if (self.empty()) throw Exception("cannot find the installer's own file", TErrorKind::Missing);
    reader.Open(self);
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) return TerminationExitStatus();
    Complain(DamagedInstallerMessage(e));
    return ExitDamaged;
  }
#ifdef MIRVO_STUB_CHECKS_SIGNATURES
  // The signature is checked before anything else is read, written or run.
  if (!options.VerifyKey.empty()) {
    try {
      TPublicKey key;
      try {
        key = ReadPublicKeyFile(options.VerifyKey);
      } catch (const Exception& e) {
        Complain(e.Message());
        return ExitUsage;
      }
      const TSignatureCheck check = VerifyInstallerSignature(reader, key);
      if (!options.Quiet) std::printf("Good signature by key %s\n", KeyIdText(check.KeyId).c_str());
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) return TerminationExitStatus();
      Complain(e.Message());
      return e.Kind() == TErrorKind::Corrupt ? ExitDamaged : ExitNotWritten;
    }
  }
#endif
  try {
    // Settings that cannot be read make the archive damaged, before anything is printed.
    const std::optional<TInstallerInfo> settings = ReadInstallerSettings(reader);
    const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
#ifdef _WIN32
    // The folder the window proposes: /S installs into it unless one was given, and so does any
    // run when it was chosen at build time (its known-folder prefix resolved for this user).
    if (!options.TargetGiven && !(settings && settings->Temp)) {
      const TInstallerInfo info = settings.value_or(TInstallerInfo{});
      options.ProposedTarget = DefaultInstallFolder(info.Target, info.PerMachine,
                                                    InstallName(info.Product, info.Label, GetOwnExecutablePath()),
                                                    KnownFolderPath);
      if (options.Silent || !info.Target.empty()) options.Target = options.ProposedTarget;
    }
#endif
    if (options.Mode == TStubMode::Info) return ShowInfo(reader, settings, tree ? &*tree : nullptr, options);
    PrintLabel(settings, options);
    switch (options.Mode) {
      case TStubMode::List: return List(reader, tree, options);
      case TStubMode::Test: return Test(reader, tree, options);
      default:
        return Install(settings, options, RoomNeeded(reader, tree ? &*tree : nullptr), [&](const TTargetDirectory& target) { return Extract(reader, tree, options, target); },
                       Complain, TakesNsisSwitches ? &GLog : nullptr);
    }
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) return TerminationExitStatus();
    Complain(e.Message() + (e.OsError() ? " (" + SystemErrorMessage(e.OsError()) + ")" : std::string()));
    return e.Kind() == TErrorKind::Corrupt ? ExitDamaged : ExitNotWritten;
  }
}

}  // namespace
}  // namespace mirvo

namespace {
int Main(const std::vector<std::string>& arguments) {
  try {
    const int status = mirvo::Run(arguments);
#ifdef _WIN32
    mirvo::GLog.Write("result", "exit status " + std::to_string(status));
    if (!mirvo::GLog.Failure().empty()) std::fprintf(stderr, "%s: %s\n", mirvo::GProgram.c_str(), mirvo::GLog.Failure().c_str());
#endif
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", mirvo::GProgram.c_str(), e.what());
    return mirvo::ExitNotWritten;
  }
}
}  // namespace

#ifdef _WIN32
#ifdef __MINGW32__
// Arguments are taken as typed: the C runtime expands no wildcards in them.
extern "C" {
int _dowildcard = 0;
}
#endif

// The Windows stub starts here (linked with -municode): the arguments arrive as UTF-16, so a
// target folder of any name works whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
  mirvo::HardenProcess();
  return Main(mirvo::ProgramArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  mirvo::HardenProcess();
  return Main(mirvo::ProgramArguments(argc, argv));
}
#endif
