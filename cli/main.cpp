// mirvo: the command line. It builds installers from a project file or a file list, and lists,
// verifies and extracts archives and installers, with the same code as the window and the stub.
// Every failure is one line on stderr and a distinct exit status (see commandline.h).
#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/compilation.h"
#include "app/core/fileselection.h"
#include "app/core/installertest.h"
#include "app/core/keypair.h"
#include "app/core/project.h"
#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "cli/buildarchive.h"
#include "cli/commandline.h"
#include "cli/progressbar.h"
#include "extract/extraction.h"
#include "extract/extractionplan.h"
#include "extract/filetester.h"
#include "extract/sha256listing.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/passwordprompt.h"
#include "platform/paths.h"
#include "platform/privatefolder.h"
#include "platform/termination.h"
#include "platform/filestream.h"
#include "trust/authenticodedigest.h"
#include "trust/installersignature.h"

namespace mirvo {
namespace {

// One line on stderr. Names in it come from trees and archives: control bytes and bytes that are
// not UTF-8 are escaped, never sent to the terminal.
void Say(const std::string& line) { std::fprintf(stderr, "mirvo: %s\n", PrintableText(line).c_str()); }

// The reader that a termination signal stops (list, verify, extract).
std::atomic<TArchiveReader*> GReader{nullptr};

// The archive component whose update pass a termination signal stops (build).
std::atomic<TZLBArchive*> GArchive{nullptr};

void StopBuilding(int) {
  if (TZLBArchive* archive = GArchive.load()) archive->Cancel();
}

void StopReading(int) {
  if (TArchiveReader* reader = GReader.load()) reader->Cancel();
}

// From here on a termination signal stops reader's work: the run removes what it wrote and exits
// with 128 + the signal's number.
void StopOnSignal(TArchiveReader& reader) {
  GReader.store(&reader);
  CatchTerminationSignals(StopReading);
}

int ExitFor(const Exception& e) {
  switch (e.Kind()) {
    case TErrorKind::Cancelled: return TerminationExitStatus();
    case TErrorKind::Usage: return ExitUsage;
    case TErrorKind::Corrupt: return ExitDamaged;
    default: return ExitFailed;
  }
}

int Build(const TCommandLine& line) {
  std::string output = line.Output;
  TStringList files;
  TCompileOptions options;
  TBuildSettings& settings = options.Settings;
  if (output.empty()) {
    const std::string& project = line.Inputs[0];
    if (!HasProjectExtension(project) && !FileExists(project))
      throw Exception("build needs a project file (" + project + ") or -o OUTPUT", TErrorKind::Usage);
    if (!FileExists(project)) throw Exception("Cannot open file " + project, TErrorKind::Missing);
    // Relative names in the project lead from its own folder, wherever this runs.
    TProject loaded = LoadProjectForBuild(project);
    output = loaded.Output;
    files = loaded.Files;
    settings = loaded.Settings;
    if (output.empty()) {
      std::string why = HasUnixLineEnds(project) ? " (its lines end in LF alone; a project's lines end in CR LF)" : "";
      throw Exception("the project " + project + " names no output file" + why, TErrorKind::Usage);
    }
    // Options given as well add to what the project says; a level given replaces its level.
    if (line.Recurse) settings.SavePaths = settings.RecursePaths = true;
    if (line.Follow) settings.FollowLinks = true;
    if (line.LevelGiven) settings.Level = line.Level;
    if (line.StoreSha256) settings.StoreSha256 = true;
    TInstallerSettings& installer = settings.Installer;
    if (!line.Installer.Label.empty()) installer.Label = line.Installer.Label;
    if (!line.Installer.Run.empty()) installer.Run = line.Installer.Run;
    if (!line.Installer.LicenseFile.empty()) installer.LicenseFile = line.Installer.LicenseFile;
    if (line.Installer.Temp) installer.Temp = true;
    if (!line.Installer.Target.empty()) installer.Target = line.Installer.Target;
    TPublisherSettings& publisher = settings.Publisher;
    for (auto field : {&TPublisherSettings::IconFile, &TPublisherSettings::ProductName, &TPublisherSettings::ProductVersion,
                       &TPublisherSettings::Company, &TPublisherSettings::Description, &TPublisherSettings::Copyright})
      if (!(line.Publisher.*field).empty()) publisher.*field = line.Publisher.*field;
    if (line.Publisher.PerMachine) publisher.PerMachine = true;
    settings.Exclude.insert(settings.Exclude.end(), line.Exclude.begin(), line.Exclude.end());
  } else {
    for (const auto& input : line.Inputs) {
      if (!line.Recurse && DirectoryExists(input)) Say("warning: folder " + input + " left out (use --recurse)");
      files.Add(input);
    }
    settings.SavePaths = settings.RecursePaths = line.Recurse;
    settings.FollowLinks = line.Follow;
    settings.Level = line.Level;
    settings.StoreSha256 = line.StoreSha256;
    settings.Installer = line.Installer;
    settings.Publisher = line.Publisher;
    settings.Exclude = line.Exclude;
    options.NamesFolder = GetCurrentDirectory();
  }
  // A list on standard input is read once, and its names join the list (and the project); a
  // list file is read by the build, and a project keeps its name.
  if (line.FilesFrom == "-") {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    files.AddStrings(ParseFileList(text, line.NullSeparated));
    settings.FilesFrom.clear();
  } else if (!line.FilesFrom.empty()) {
    settings.FilesFrom = line.FilesFrom;
    settings.FilesFromNull = line.NullSeparated;
  }
  if (line.WindowsStub) settings.Stub = TStubKind::Windows;
  // A key given replaces the project's. Its password never comes from the command line.
  if (!line.SignKey.empty()) settings.SignKey = line.SignKey;
  options.Unsigned = line.NoSign;
  options.OnSignatureRemoved = [&line](const std::string& path) {
    if (!line.Quiet) Say("removed " + path + ": it signed the installer this build replaced");
  };
  options.AskPassword = [&line](const std::string& keyFile) {
    if (!line.PasswordFile.empty()) return ReadPasswordFile(line.PasswordFile);
    return ReadPasswordFromTerminal("Password for the secret key " + keyFile + ": ");
  };
  if (const std::string warning = SetupCommandEndWarning(settings.Installer.Run); !warning.empty())
    Say("warning: " + warning);
  if (const std::string warning = PublisherNotAppliedWarning(settings); !warning.empty()) Say("warning: " + warning);

  const std::unique_ptr<TZLBArchive> archive = NewBuildArchive();
  TZLBArchive& cab = *archive;
  // Ctrl+C, kill or a closed terminal stop the pass; what the run made is removed on the way out
  // and the status says which signal it was.
  GArchive.store(&cab);
  CatchTerminationSignals(StopBuilding);
  TProgressBar bar(!line.Quiet && IsTerminal(2));
  int leftOut = 0;
  cab.OnProgress = [&](TZLBArchive&, const std::string& caption, int32_t percentage) {
    if (!caption.empty() && caption != cab.ArchivePath()) bar.Show(PrintableText(caption), percentage);
  };
  cab.OnErrorLogged = [&](TZLBArchive&, const std::string& message) {
    bar.Clear();
    // A duplicate is added all the same, and the installer's own files were never meant to go in.
    bool warning = message.ends_with(" already exists in the archive") ||
                   message.ends_with(std::string(": ") + SOwnFileLeftOut);
    Say(warning ? "warning: " + message : message);
    if (!warning) ++leftOut;
  };
  options.StubPath = line.StubPath;
  options.SaveProject = line.SaveProject;
  options.OnDeleteFailed = [&](const std::string& message) { Say(message); };
  options.OnWarning = [&](const std::string& message) {
    bar.Clear();
    Say("warning: " + message);
  };
  try {
    CompileInstaller(cab, files, output, options);
  } catch (...) {
    bar.Clear();
    throw;
  }
  bar.Clear();
  if (!line.Quiet) Say("wrote " + output + (SignsInstaller(options) ? " and " + MinisigPathFor(output) : ""));
  if (!settings.Installer.Run.empty() && CaughtTerminationSignal() == 0) {
    // The names as the installer will write them, read back from what was written.
    TArchiveReader written;
    written.Open(output);
    std::vector<std::string> stored;
    for (const auto& entry : written.Entries()) {
      if (IsMetadataEntry(entry)) continue;
      std::string name = EntryDisplayName(entry);
      for (char& c : name) c = c == '\\' ? '/' : c;
      stored.push_back(std::move(name));
    }
    if (const std::string warning = SetupCommandFileWarning(settings.Installer.Run, stored); !warning.empty())
      Say("warning: " + PrintableText(warning));
  }
  if (CaughtTerminationSignal() != 0) return TerminationExitStatus();
  if (leftOut > 0) {
    Say(std::to_string(leftOut) + (leftOut == 1 ? " file was" : " files were") + " left out of " + output);
    return line.KeepGoing ? ExitOk : ExitFilesLeftOut;
  }
  return ExitOk;
}

// The installer settings, apart from the files, when the archive carries any.
void PrintInstallerSettings(const TInstallerInfo& settings) {
  auto orNone = [](const std::string& text) { return text.empty() ? std::string("(none)") : PrintableText(text); };
  std::printf("Installer settings:\n");
  std::printf("  Label:          %s\n", orNone(settings.Label).c_str());
  std::printf("  Setup command:  %s\n", orNone(settings.Run).c_str());
  std::printf("  Temporary mode: %s\n", settings.Temp ? "yes" : "no");
  if (!settings.Target.empty()) std::printf("  Target:         %s\n", PrintableText(settings.Target).c_str());
  if (!settings.Product.empty()) std::printf("  Product:        %s\n", PrintableText(settings.Product).c_str());
  if (settings.PerMachine) std::printf("  Per machine:    yes (administrator rights)\n");
  if (settings.License.empty()) {
    std::printf("  License:        (none)\n");
  } else {
    size_t lines = 0;
    for (char c : settings.License) lines += c == '\n' ? 1 : 0;
    if (settings.License.back() != '\n') ++lines;
    std::printf("  License:        %zu bytes, %zu line(s)\n", settings.License.size(), lines);
  }
  std::printf("\n");
}

// sha256sum's lines for the files, for `sha256sum -c` in the target, from the recorded digests or
// made from the contents; names go out as they are (shown printable on a terminal, as ls shows
// them). A file that cannot be listed is reported and makes the status ExitDamaged.
int ListSha256(TArchiveReader& reader, const std::optional<TTreeInfo>& tree) {
  const bool terminal = IsTerminal(1);
  int status = ExitOk;
  Sha256Listing(
      reader, tree ? &*tree : nullptr,
      [&](const std::string& text) { std::printf("%s\n", terminal ? PrintableText(text).c_str() : text.c_str()); },
      [&](const std::string& problem) {
        std::fflush(stdout);
        Say(problem);
        status = ExitDamaged;
      });
  return status;
}

int List(const TCommandLine& line) {
  TArchiveReader reader;
  StopOnSignal(reader);
  reader.Open(line.Inputs[0]);
  std::optional<TInstallerInfo> settings = ReadInstallerSettings(reader);
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
  if (line.Sha256List) return ListSha256(reader, tree);
  if (settings) PrintInstallerSettings(*settings);
  if (line.LongList) {
    LongListing(reader, tree ? &*tree : nullptr, [](const std::string& text) { std::printf("%s\n", text.c_str()); });
    return ExitOk;
  }
  // A file stored in parts is one line: its whole size, its parts' stored sizes added up and its
  // whole CRC-32.
  std::printf("%12s %12s %-7s %-8s %s\n", "Size", "Stored", "Method", "CRC-32", "Name");
  const TTreeInfo* info = tree ? &*tree : nullptr;
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry e = entries[i];
    if (IsMetadataEntry(e) || IsLaterPart(info, i)) continue;
    const TSplitFile* split = info ? info->SplitAt(i) : nullptr;
    int64_t stored = 0;
    for (size_t at = i; at < i + (split ? split->Parts : 1); ++at) stored += entries.StoredSize(at);
    std::printf("%12lld %12lld %-7s %08x %s\n", static_cast<long long>(FileSizeAt(info, entries, i)),
                static_cast<long long>(stored), StorageMethodName(e), split ? split->CRC : e.FileCRC,
                EntryDisplayName(e).c_str());
  }
  return ExitOk;
}

// minisign's trusted comments separate their fields with tabs, which a terminal shows as blanks.
std::string TabsAsBlanks(std::string text) {
  for (char& c : text) c = c == '\t' ? ' ' : c;
  return text;
}

// "1 file", "2 files".
std::string FileCount(int count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// Says what the Authenticode signature of a Windows installer at path says of its bytes, when it
// has one; false when the signature is broken or cannot be read.
bool ReportAuthenticode(const std::string& path, bool quiet) {
  TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
  const TAuthenticodeCheck check = CheckAuthenticodeDigest(file);
  const std::string name = PrintableText(path);
  switch (check.State) {
    case TAuthenticodeState::Unsigned: return true;
    case TAuthenticodeState::Matches:
      if (!quiet)
        std::printf("%s: Authenticode signature present; its %s digest matches the file (the certificates are not checked)\n",
                    name.c_str(), check.Algorithm.c_str());
      return true;
    case TAuthenticodeState::Unchecked:
      if (!quiet)
        std::printf("%s: Authenticode signature present, with a digest of algorithm %s, which is not checked\n",
                    name.c_str(), check.Algorithm.c_str());
      return true;
    case TAuthenticodeState::Differs:
      Say(path + ": Authenticode signature present, but its " + check.Algorithm +
          " digest does not match the file: the file was changed after it was signed");
      return false;
    case TAuthenticodeState::Unreadable:
      Say(path + ": a certificate table is present, but " + check.Problem);
      return false;
  }
  return false;
}

// Checks every entry as the installer's --test does: its content, and its name under the rules of
// the system its stub writes to (Windows' for a Windows installer). Every failure is reported.
int Verify(const TCommandLine& line) {
  TArchiveReader reader;
  StopOnSignal(reader);
  // The key is read first: a wrong key file is the user's mistake, not the installer's.
  std::optional<TPublicKey> key;
  if (!line.VerifyKey.empty()) key = ReadPublicKeyFile(line.VerifyKey);
  reader.Open(line.Inputs[0]);
  if (key) {
    const TSignatureCheck check = VerifyInstallerSignature(reader, *key);
    if (!line.Quiet)
      std::printf("%s: good signature by key %s (trusted comment: %s)\n", PrintableText(line.Inputs[0]).c_str(),
                  KeyIdText(check.KeyId).c_str(), PrintableText(TabsAsBlanks(check.TrustedComment)).c_str());
  }
  const bool authenticodeGood = ReportAuthenticode(line.Inputs[0], line.Quiet);
  TProgressBar bar(!line.Quiet && IsTerminal(2));
  const TInstallerTestResult result = TestInstaller(
      reader,
      [&](int index, int count, const std::string& name, int64_t done, int64_t total) {
        bar.Show("[" + std::to_string(index) + "/" + std::to_string(count) + "] " + name,
                 total > 0 ? static_cast<int>(done * 100 / total) : 100);
      },
      [&](const std::string& message) {
        bar.Clear();
        Say(message);
      });
  const int failed = result.Failed, count = result.Files;
  bar.Clear();
  if (failed > 0)
    throw Exception(line.Inputs[0] + ": " + std::to_string(failed) + " of " + FileCount(count) + " failed verification",
                    TErrorKind::Corrupt);
  if (!authenticodeGood)
    throw Exception(line.Inputs[0] + ": " + FileCount(count) + " verified, but its Authenticode signature is broken",
                    TErrorKind::Corrupt);
  std::printf("%s: OK, %s verified\n", PrintableText(line.Inputs[0]).c_str(), FileCount(count).c_str());
  return ExitOk;
}

int Extract(const TCommandLine& line) {
  TArchiveReader reader;
  StopOnSignal(reader);
  reader.Open(line.Inputs[0]);
  // Damaged settings or tree make the archive damaged; whole ones are never written as files.
  ReadInstallerSettings(reader);
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
  // All or nothing in a folder this run makes, as the installer does: a file that fails takes the
  // folder with it. The folder is held from when it is made, so only that one is ever removed.
  const TTargetPlace place = FindTargetPlace(line.Target);
  TFolderHold created = place.FirstCreated.empty() ? TFolderHold() : TFolderHold::Make(place.FirstCreated);
  std::unique_ptr<TExtraction> opened;
  try {
    opened = std::make_unique<TExtraction>(reader, line.Target, line.Overwrite);
  } catch (const Exception& e) {
    if (e.OsError() == 0) throw;
    throw Exception(e.Message() + " (" + SystemErrorMessage(e.OsError()) + ")", e.Kind(), e.OsError());
  }
  TExtraction& extraction = *opened;
  extraction.UseTree(tree ? &*tree : nullptr);
  TProgressBar bar(!line.Quiet && IsTerminal(2));
  const auto& entries = reader.Entries();
  int status = ExitOk, count = static_cast<int>(entries.size());
  uint32_t lastShown = GetTickCount() - 1000;
  auto show = [&](size_t index, int64_t done, int64_t total) {
    bar.Show("[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " + EntryDisplayName(entries[index]),
             total > 0 ? static_cast<int>(done * 100 / total) : 100);
  };
  extraction.ExtractAll([&](size_t index) { return !IsMetadataEntry(entries[index]); }, [&](size_t index, const TExtractionResult& result) {
    if (result.Outcome == TEntryOutcome::Extracted) {
      if (GetTickCount() - lastShown >= 100) {
        show(index, 1, 1);
        lastShown = GetTickCount();
      }
      return;
    }
    bar.Clear();
    Say(result.Message);
    int code = result.Outcome == TEntryOutcome::Refused || result.Outcome == TEntryOutcome::Damaged
                   ? ExitDamaged
                   : ExitFilesLeftOut;
    status = std::max(status, code);
  }, show);
  bar.Clear();
  if (status != ExitOk && created.Held()) {
    opened.reset();
    if (created.Remove())
      Say("nothing was extracted: the folder " + place.FirstCreated + " that this run made was removed again");
  }
  created.Release();
  return status;
}

// A password for a new key: from the file given, or typed twice on the terminal.
std::optional<std::string> NewKeyPassword(const TCommandLine& line) {
  if (line.NoPassword) return std::nullopt;
  std::string password;
  if (!line.PasswordFile.empty()) {
    password = ReadPasswordFile(line.PasswordFile);
  } else {
    password = ReadPasswordFromTerminal("Password for the new secret key: ");
    if (ReadPasswordFromTerminal("The same password again: ") != password)
      throw Exception("the two passwords differ; no key was made", TErrorKind::Usage);
  }
  if (password.empty())
    throw Exception("the password is empty (use --no-password for a secret key without one)", TErrorKind::Usage);
  return password;
}

int Keygen(const TCommandLine& line) {
  const TKeyId id = MakeKeyPair(line.PublicKeyFile, line.SecretKeyFile, NewKeyPassword(line), line.Force);
  if (!line.Quiet)
    std::printf("wrote %s (key id %s) and %s\n", PrintableText(line.PublicKeyFile).c_str(), KeyIdText(id).c_str(),
                PrintableText(line.SecretKeyFile).c_str());
  return ExitOk;
}

int Run(const std::vector<std::string>& args) {
  TCommandLine line = ParseCommandLine(args);
  switch (line.Command) {
    case TCommand::Help: std::fputs(HelpText(line.HelpFor).c_str(), stdout); return ExitOk;
    case TCommand::Version: std::printf("mirvo %s\n", MIRVO_VERSION); return ExitOk;
    case TCommand::Build: return Build(line);
    case TCommand::List: return List(line);
    case TCommand::Verify: return Verify(line);
    case TCommand::Extract: return Extract(line);
    case TCommand::Keygen: return Keygen(line);
  }
  return ExitUsage;
}

}  // namespace
}  // namespace mirvo

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return mirvo::Run(args);
  } catch (const mirvo::Exception& e) {
    // The system's reason goes after the message, unless the message says it already.
    std::string message = e.Message();
    if (e.OsError() != 0) {
      const std::string reason = mirvo::SystemErrorMessage(e.OsError());
      if (message.find(reason) == std::string::npos) message += ": " + reason;
    }
    mirvo::Say(message);
    return mirvo::ExitFor(e);
  } catch (const std::exception& e) {
    mirvo::Say(e.what());
    return mirvo::ExitFailed;
  }
}
