// Where a Windows installer installs: the folder it proposes (a per-user home named after the
// product, or the folder chosen when it was built, whose known-folder prefix is resolved at run
// time), the folder that what the user typed names, and the folder that Browse… gives. Pure
// functions of the path rules, with the known folders handed in, so every host tests them.
#pragma once

#include <functional>
#include <string>

#include "platform/knownfolder.h"
#include "platform/paths.h"

namespace mirvo {

// The absolute path of a known folder; throws Exception when the system cannot tell it.
using TKnownFolderLookup = std::function<std::string(TKnownFolder)>;

// The name of the folder an installer proposes, NAME: the product's name, else the label, else the
// installer's file name without its extension. Characters that a Windows folder name cannot hold
// become "_", and trailing dots and blanks go; a name left empty, or one that Windows reserves
// (CON, NUL, COM1…), falls to the next source.
std::string InstallName(const std::string& product, const std::string& label, const std::string& installerPath,
                        TPathStyle style = HostPathStyle);

// A target chosen at build time as the installer resolves it when it runs: a leading %LOCALAPPDATA%,
// %APPDATA%, %ProgramFiles%, %ProgramData% or %USERPROFILE% (any case) becomes that known folder of
// the user running it, looked up through lookup and never in the environment, which any caller can
// set; a relative target is taken below %LOCALAPPDATA%\Programs; an absolute one stays as it is.
// Throws Exception (kind Corrupt) for another %NAME% prefix.
std::string ResolveBuildTarget(const std::string& target, const TKnownFolderLookup& lookup,
                               TPathStyle style = HostPathStyle);

// The folder proposed by the window and used by /S: the build-time target when there is one
// (resolved as above), else %ProgramFiles%\NAME for a per-machine installer, else
// %LOCALAPPDATA%\Programs\NAME. Never a folder beside the installer (the Downloads folder, or a
// deployment tool's cache).
std::string DefaultInstallFolder(const std::string& buildTarget, bool perMachine, const std::string& name,
                                 const TKnownFolderLookup& lookup, TPathStyle style = HostPathStyle);

// The absolute folder that typed names: blanks around it are dropped, a relative name is taken
// below installerFolder (the folder the user sees the installer in, not whatever folder happens
// to be current); in the Windows form a name rooted without a drive ("\Tools") gets the
// installer's drive and a drive-relative one ("D:Tools") is taken from that drive's root. Throws
// Exception (kind Usage) with a message for the user when typed is empty.
std::string ResolveInstallFolder(const std::string& typed, const std::string& installerFolder,
                                 TPathStyle style = HostPathStyle);

// The destination after Browse… picked chosen: NAME below it, as NSIS and Inno Setup do, so that
// picking C:\Program Files never spills files into it; chosen itself when it already ends in
// NAME (any case).
std::string BrowsedInstallFolder(const std::string& chosen, const std::string& name, TPathStyle style = HostPathStyle);

}  // namespace mirvo
