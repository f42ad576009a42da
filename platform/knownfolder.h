// The user's and the machine's known folders (Windows): where per-user programs, roaming settings,
// programs for every user and shared data live. Looked up through the system, never through the
// environment, which whoever starts a program can set.
#pragma once

#include <string>

namespace mirvo {

enum class TKnownFolder {
  LocalAppData,    // %LOCALAPPDATA%: C:\Users\NAME\AppData\Local
  RoamingAppData,  // %APPDATA%: C:\Users\NAME\AppData\Roaming
  ProgramFiles,    // %ProgramFiles%: C:\Program Files
  ProgramData,     // %ProgramData%: C:\ProgramData
  Profile          // %USERPROFILE%: C:\Users\NAME
};

// The folder's absolute path. Throws Exception naming the folder when the system cannot tell it.
// Windows only: other systems have no such folders.
std::string KnownFolderPath(TKnownFolder folder);

}  // namespace mirvo
