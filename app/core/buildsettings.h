// The settings that change what a build produces, beyond the output name and the file list: the
// archive component's folder handling and level, the kind of installer stub, and what the
// installer does besides unpacking. The window, the command line and the project file share them.
#pragma once

#include <string>

#include "archive/format.h"

namespace mirvo {

enum class TStubKind { Linux, Windows };

// What the installer does besides unpacking; travels inside the archive.
struct TInstallerSettings {
  std::string Label;        // a short title, the first line the installer prints
  std::string Run;          // the command run in the target folder after extraction
  std::string LicenseFile;  // a text file the user must accept before anything is written
  bool Temp = false;        // extract into a private temporary folder, removed afterwards
  std::string Target;       // the folder the installer extracts into by default (relative to where
                            // it is started, or absolute); empty: the current folder
  bool operator==(const TInstallerSettings&) const = default;
  bool Empty() const { return Label.empty() && Run.empty() && LicenseFile.empty() && !Temp && Target.empty(); }
};

// Who a Windows installer says made it: its icon, its version information and whether it installs
// for every user of the machine. Each text is optional; a Windows build fills in what is missing
// (see PublishedIdentity in compilation.h), a Linux build has no use for any of it.
struct TPublisherSettings {
  std::string IconFile;        // an .ico file
  std::string ProductName;     // empty: the label, else the installer's name
  std::string ProductVersion;  // one to four numbers separated by dots; empty: 0.0.0.0
  std::string Company;
  std::string Description;     // empty: "<product> Setup"
  std::string Copyright;
  bool PerMachine = false;     // administrator rights, and a default folder under Program Files
  bool operator==(const TPublisherSettings&) const = default;
  bool Empty() const { return *this == TPublisherSettings{}; }
};

// The defaults are the window's: no paths stored, no recursion, maximum compression, the Linux
// stub, no installer settings.
struct TBuildSettings {
  bool SavePaths = false;
  bool RecursePaths = false;
  // Packed folders store what their symbolic links point to, rather than the links themselves.
  bool FollowLinks = false;
  TFileCompressionLevel Level = fcMaximum;
  TStubKind Stub = TStubKind::Linux;
  TInstallerSettings Installer;
  TPublisherSettings Publisher;
  // The minisign secret key the installer is signed with (inside, and OUT.minisig beside it);
  // empty: not signed. Only its path is kept, never its password.
  std::string SignKey;
  bool operator==(const TBuildSettings&) const = default;
};

}  // namespace mirvo
