// What an open target folder holds in the Win32 layer, shared by TTargetDirectory and
// TTargetFile. Used only inside platform/win32.
#pragma once

#include <string>

#include "platform/targetdirectory.h"
#include "platform/win32/winapi.h"

namespace mirvo {

struct TTargetDirectory::TState {
  // The folder's absolute path in long-path form ("\\?\C:\..."), without a trailing separator:
  // files below it are reached by appending checked components.
  std::wstring Path;
  // The folder, held open without FILE_SHARE_DELETE, so it cannot be renamed, removed or
  // replaced by a link while the extraction writes below it.
  win32::THandle Folder;
};

// Opens an existing folder to hold it (see TState::Folder). With noFollow, a reparse point (a
// symbolic link, a junction) under that name is opened as itself and refused. Returns an invalid
// handle, with the Win32 error in error, when the name is not a real folder.
win32::THandle OpenFolder(const std::wstring& path, bool noFollow, int& error);

// True when child, opened by the name component below parent, is really that folder: the system's
// final path of child is parent's followed by the name. A link that the system followed without
// reporting it as a reparse point (Wine does so with a Unix symbolic link) fails this test.
bool IsReallyBelow(const win32::THandle& parent, const win32::THandle& child, const std::wstring& name);

}  // namespace mirvo
