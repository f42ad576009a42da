// The compilation; see compilation.h.
#include "app/core/compilation.h"

#include "app/core/project.h"
#include "platform/exception.h"
#include "platform/fileaccess.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"

namespace mirvo {

std::string DefaultStubPath() {
  return IncludeTrailingPathDelimiter(ExtractFilePath(GetOwnExecutablePath())) + "stub.exe";
}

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

}  // namespace

void CompileInstaller(TZLBArchive& cab, const TStringList& files, const std::string& outputName,
                      const TCompileOptions& options) {
  const std::string stubPath = options.StubPath.empty() ? DefaultStubPath() : options.StubPath;
  if (SameExistingFile(outputName, stubPath))
    throw Exception(FormatMessage(SOutputIsStub, outputName), TErrorKind::Usage);

  const std::string tempDir = GetTempDir();
  if (tempDir.empty()) throw Exception(SNoTempDir, TErrorKind::Io);
  // The tick-count name is predictable, so it lives in a folder only this user can enter.
  TTempDirectoryGuard privateDir(CreatePrivateDirectory(tempDir, "mirvo-"));
  const std::string archivePath =
      IncludeTrailingPathDelimiter(privateDir.Path()) + TickCountName(GetTickCount());

  cab.CreateArchive(archivePath);
  {
    TStringList copy = files;
    cab.AddFiles(copy);
  }
  cab.CloseArchive();

  // The installer is written beside its final name and renamed into place when complete.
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
  ReplaceFile(partial, outputName);
  partialGuard.Release();

  if (!DeleteFile(archivePath) && options.OnDeleteFailed) options.OnDeleteFailed(SDeleteFailed);

  if (options.SaveProject) SaveProject(outputName, files);
}

}  // namespace mirvo
