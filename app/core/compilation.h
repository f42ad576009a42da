// The compilation: what "&Compile" does. A fresh archive of the listed files is built in a private
// temporary folder with the caller's archive component, and the installer is written as the stub's
// bytes followed at once by that archive; then the project is saved beside the installer. The
// window's Compile handler and the command line both call CompileInstaller.
//
// Nothing is destroyed by a failed compilation: the installer is written under a temporary name
// beside the output and renamed into place only when complete (an existing installer stays as it
// was otherwise), and the temporary archive and its folder are removed on every path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/buildsettings.h"
#include "archive/zlbarchive.h"
#include "platform/stringlist.h"

namespace mirvo {

struct TCompileOptions {
  // The installer stub; empty means DefaultStubPath().
  std::string StubPath;
  // Save the project file beside the output after the installer is written.
  bool SaveProject = true;
  // What the installer does besides unpacking. When any is set, the archive's first entry holds
  // them (see archive/installersettings.h); the license text is read from LicenseFile now.
  TInstallerSettings Installer;
  // Called when the temporary archive cannot be deleted (the system's "Error" message); the
  // compilation goes on when it returns.
  std::function<void(const std::string& message)> OnDeleteFailed;
};

// Failure texts of the compilation.
inline constexpr const char* SDeleteFailed = "Error";
inline constexpr const char* SNoTempDir = "No temporary folder is available (check TMPDIR)";
inline constexpr const char* SOutputIsStub = "The output file %s is the installer stub itself";
inline constexpr const char* SLicenseUnreadable = "Cannot read the license file %s";
inline constexpr const char* SReservedName = "the name %s is reserved for the installer settings";

// The installer stubs' file names: the Linux stub (the system's own name) and the Windows stub.
inline constexpr const char* LinuxStubName = "stub.exe";
inline constexpr const char* WindowsStubName = "stub-win64.exe";

// Where the programs look for the installer stubs, in order: the folder of the running program
// (a build tree), then the stub folder of an installed tree, found relative to the program
// (bin/../lib/mirvo), so a tree that was moved elsewhere as a whole still works.
std::vector<std::string> StubFolders();

// The first file named name in StubFolders(). Throws Exception (kind Missing) naming every place
// that was tried when there is none.
std::string FindStub(const std::string& name);

// FindStub(LinuxStubName): the stub a compilation uses when it is given none.
std::string DefaultStubPath();

// The system's temporary folder, or an empty string when there is none usable.
std::string GetTempDir();

// The temporary archive's name for a tick count: its unsigned decimal digits.
std::string TickCountName(uint32_t tickCount);

// Compiles files into the installer outputName with cab, whose settings (compression level,
// folder handling) and events the caller has set. Throws Exception with the message the user
// sees: "File already exists", "Cannot create file %s" (the output, raised before any file is
// compressed when its folder cannot be written), "Cannot open file %s" (the stub), "Cancelled"
// (kind Cancelled, after cab.Cancel(); nothing is written then), "Stream read error", "Stream
// write error", the archive component's own failures, and the project file's when saving it fails
// (the installer is complete by then), "Cannot read the license file %s" and the installer
// settings' own (a label or command of more than one line). A listed file stored at the top level
// under the settings' reserved name is left out, reported through OnErrorLogged. The finished
// installer is executable (0755 less the umask).
void CompileInstaller(TZLBArchive& cab, const TStringList& files, const std::string& outputName,
                      const TCompileOptions& options = {});

}  // namespace mirvo
