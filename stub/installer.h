// What an installer does around the extraction of its files, as its settings entry asks: the
// label first, the license to accept before anything is written, the temporary folder, and the
// setup command after every file is written and verified.
//
// The order of a run: the archive is verified and its settings read (a damaged settings entry
// ends the run before anything else); the label is printed; the license is shown and must be
// accepted; the target is made (a new private folder under the temporary folder in temporary
// mode, unless --target names one); every file is extracted; only when all of them were written
// and verified does the setup command run, in the target, with the arguments that are not the
// installer's own (from the first that is not an option, or after "--"); in
// temporary mode the folder and everything in it is removed afterwards, whatever the command's
// outcome, unless --keep.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/setupcommand.h"
#include "platform/targetdirectory.h"
#include "stub/installlog.h"
#include "stub/stuboptions.h"

namespace mirvo {

// Exit statuses of the installer's own beyond stuboptions.h; a setup command's status is passed
// through as it is.
inline constexpr int ExitLicenseDeclined = 4;  // the license was not accepted: nothing was written

// The variables the setup command finds besides the installer's environment: USER_PWD, the folder
// where the installer was started; ARCHIVE_DIR, the folder that holds it; MIRVO_INSTALLER, its
// absolute path (makeself's installers set the first two). A folder that cannot be told (removed
// meanwhile) is left out.
TSetupEnvironment SetupCommandEnvironment();

// What the user is told when the installer's own archive cannot be opened: the installer is
// damaged or incomplete (cut short while it was downloaded or copied, say), and the reader's why.
std::string DamagedInstallerMessage(const Exception& e);

// Prints the label as the first line, unless --quiet or there is none.
void PrintLabel(const std::optional<TInstallerInfo>& settings, const TStubOptions& options);

// --info: label, setup command, mode, file count, total size and the archive's CRC (the last
// archive's, for a payload of several). A file stored in parts counts once. Writes nothing.
int ShowInfo(const TArchiveReader& reader, const std::optional<TInstallerInfo>& settings, const TTreeInfo* tree,
             const TStubOptions& options);

// What an extraction came to: its exit status, and whether a file of the archive is missing from
// the target because it could not be written or was refused (a link that the system cannot make,
// reported and left out, is not such a file).
struct TExtractionSummary {
  int Status = 0;
  bool FilesMissing = false;
};
// Extracts the archive's files below target, a folder held open.
using TExtractFiles = std::function<TExtractionSummary(const TTargetDirectory& target)>;
// complain prints one line on stderr, prefixed with the program's name.
using TComplain = std::function<void(const std::string& message)>;

// What the payload takes on a file system: bytes (each file rounded up to whole blocks of 4 KiB,
// and a block per folder) and inodes (files, folders, symbolic links).
struct TRoomNeeded {
  int64_t Bytes = 0;
  int64_t Files = 0;
};

// What extracting every file of the archive takes on a file system (see TRoomNeeded).
TRoomNeeded RoomNeeded(const TArchiveReader& reader, const TTreeInfo* tree);

// Whether an installation keeps a journal of what it changes and undoes it when it fails (a
// silent run), is cancelled or stopped by a signal: the Windows installer, which replaces
// existing files. The Linux installer keeps existing files and has nothing to put back.
inline constexpr bool JournalsInstallations = TakesNsisSwitches;

// Where a target lies: the nearest folder of its path that exists (the target itself when it
// does), and the first folder below that the run makes (empty when the target exists).
struct TTargetPlace {
  std::string Existing;
  std::string FirstCreated;
};
TTargetPlace FindTargetPlace(const std::string& target);

// The folder a run made for its target: removed with everything in it when the run leaves without
// keeping it (a failed extraction, a signal), so that a failed install leaves nothing behind. Only
// that folder is removed: Remember notes which one it is once it exists, and a folder put under
// its name meanwhile is left alone.
class TCreatedFolder {
 public:
  explicit TCreatedFolder(std::string path) : FPath(std::move(path)) {}
  ~TCreatedFolder();
  TCreatedFolder(const TCreatedFolder&) = delete;
  TCreatedFolder& operator=(const TCreatedFolder&) = delete;
  bool Made() const { return !FPath.empty(); }
  void Remember();
  void Keep() { FPath.clear(); }
  // True when the folder is gone.
  bool Remove();

 private:
  std::string FPath;
  bool FKnown = false;
  TFileStamp FStamp;
};

// The message that says what is needed and what is free, naming folder, when room has too little
// for needed, else "". Figures that room does not report (-1) are not checked.
std::string RoomShortfall(const std::string& folder, const TRoomNeeded& needed, const TFileSystemRoom& room);

// The whole installation around extractFiles, as described above; returns the exit status: the
// extraction's when it failed or there is no command to run (or --noexec), else the command's.
// Before anything is written, the file system that will hold the target must have room for needed
// (else ExitNotWritten and a message), and a target (or temporary folder) that other users can
// write in is warned about. A target folder that the run makes is removed again, with everything
// in it, when a file is missing after the extraction or a signal stops it; in a folder that was there, what the run
// wrote stays and older files are never touched.
// With JournalsInstallations, an existing file is replaced through the journal, and a silent run
// that could not install every file, or a signal, undoes the run and says what it undid. log, when
// given, receives the destination, each change, an undo and the setup command's status.
int Install(const std::optional<TInstallerInfo>& settings, const TStubOptions& options, const TRoomNeeded& needed,
            const TExtractFiles& extractFiles, const TComplain& complain, TInstallLog* log = nullptr);

}  // namespace mirvo
