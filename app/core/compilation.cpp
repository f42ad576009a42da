// The compilation; see compilation.h.
#include "app/core/compilation.h"

#include "app/core/project.h"
#include "archive/installersettings.h"
#include "platform/exception.h"
#include "platform/fileaccess.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"

namespace mirvo {

#ifndef MIRVO_STUB_RELATIVE_DIR
#define MIRVO_STUB_RELATIVE_DIR "../lib/mirvo"  // the install rules' bin/ to lib/mirvo/
#endif

std::vector<std::string> StubFolders() {
  const std::string programFolder = IncludeTrailingPathDelimiter(ExtractFilePath(GetOwnExecutablePath()));
  return {programFolder, IncludeTrailingPathDelimiter(programFolder + MIRVO_STUB_RELATIVE_DIR)};
}

std::string FindStub(const std::string& name) {
  std::string tried;
  for (const auto& folder : StubFolders()) {
    const std::string path = folder + name;
    if (FileExists(path)) return path;
    tried += (tried.empty() ? "" : ", ") + path;
  }
  throw Exception("The installer stub " + name + " was not found (looked for " + tried + ")", TErrorKind::Missing);
}

std::string DefaultStubPath() { return FindStub(LinuxStubName); }

std::string GetTempDir() {
  std::string dir = GetTempDirectory();
  return DirectoryExists(dir) ? dir : std::string();
}

std::string TickCountName(uint32_t tickCount) { return std::to_string(tickCount); }

namespace {

// True when both names lead to the same existing file.
bool SameExistingFile(const std::string& a, const std::string& b) {
  if (!FileExists(a) || !FileExists(b)) return false;
  std::string ra = ResolveSymbolicLinks(a), rb = ResolveSymbolicLinks(b);
  return !ra.empty() && ra == rb;
}

// The license text of the file at path, read whole now so the installer carries it.
std::string ReadLicense(const std::string& path) {
  try {
    TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
    const int64_t size = file.Size();
    if (size > MaxInstallerSettingsSize)
      throw Exception(FormatMessage(SLicenseUnreadable, path) + " (larger than " +
                          std::to_string(MaxInstallerSettingsSize / 1024) + " KiB)",
                      TErrorKind::Usage);
    std::string text(static_cast<size_t>(size), '\0');
    file.ReadBuffer(text.data(), size);
    return text;
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Usage) throw;
    throw Exception(FormatMessage(SLicenseUnreadable, path), PathExists(path) ? TErrorKind::Io : TErrorKind::Missing,
                    e.OsError());
  }
}

// The settings text for the archive's first entry, or nothing when the installer only unpacks.
std::string InstallerSettingsText(const TInstallerSettings& settings) {
  if (settings.Empty()) return {};
  TInstallerInfo info;
  info.Label = settings.Label;
  info.Run = settings.Run;
  info.Temp = settings.Temp;
  if (!settings.LicenseFile.empty()) {
    info.License = ReadLicense(settings.LicenseFile);
    if (info.License.empty())
      throw Exception(FormatMessage(SLicenseUnreadable, settings.LicenseFile) + " (it is empty)", TErrorKind::Usage);
  }
  return EncodeInstallerSettings(info);
}

// Puts the component's name filter back as it was when the compilation ends.
class TNameFilterScope {
 public:
  explicit TNameFilterScope(TZLBArchive& cab) : FCab(cab), FSaved(cab.NameFilter) {}
  ~TNameFilterScope() { FCab.NameFilter = FSaved; }
  TNameFilterScope(const TNameFilterScope&) = delete;
  TNameFilterScope& operator=(const TNameFilterScope&) = delete;
  const TNameFilter& Saved() const { return FSaved; }

 private:
  TZLBArchive& FCab;
  TNameFilter FSaved;
};

}  // namespace

void CompileInstaller(TZLBArchive& cab, const TStringList& files, const std::string& outputName,
                      const TCompileOptions& options) {
  const std::string stubPath = options.StubPath.empty() ? DefaultStubPath() : options.StubPath;
  if (SameExistingFile(outputName, stubPath))
    throw Exception(FormatMessage(SOutputIsStub, outputName), TErrorKind::Usage);

  // Read before anything is written: a missing license fails the compilation at once.
  const std::string settingsText = InstallerSettingsText(options.Installer);

  // The output's folder is tried before any file is compressed: a folder that cannot be written
  // fails the compilation at once. The installer is then written beside its final name and renamed
  // into place when complete.
  int osError = 0;
  if (outputName.empty() || (FileExists(outputName) && !IsWritable(outputName, osError)))
    throw Exception(FormatMessage(SFCreateError, outputName), TErrorKind::Io, osError);
  std::string partial;
  try {
    partial = CreateTempFileBeside(outputName);
  } catch (const Exception& e) {
    throw Exception(FormatMessage(SFCreateError, outputName), TErrorKind::Io, e.OsError());
  }
  TTempFileGuard partialGuard(partial);

  const std::string tempDir = GetTempDir();
  if (tempDir.empty()) throw Exception(SNoTempDir, TErrorKind::Io);
  // The tick-count name is predictable, so it lives in a folder only this user can enter.
  TTempDirectoryGuard privateDir(CreatePrivateDirectory(tempDir, "mirvo-"));
  const std::string archivePath =
      IncludeTrailingPathDelimiter(privateDir.Path()) + TickCountName(GetTickCount());

  // The settings travel as the archive's first entry, written beside the temporary archive and
  // handed to the component first, under the base marker so that it is stored at the top level.
  // A listed file that would be stored under the same name is left out with a message.
  TStringList list;
  std::string settingsSource;
  if (!settingsText.empty()) {
    {
      TFileStream settingsFile(IncludeTrailingPathDelimiter(privateDir.Path()) + SettingsEntryName, TFileMode::CreateNew);
      settingsFile.WriteBuffer(settingsText.data(), static_cast<int64_t>(settingsText.size()));
      settingsFile.Close();
    }
    settingsSource = IncludeTrailingPathDelimiter(privateDir.Path()) + "." + PathSeparator() + SettingsEntryName;
    list.Add(settingsSource);
  }
  list.AddStrings(files);
  TNameFilterScope filterScope(cab);
  cab.NameFilter = [&settingsSource, &filterScope](const std::string& sourcePath, const std::string& filePath,
                                                   const std::string& fileName) -> std::string {
    if (!settingsSource.empty() && sourcePath == settingsSource) return {};
    if (IsReservedStoredName(filePath, fileName)) return FormatMessage(SReservedName, fileName);
    return filterScope.Saved() ? filterScope.Saved()(sourcePath, filePath, fileName) : std::string();
  };

  cab.CreateArchive(archivePath);
  cab.AddFiles(list);
  cab.CloseArchive();

  const bool replacing = PathExists(outputName);
  {
    TFileStream output(partial, TFileMode::OpenReadWriteExclusive);
    {
      // Shared with other readers: parallel compilations from one stub must not refuse each
      // other; writers are still kept out while it is copied.
      TFileStream stub(stubPath, TFileMode::OpenReadShareDenyWrite);
      output.AppendFile(stub);
    }
    {
      TFileStream archive(archivePath, TFileMode::OpenReadExclusive);
      output.AppendFile(archive);
    }
    // An installer that replaces an older one reaches the device before the rename, so a crash
    // leaves one of the two whole.
    if (replacing) output.Sync();
    output.Close();
  }
  if (!SetFileMode(partial, 0755 & ~CurrentUmask()))
    throw Exception(FormatMessage(SFCreateError, outputName), TErrorKind::Io);
  // A stop asked for while the installer was assembled still leaves the older one in place.
  if (cab.CancelRequested()) throw Exception(SCancelled, TErrorKind::Cancelled);
  ReplaceFile(partial, outputName);
  partialGuard.Release();

  if (!DeleteFile(archivePath) && options.OnDeleteFailed) options.OnDeleteFailed(SDeleteFailed);

  if (options.SaveProject) SaveProject(outputName, files);
}

}  // namespace mirvo
