// The installation around the extraction; see installer.h.
#include "stub/installer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "archive/treeinfo.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/installjournal.h"
#include "platform/paths.h"
#include "platform/privatefolder.h"
#include "platform/setupcommand.h"
#include "platform/termination.h"

namespace mirvo {

namespace {

constexpr const char* LicenseQuestion = "Do you accept the license? [y/N] ";

// True when the terminal shows UTF-8: the locale says so (LC_ALL, else LC_CTYPE, else LANG), or
// this is Windows, whose console the installer switches to UTF-8.
bool TerminalShowsUtf8() {
#ifdef _WIN32
  return true;
#else
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale && *locale) break;
  }
  std::string text = locale ? locale : "";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
#endif
}

// The license as the terminal may show it: line breaks and tabs as they are, text as it is where
// the terminal shows UTF-8, and every control byte, invalid sequence (and elsewhere every byte past
// ASCII) as \xNN, so the text cannot drive the terminal.
std::string PrintableLicense(const std::string& text) {
  const bool utf8 = TerminalShowsUtf8();
  std::string out, run;
  out.reserve(text.size());
  auto flush = [&] {
    if (utf8) {
      out += PrintableText(run);
    } else {
      for (char c : run) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        out += static_cast<unsigned char>(c) < 0x80 ? PrintableText(std::string(1, c)) : std::string(escaped);
      }
    }
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (lineEnd || c == '\t') {
      flush();
      out += c;
    } else {
      run += c;
    }
  }
  flush();
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The longest answer judged: a longer line is no answer of ours, and so a no.
constexpr size_t MaxAnswer = 4096;

bool IsYes(std::string answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  size_t start = 0;
  while (start < answer.size() && std::isspace(static_cast<unsigned char>(answer[start]))) ++start;
  answer.erase(0, start);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// The user's answer, read to the end of its line and judged whole; Signal when a termination
// signal ended the question.
TAnswer AcceptLicense(const std::string& license, const TStubOptions& options, bool& accepted) {
  accepted = options.Accept;
  // A silent run asks nothing: without --accept the license is declined.
  if (options.Accept || options.Silent) return TAnswer::Line;
  std::fputs(PrintableLicense(license).c_str(), stdout);
  std::fputs(LicenseQuestion, stdout);
  std::fflush(stdout);
  std::string answer;
  const TAnswer how = ReadAnswerLine(answer, MaxAnswer);
  // An answer typed on a terminal ends the question's line; one from a pipe or a file, or the
  // end of input, does not show.
  if (how != TAnswer::Line || !IsTerminal(0)) std::fputc('\n', stdout);
  std::fflush(stdout);
  accepted = how != TAnswer::Signal && !answer.empty() && answer.size() <= MaxAnswer && IsYes(answer);
  return how;
}

std::string ModeText(const std::optional<TInstallerInfo>& settings, const TStubOptions& options) {
  if (options.TargetGiven) return "extract into " + options.Target;
  if (settings && settings->Temp) return "temporary (a new private folder, removed after the setup command)";
  if (!options.ProposedTarget.empty())
    return "install into " + options.ProposedTarget +
           (settings && !settings->Target.empty()
                ? " (chosen when it was built: " + settings->Target + ")"
                : " (the window and /S; other options install into the current folder)");
  if (settings && !settings->Target.empty()) return "extract into " + settings->Target + " (chosen when it was built)";
  return "extract into the current folder";
}

}  // namespace

TTargetPlace FindTargetPlace(const std::string& target) {
  TTargetPlace place;
  std::string path = target.empty() ? std::string(".") : target;
  for (;;) {
    if (PathExists(path)) {
      place.Existing = path;
      return place;
    }
    place.FirstCreated = path;
    std::string parent = ExtractFilePath(ExcludeTrailingPathDelimiter(path));
    if (parent.size() > 1) parent = ExcludeTrailingPathDelimiter(parent);  // "/" stays itself
    if (parent.empty()) parent = ".";
    if (parent == path) {
      place.Existing = path;
      return place;
    }
    path = parent;
  }
}

TCreatedFolder::~TCreatedFolder() {
  if (!FPath.empty()) Remove();
}

void TCreatedFolder::Remember() {
  if (!FPath.empty()) FKnown = GetLinkStamp(FPath, FStamp);
}

bool TCreatedFolder::Remove() {
  const std::string path = std::exchange(FPath, std::string());
  if (path.empty()) return false;
  // Only the folder this run made: a folder put in its place meanwhile is somebody else's.
  TFileStamp now;
  if (FKnown && (!GetLinkStamp(path, now) || now.Device != FStamp.Device || now.Inode != FStamp.Inode)) return false;
  return RemoveFolderTree(path);
}

namespace {

// The message when folder has too little room, or "". Room that the system does not report is not
// checked.
std::string CheckRoom(const std::string& folder, const TRoomNeeded& needed) {
  TFileSystemRoom room;
  if (!GetFileSystemRoom(folder, room)) return {};
  return RoomShortfall(folder, needed, room);
}

}  // namespace

std::string RoomShortfall(const std::string& folder, const TRoomNeeded& needed, const TFileSystemRoom& room) {
  if (room.FreeBytes >= 0 && needed.Bytes > room.FreeBytes)
    return "not enough room in " + folder + ": the files need " + std::to_string(needed.Bytes) + " bytes, " +
           std::to_string(room.FreeBytes) + " are free; nothing was written";
  if (room.FreeFiles >= 0 && needed.Files > room.FreeFiles)
    return "not enough room in " + folder + ": the files need " + std::to_string(needed.Files) +
           " inodes (files, folders and links), " + std::to_string(room.FreeFiles) + " are free; nothing was written";
  return {};
}

TRoomNeeded RoomNeeded(const TArchiveReader& reader, const TTreeInfo* tree) {
  constexpr int64_t Block = 4096;
  TRoomNeeded needed;
  std::set<std::string> folders;
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry& entry = entries[i];
    if (IsMetadataEntry(entry)) continue;
    if (!entry.FilePath.empty()) folders.insert(entry.FilePath);
    if (tree && tree->Of(i).Kind == TTreeKind::HardLink) continue;  // another name of a file
    ++needed.Files;
    needed.Bytes += (std::max<int64_t>(entry.UncompressedSize, 0) + Block - 1) / Block * Block;
  }
  const int64_t folderCount = static_cast<int64_t>(std::max(folders.size(), tree ? tree->Folders.size() : size_t{0}));
  needed.Files += folderCount;
  needed.Bytes += folderCount * Block;
  return needed;
}

TSetupEnvironment SetupCommandEnvironment() {
  TSetupEnvironment environment;
  try {
    environment.emplace_back("USER_PWD", GetCurrentDirectory());
  } catch (const Exception&) {
  }
  const std::string self = GetOwnExecutablePath();
  if (!self.empty()) {
    environment.emplace_back("ARCHIVE_DIR", ExcludeTrailingPathDelimiter(ExtractFilePath(self)));
    environment.emplace_back("MIRVO_INSTALLER", self);
  }
  return environment;
}

std::string DamagedInstallerMessage(const Exception& e) {
  if (e.Kind() != TErrorKind::Corrupt) return e.Message();
  return "the installer is damaged or incomplete (was it cut short while it was downloaded or copied?): " + e.Message();
}

void PrintLabel(const std::optional<TInstallerInfo>& settings, const TStubOptions& options) {
  if (options.Quiet || !settings || settings->Label.empty()) return;
  std::printf("%s\n", PrintableText(settings->Label).c_str());
}

int ShowInfo(const TArchiveReader& reader, const std::optional<TInstallerInfo>& settings, const TTreeInfo* tree,
             const TStubOptions& options) {
  int64_t files = 0, totalSize = 0;
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (IsMetadataEntry(entries[i]) || IsLaterPart(tree, i)) continue;
    ++files;
    totalSize += FileSizeAt(tree, entries, i);
  }
  auto orNone = [](const std::string& text) { return text.empty() ? std::string("(none)") : PrintableText(text); };
  std::printf("Label:         %s\n", orNone(settings ? settings->Label : std::string()).c_str());
  std::printf("Setup command: %s\n", orNone(settings ? settings->Run : std::string()).c_str());
  std::printf("Mode:          %s\n", PrintableText(ModeText(settings, options)).c_str());
  std::printf("License:       %s\n", settings && !settings->License.empty() ? "must be accepted" : "(none)");
  std::printf("Files:         %lld\n", static_cast<long long>(files));
  std::printf("Total size:    %lld bytes\n", static_cast<long long>(totalSize));
  std::printf("Archive CRC:   %08x\n", static_cast<unsigned>(reader.Footer().ArchiveCRC));
  return ExitSuccess;
}

int Install(const std::optional<TInstallerInfo>& settings, const TStubOptions& options, const TRoomNeeded& needed,
            const TExtractFiles& extractFiles, const TComplain& complain, TInstallLog* log) {
  // Arguments that the setup command would act on stop the installer before it asks or writes anything.
  if (settings && !settings->Run.empty() && !options.NoExec) {
    const std::string refusal = SetupArgumentsRefusal(settings->Run, options.SetupArguments);
    if (!refusal.empty()) {
      complain(refusal);
      return ExitUsage;
    }
  }
  if (settings && !settings->License.empty()) {
    bool accepted = false;
    if (AcceptLicense(settings->License, options, accepted) == TAnswer::Signal) return TerminationExitStatus();
    if (!accepted) {
      complain(options.Silent ? "the license was not accepted (a silent run accepts it only with --accept): nothing was written"
                              : "the license was not accepted: nothing was written");
      return ExitLicenseDeclined;
    }
  }

  std::unique_ptr<TPrivateFolder> temporary;
  // The target given now, else the one chosen when the installer was built, else the current folder.
  std::string target = options.TargetGiven || !options.ProposedTarget.empty() || !settings || settings->Target.empty()
                           ? options.Target
                           : settings->Target;
  if (settings && settings->Temp && !options.TargetGiven) {
    // The private folder is made at once: check the room where it goes first.
    const std::string temporaryFolder = ExcludeTrailingPathDelimiter(GetTempDirectory());
    if (const std::string shortfall = CheckRoom(temporaryFolder, needed); !shortfall.empty()) {
      complain(shortfall);
      return ExitNotWritten;
    }
    if (FolderExposure(temporaryFolder) == TFolderExposure::Open)
      complain("warning: other users can write in the temporary folder " + temporaryFolder +
               " (it has no sticky bit): they could replace the installer's folder in it");
    temporary = std::make_unique<TPrivateFolder>("mirvo-");
    target = temporary->Path();
    if (options.Keep) temporary->Keep();
  }

  // A target that is not there yet is made by this run, and goes again when the extraction fails.
  const TTargetPlace place = FindTargetPlace(target);
  if (!temporary) {
    if (const std::string shortfall = CheckRoom(place.Existing, needed); !shortfall.empty()) {
      complain(shortfall);
      return ExitNotWritten;
    }
    if (place.FirstCreated.empty() && FolderExposure(target) != TFolderExposure::Private)
      complain("warning: other users can write in the target folder " + target +
               ": they could change the files while they are installed");
    else if (!place.FirstCreated.empty() && FolderExposure(place.Existing) == TFolderExposure::Open)
      complain("warning: other users can write in " + place.Existing +
               ", where the target folder is made: they could replace it while the files are installed");
  }
  TCreatedFolder created(temporary ? std::string() : place.FirstCreated);
  // Windows: every change is journalled, so that a silent run that fails, or a signal, puts back
  // what was there. Declared before the folder: the folder is let go before an undo.
  // (The Linux installer keeps existing files and has nothing to put back: none is compiled in.)
#ifndef _WIN32
  (void)log;
#else
  TInstallJournal journal;
  if (log && log->IsOpen())
    journal.Observe([log](const std::string& change, const std::string& path) { log->Write(change, LoggedPath(path)); });
#endif
  std::optional<TTargetDirectory> folder(std::in_place, target);
  created.Remember();
#ifdef _WIN32
  folder->UseJournal(&journal);
  if (log) log->Write("destination", target);
#endif
#ifdef _WIN32
  // Undoes the run; says what was done.
  auto undo = [&](const std::string& why) {
    folder.reset();  // Windows removes no folder that is held open
    TUndoSummary undone = journal.Undo();
    const bool removed = created.Made() && created.Remove();
    if (removed) ++undone.FoldersRemoved;
    for (const auto& failure : undone.Failures) complain(failure);
    complain(why + "; the installation was undone: " + undone.Text());
    if (log) log->Write("undone", undone.Text());
  };
  TExtractionSummary extracted;
  try {
    extracted = extractFiles(*folder);
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) undo("stopped");
    throw;
  }
  int status = extracted.Status;
  if (options.Silent && status != ExitSuccess) {
    undo("not every file could be installed");
    return status;
  }
  for (const std::string& backup : journal.Commit())
    complain("cannot remove the old copy " + LoggedPath(backup) + ": a program still holds it open");
#else
  const TExtractionSummary extracted = extractFiles(*folder);
  int status = extracted.Status;
#endif
  if (extracted.FilesMissing && created.Made()) {
    folder.reset();  // Windows removes no folder that is held open
    if (created.Remove())
      complain("nothing was installed: the folder " + place.FirstCreated + " that this run made was removed again");
    return status;
  }
  created.Keep();
  const bool runCommand = settings && !settings->Run.empty() && !options.NoExec;
  if (runCommand && status != ExitSuccess)
    complain("the setup command was not run: not every file was extracted and verified");
  else if (runCommand) {
#ifdef _WIN32
    if (log) log->Write("setup command", settings->Run);
#endif
    status = RunSetupCommand(settings->Run, options.SetupArguments, *folder, SetupCommandEnvironment());
#ifdef _WIN32
    if (log) log->Write("setup command ended with status", std::to_string(status));
#endif
  }
  // A termination signal while the command ran: the command was told and has ended; the
  // installer cleans up and reports the signal.
  if (runCommand && CaughtTerminationSignal() != 0) status = TerminationExitStatus();
  folder.reset();  // Windows removes no folder that is held open

  if (temporary) {
    if (options.Keep) {
      std::printf("The temporary folder is kept: %s\n", PrintableText(temporary->Path()).c_str());
    } else if (!temporary->Remove()) {
      complain("cannot remove the temporary folder " + temporary->Path() + " entirely");
    }
  }
  return status;
}

}  // namespace mirvo
