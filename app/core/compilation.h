// The compilation: what "&Compile" does. A fresh archive of the listed files is built in a private
// folder beside the output (on the output's file system, however small the system's temporary
// folder) with the caller's archive component, and the installer is written as the stub's
// bytes followed at once by that archive; then the project is saved beside the installer. The
// window's Compile handler and the command line both call CompileInstaller.
//
// Nothing is destroyed by a failed compilation: the installer is written under a temporary name
// beside the output and renamed into place only when complete (an existing installer stays as it
// was otherwise), and the temporary archive and its folder are removed on every path, also when
// the run is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/buildsettings.h"
#include "app/core/peresources.h"
#include "archive/zlbarchive.h"
#include "platform/stringlist.h"

namespace mirvo {

struct TCompileOptions {
  // The installer stub; empty means DefaultStubPath(Settings.Stub).
  std::string StubPath;
  // What the build makes besides the list: folder handling, level, kind of stub, and what the
  // installer does besides unpacking (when any of that is set, the archive's first entry holds it,
  // see archive/installersettings.h; the license text is read from its file now). Saved in the
  // project too.
  TBuildSettings Settings;
  // Save the project file beside the output after the installer is written.
  bool SaveProject = true;
  // The folder that relative names of the list are relative to (the command line's current
  // folder): the project then holds them relative to its own folder. Empty: saved as given.
  std::string NamesFolder;
  // Called when the temporary archive cannot be deleted (the system's "Error" message); the
  // compilation goes on when it returns.
  std::function<void(const std::string& message)> OnDeleteFailed;
  // Asked for the password of Settings.SignKey when that key is encrypted, with the key file's
  // path, before anything is written; may throw (a refusal ends the compilation). Not set: an
  // encrypted key fails the compilation (SPasswordNeeded).
  std::function<std::string(const std::string& keyFile)> AskPassword;
  // Leave the installer unsigned though Settings names a key, which the project keeps.
  bool Unsigned = false;
  // Told each warning of the build about what would fail when the installer runs, naming the
  // file: a setup script with CR LF line ends, one run as ./x without its execute bit, a license
  // converted from Windows-1252 or Latin-1 to UTF-8. The build goes on.
  std::function<void(const std::string& message)> OnWarning;
  // Told the path of the signature file that an unsigned build removed: it signed the installer
  // that the new one replaced.
  std::function<void(const std::string& path)> OnSignatureRemoved;
};

// Failure texts of the compilation.
inline constexpr const char* SDeleteFailed = "Error";
inline constexpr const char* SNoTempDir = "No temporary folder is available (check TMPDIR)";
inline constexpr const char* SOutputIsStub = "The output file %s is the installer stub itself";
inline constexpr const char* SLicenseUnreadable = "Cannot read the license file %s";
inline constexpr const char* SLicenseNotText =
    "The license file %s is not text: it is neither UTF-8 nor Windows-1252 or Latin-1 text";
inline constexpr const char* SReservedName = "the name %s is reserved for the installer settings";
// For an output whose project file is the output itself on its file system ("x.Mirvoproj"; also
// "x.mirvoproj" in a folder that ignores case).
inline constexpr const char* SOutputIsProject =
    "The output file %s would be replaced by its own project file: choose a name that does not end in .Mirvoproj";
// For an output that would replace one of the files listed to go into it: the output itself, its
// project file (when one is saved) or its signature file (which every build writes or removes).
inline constexpr const char* SOutputIsSource =
    "The output file %s would replace %s, one of the files to pack: choose another output name";
inline constexpr const char* SPasswordNeeded = "The secret key %s is encrypted, and no password was given for it";
inline constexpr const char* SNothingToInstall = "No file of the list went into %s, so it was not written";
// Why a listed file is left out (the message is "<file>: <reason>"): the output itself or its
// project file, found in the list or in a packed folder. A front end may show it as a warning,
// since nothing the user meant to pack is missing. The unfinished installer of the run is left out
// without a message (SPartialLeftOut never reaches OnErrorLogged).
inline constexpr const char* SOwnFileLeftOut = "it is the installer being built or its project file, never packed into it";
inline constexpr const char* SPartialLeftOut = "it is the unfinished installer of this build";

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

// The stub of that kind (FindStub of LinuxStubName or WindowsStubName): the one a compilation
// uses when it is given none.
std::string DefaultStubPath(TStubKind kind = TStubKind::Linux);

// The system's temporary folder, or an empty string when there is none usable.
std::string GetTempDir();

// What the arguments given to an installer would do to its setup command run, when the command's
// end changes how they are used (a ";", "&", "|" or "#", or a trailing backslash), or "".
std::string SetupCommandEndWarning(const std::string& run);

// A warning when the setup command's first word is a relative path (it holds a separator and does
// not start with one) that names none of storedNames, the packed files' names below the target
// ("/" between folders): the command runs in the target folder, where no such file will be. When
// a stored name ends in the same file name, it is suggested. "" when there is nothing to say.
std::string SetupCommandFileWarning(const std::string& run, const std::vector<std::string>& storedNames);

// SetupCommandFileWarning for a list before it is packed with settings: the names its files will
// be stored under, and for a folder packed with its paths, the command's file when it lies in that
// folder on disk. For the window, which says so when the setup command is entered.
std::string SetupCommandListWarning(const std::string& run, const TStringList& list, const TBuildSettings& settings);

// The time that no stored time may pass: SOURCE_DATE_EPOCH, when it is set (the reproducible
// builds convention). Throws Exception (kind Usage) when it is set to something else than a
// number of seconds.
std::optional<int64_t> SourceDateEpoch();

// The license text as UTF-8: text that is valid UTF-8 as it is; other text read as Windows-1252
// (which holds Latin-1's letters) and converted, with converted set. Throws SLicenseNotText
// (kind Usage) with path for bytes that no such encoding explains: NUL, or a byte that
// Windows-1252 leaves undefined.
std::string LicenseAsUtf8(const std::string& text, const std::string& path, bool& converted);

// Warnings about the setup command run on a Linux installer whose packed files reader lists,
// with their tree: the script it runs (its first word, or the one after sh or bash) ends its
// lines in CR LF, or is run as ./x and has no execute bit. Each names the file.
std::vector<std::string> SetupScriptWarnings(const std::string& run, class TArchiveReader& reader);

// The temporary archive's name for a tick count: its unsigned decimal digits.
std::string TickCountName(uint32_t tickCount);

// The user's list (files and folders, absolute or relative to the current folder) as the paths
// handed to the archive component when paths are saved, so that a folder is stored under its own
// name: a folder D becomes "<absolute parent of D>/./<name of D>" (stored as "<name of D>/..."), a
// folder given as "." (or ending in "/.") becomes "<absolute D>/." (its contents at the top), a
// file becomes "<absolute folder>/./<name>" (stored by its name). Paths are resolved first as the
// system resolves them (ResolvedPathFrom: "lnk/.." is the parent of the link's target), so no
// absolute path, drive or ".." is ever stored. An entry that already holds the marker, and an
// empty entry, is kept as it is.
TStringList SourcePathsFor(const TStringList& list);

// What a Windows installer written to outputName says of itself: the publisher's settings with
// the defaults filled in (the product name: the label, else the installer's file name without its
// extension; the description: "<product> Setup"; the version: 0.0.0.0), the icon read and checked.
// Throws Exception (kind Usage) for an icon that is not one, a version that is not one to four
// numbers, or a text that is not UTF-8; "Cannot open file %s" for an icon that cannot be read.
TInstallerIdentity PublishedIdentity(const TBuildSettings& settings, const std::string& outputName);

// For a build of the Linux stub whose settings name a publisher's identity, which only Windows
// installers carry: the sentence that says so ("" when there is nothing to say). The build goes on
// without them; the project keeps them.
std::string PublisherNotAppliedWarning(const TBuildSettings& settings);

// The name of the signature file beside an installer: OUT.minisig.
std::string MinisigPathFor(const std::string& outputName);
// Whether a compilation with options signs the installer: its settings name a key, and it is not
// told to leave the installer unsigned.
inline bool SignsInstaller(const TCompileOptions& options) { return !options.Settings.SignKey.empty() && !options.Unsigned; }

// Compiles files into the installer outputName with cab, whose events the caller has set; its
// level and folder handling are set from options.Settings. With SavePaths the list goes through
// SourcePathsFor. Left out, each with a message through cab.OnErrorLogged naming the file: the
// output itself and its project file (SOwnFileLeftOut; also inside a packed folder; the unfinished
// installer is left out silently); a file stored at the top level under the settings' reserved
// name (SReservedName); a name the target stub's installer would refuse or write elsewhere; a name
// longer than the archive holds.
//
// Throws Exception with the message the user sees: SOutputIsStub, SOutputIsProject, SOutputIsSource
// (a listed file, told by identity, is the output, its project or its signature file; kind Usage,
// before anything is written), SNothingToInstall
// (the list had entries but none went in: nothing is written), "Cannot create
// file %s" (the output, raised before any file is compressed when its folder cannot be written),
// "Cannot open file %s (the installer stub)" (raised before anything is built), "Cancelled" (kind Cancelled, after cab.Cancel(); nothing is
// written then), "Stream read error", "Stream write error", the archive component's own failures
// (what even several archives cannot hold among them: nothing is written then; a file past the
// format's 2 GiB goes in, in parts, and a payload past it as several archives), and the project
// file's when saving it fails (the installer is complete by then), "Cannot read the license file
// %s" and the installer settings' own (a label or command of more than one line).
// The finished installer is executable (0755 less the umask).
//
// A Windows installer (Settings.Stub) carries the publisher's identity (PublishedIdentity): the
// stub's resources are rebuilt in memory before any file is compressed, so an icon that is not
// one fails the compilation at once, and its checksum covers the whole installer before it is
// signed. Its archive's settings name the product and say whether it installs per machine.
//
// With Settings.SignKey the installer is signed with that minisign secret key (read, and
// decrypted with AskPassword's answer when it is encrypted, before anything is written: its
// failures are the key file's own, SPasswordNeeded and "wrong password for the secret key %s
// (checksum mismatch)"): it carries the signature inside (trust/installersignature.h), and
// OUT.minisig is written beside it, minisign's signature over the whole installer, in its place
// as the installer is; a failed compilation leaves an existing OUT.minisig as it was.
void CompileInstaller(TZLBArchive& cab, const TStringList& files, const std::string& outputName,
                      const TCompileOptions& options = {});

}  // namespace mirvo
