// What an installer does around the extraction of its files, as its settings entry asks: the
// label first, the license to accept before anything is written, the temporary folder, and the
// setup command after every file is written and verified.
//
// The order of a run: the archive is verified and its settings read (a damaged settings entry
// ends the run before anything else); the label is printed; the license is shown and must be
// accepted; the target is made (a new private folder under the temporary folder in temporary
// mode, unless --target names one); every file is extracted; only when all of them were written
// and verified does the setup command run, in the target, with the arguments after "--"; in
// temporary mode the folder and everything in it is removed afterwards, whatever the command's
// outcome, unless --keep.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "stub/stuboptions.h"

namespace mirvo {

// Exit statuses of the installer's own beyond stuboptions.h; a setup command's status is passed
// through as it is.
inline constexpr int ExitLicenseDeclined = 4;  // the license was not accepted: nothing was written

// Prints the label as the first line, unless --quiet or there is none.
void PrintLabel(const std::optional<TInstallerInfo>& settings, const TStubOptions& options);

// --info: label, setup command, mode, file count, total size and the archive's CRC (the last
// archive's, for a payload of several). A file stored in parts counts once. Writes nothing.
int ShowInfo(const TArchiveReader& reader, const std::optional<TInstallerInfo>& settings, const TTreeInfo* tree,
             const TStubOptions& options);

// Extracts the archive's files below target and returns the exit status of the extraction.
using TExtractFiles = std::function<int(const std::string& target)>;
// complain prints one line on stderr, prefixed with the program's name.
using TComplain = std::function<void(const std::string& message)>;

// The whole installation around extractFiles, as described above; returns the exit status: the
// extraction's when it failed or there is no command to run (or --noexec), else the command's.
int Install(const std::optional<TInstallerInfo>& settings, const TStubOptions& options,
            const TExtractFiles& extractFiles, const TComplain& complain);

}  // namespace mirvo
