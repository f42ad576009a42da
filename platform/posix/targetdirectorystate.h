// What a POSIX target folder holds: the open target, and the folder below it that was entered last,
// so a run of files in one folder walks the path once instead of once per file.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/uniquefd.h"
#include "platform/targetdirectory.h"

namespace mirvo {

struct TTargetDirectory::TState {
  TUniqueFd Folder;
  std::shared_ptr<TUniqueFd> Root;          // Folder once more, shared with the files written in it
  std::string LastFolderPath;               // components joined with "/", as entered below Folder
  std::shared_ptr<TUniqueFd> LastFolder;    // that folder, entered without following links; shared
                                            // with the files being written in it
};

// The open folder's descriptor, for the setup command's fchdir; it stays the folder's.
int SetupCommandFolderHandle(const TTargetDirectory& folder);

}  // namespace mirvo
