// Where an installer started in its window extracts: the folder it proposes, and the folder that
// what the user typed names. Pure functions of the path rules, so every host tests them.
#pragma once

#include <string>

#include "platform/paths.h"

namespace mirvo {

// A folder beside the installer, named after its file name without ".exe" (any case):
// C:\Downloads\Tool-1.2.exe gives C:\Downloads\Tool-1.2. A name without ".exe" loses its
// extension instead, and a name without one gets " files" appended, so that the folder never
// takes the installer's own name.
std::string DefaultInstallFolder(const std::string& installerPath, TPathStyle style = HostPathStyle);

// The absolute folder that typed names: blanks around it are dropped, a relative name is taken
// below installerFolder (the folder the user sees the installer in, not whatever folder happens
// to be current); in the Windows form a name rooted without a drive ("\Tools") gets the
// installer's drive and a drive-relative one ("D:Tools") is taken from that drive's root. Throws
// Exception (kind Usage) with a message for the user when typed is empty.
std::string ResolveInstallFolder(const std::string& typed, const std::string& installerFolder,
                                 TPathStyle style = HostPathStyle);

}  // namespace mirvo
