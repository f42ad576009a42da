// Win32 file below a target folder; see targetfile.h. Windows has no openat, so each folder is
// reached by its full path below the held target folder, opened as itself (a symbolic link or
// junction under a folder's name is refused, never entered) and then held open without
// FILE_SHARE_DELETE, so nothing can swap it for a link between the check and the writing. The
// content goes to a temporary file created with CREATE_NEW in the final folder, and MoveFileExW
// puts it under its name, replacing an existing one only when asked to.
#include "platform/targetfile.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/exception.h"
#include "platform/installjournal.h"
#include "platform/win32/targetdirectorystate.h"

namespace mirvo {

inline constexpr const char* SFolderCreateError = "Cannot create folder %s";

struct TTargetFile::TState {
  TInstallJournal* Journal = nullptr;   // the target's, when it has one
  const win32::THandle* Target = nullptr;  // the target folder, held by its TTargetDirectory
  std::vector<win32::THandle> Folders;  // every folder below the target, held (see above)
  std::wstring FinalPath;
  std::wstring TemporaryPath;  // empty once renamed or removed
  win32::THandle File;         // the temporary file; closed by Commit

  ~TState() {
    File.Reset();
    if (!TemporaryPath.empty()) ::DeleteFileW(TemporaryPath.c_str());
  }
};

namespace {

std::wstring TemporaryCandidate(const wchar_t* extension = L"part") {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L".mirvo-%012llx.%ls", win32::RandomBits() & 0xFFFFFFFFFFFFull,
                extension);
  return text;
}

// Creates the folder at path; true when this call made it, false when it was there. Throws
// "Cannot create folder" naming relative otherwise.
bool MakeFolderAt(const std::wstring& path, const std::string& relative, TInstallJournal* journal);
bool IsLinkAt(const std::wstring& finalPath, const win32::THandle& parent);

[[noreturn]] void Fail(const char* pattern, const std::string& name, int error) {
  throw Exception(FormatMessage(pattern, name), TErrorKind::Io, error);
}

// A time in seconds and nanoseconds since 1970 as Windows counts it: 100 ns since 1601.
FILETIME FileTimeOf(const TFileAttributes& attributes) {
  const int64_t ticks = (attributes.Seconds + 11644473600LL) * 10000000LL + attributes.Nanoseconds / 100;
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

}  // namespace

// Windows keeps no permission bits: a stored mode only tells whether the file is read-only.
unsigned ModeToRestore(unsigned stored) { return stored & 0777u; }

TTargetFile::TTargetFile(const TTargetDirectory& target, const std::vector<std::string>& folders,
                         const std::string& name)
    : FState(std::make_unique<TState>()) {
  FState->Journal = target.Journal();
  FState->Target = &target.FState->Folder;
  std::wstring path = target.FState->Path;
  for (const auto& folder : folders) {
    FRelativePath += folder;
    FRelativePath += '/';
    path += L'\\';
    path += win32::Widen(folder);
    MakeFolderAt(path, FRelativePath, target.Journal());
    int error = 0;
    win32::THandle held = OpenFolder(path, true, error);
    if (!held.Valid()) Fail(SFolderCreateError, FRelativePath, error);
    const win32::THandle& parent = FState->Folders.empty() ? target.FState->Folder : FState->Folders.back();
    if (!IsReallyBelow(parent, held, win32::Widen(folder))) Fail(SFolderCreateError, FRelativePath, ERROR_CANT_RESOLVE_FILENAME);
    FState->Folders.push_back(std::move(held));
  }
  FRelativePath += name;
  FState->FinalPath = path + L'\\' + win32::Widen(name);
  for (int attempt = 0; attempt < 100 && !FState->File.Valid(); ++attempt) {
    std::wstring candidate = path + L'\\' + TemporaryCandidate();
    HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FState->File.Reset(file);
      FState->TemporaryPath = candidate;
    } else if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail(SFCreateError, FRelativePath, win32::LastError());
    }
  }
  if (!FState->File.Valid()) Fail(SFCreateError, FRelativePath, ERROR_FILE_EXISTS);
}

TTargetFile::~TTargetFile() = default;

int64_t TTargetFile::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD piece = static_cast<DWORD>(std::min<int64_t>(count - done, int64_t{1} << 30));
    if (!::ReadFile(FState->File.Get(), out + done, piece, &got, nullptr))
      throw Exception(SReadError, TErrorKind::Io, win32::LastError());
    if (got == 0) break;
    done += got;
  }
  return done;
}

void TTargetFile::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD put = 0;
    DWORD piece = static_cast<DWORD>(std::min<int64_t>(count - done, int64_t{1} << 30));
    if (!::WriteFile(FState->File.Get(), in + done, piece, &put, nullptr))
      throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
    if (put == 0) throw Exception(SWriteError, TErrorKind::Io, ERROR_DISK_FULL);
    done += put;
  }
}

int64_t TTargetFile::Seek(int64_t offset, TSeekOrigin origin) {
  DWORD method = origin == TSeekOrigin::Beginning ? FILE_BEGIN : origin == TSeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (!::SetFilePointerEx(FState->File.Get(), distance, &result, method))
    throw Exception(SReadError, TErrorKind::Io, win32::LastError());
  return result.QuadPart;
}

int64_t TTargetFile::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(FState->File.Get(), &size)) throw Exception(SReadError, TErrorKind::Io, win32::LastError());
  return size.QuadPart;
}

void TTargetFile::SetSize(int64_t size) {
  int64_t here = Seek(0, TSeekOrigin::Current);
  Seek(size, TSeekOrigin::Beginning);
  if (!::SetEndOfFile(FState->File.Get())) throw Exception(SWriteError, TErrorKind::Io, win32::LastError());
  Seek(here, TSeekOrigin::Beginning);
}

bool TTargetFile::FinalNameExists() const {
  if (::GetFileAttributesW(FState->FinalPath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Windows keeps the temporary file here too: a file is renamed into place once it is whole.
bool TTargetFile::CreateWhole(const TTargetDirectory& target, const std::vector<std::string>& folders,
                              const std::string& name, const void* content, size_t size,
                              const TFileAttributes& attributes) {
  TTargetFile file(target, folders, name);
  if (file.FinalNameExists()) return false;
  file.WriteBuffer(content, static_cast<int64_t>(size));
  return file.Commit(false, attributes);
}

// Windows knows a program by its name, not by a mode: Executable changes nothing here. The time is
// set on the open file after its last write; a stored mode without the owner's write bit makes
// the file read-only once it has its name.
bool TTargetFile::Commit(bool replace, const TFileAttributes& attributes) {
  TState& state = *FState;
  if (state.TemporaryPath.empty()) Fail(SFCreateError, FRelativePath, ERROR_INVALID_PARAMETER);
  if (attributes.HasTime) {
    const FILETIME written = FileTimeOf(attributes);
    if (!::SetFileTime(state.File.Get(), nullptr, nullptr, &written)) Fail(SFCreateError, FRelativePath, win32::LastError());
  }
  if (!::CloseHandle(state.File.Release())) Fail(SFCreateError, FRelativePath, win32::LastError());
  if (state.Journal && replace) {
    // Replacing for a journal: the old file steps aside under a backup name in its folder and the
    // new one takes its name, so that Undo can put the old one back. What cannot be replaced is
    // named: a folder in the way, a read-only file, a file that a program holds open.
    const DWORD existing = ::GetFileAttributesW(state.FinalPath.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES &&
        IsLinkAt(state.FinalPath, state.Folders.empty() ? *state.Target : state.Folders.back())) {
      // A link under the name is replaced as a name, never moved aside and removed later (which
      // Wine does through the link): the new file takes its place, and an undo removes it.
      if (!::MoveFileExW(state.TemporaryPath.c_str(), state.FinalPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        Fail(SFCreateError, FRelativePath, win32::LastError());
      state.Journal->FileCreated(win32::Narrow(state.FinalPath));
    } else if (existing == INVALID_FILE_ATTRIBUTES) {
      if (!::MoveFileExW(state.TemporaryPath.c_str(), state.FinalPath.c_str(), 0)) Fail(SFCreateError, FRelativePath, win32::LastError());
      state.Journal->FileCreated(win32::Narrow(state.FinalPath));
    } else {
      if (existing & FILE_ATTRIBUTE_DIRECTORY)
        throw Exception(FormatMessage(SFCreateError, FRelativePath) + ": a folder of that name is in the way", TErrorKind::Io);
      if (existing & FILE_ATTRIBUTE_READONLY)
        throw Exception(FormatMessage(SFCreateError, FRelativePath) + ": the existing file is read-only", TErrorKind::Io);
      const std::wstring folder = state.FinalPath.substr(0, state.FinalPath.find_last_of(L'\\'));
      std::wstring backup;
      for (int attempt = 0; attempt < 100 && backup.empty(); ++attempt) {
        const std::wstring candidate = folder + L'\\' + TemporaryCandidate(L"old");
        if (::MoveFileExW(state.FinalPath.c_str(), candidate.c_str(), 0)) backup = candidate;
        else if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS)
          Fail(SFCreateError, FRelativePath, win32::LastError());
      }
      if (backup.empty()) Fail(SFCreateError, FRelativePath, ERROR_FILE_EXISTS);
      if (!::MoveFileExW(state.TemporaryPath.c_str(), state.FinalPath.c_str(), 0)) {
        const int error = win32::LastError();
        ::MoveFileExW(backup.c_str(), state.FinalPath.c_str(), 0);
        Fail(SFCreateError, FRelativePath, error);
      }
      state.Journal->FileReplaced(win32::Narrow(state.FinalPath), win32::Narrow(backup));
    }
  } else if (!::MoveFileExW(state.TemporaryPath.c_str(), state.FinalPath.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    // A rename replaces the directory entry itself: a link under the final name is replaced, not
    // followed. Without MOVEFILE_REPLACE_EXISTING any existing name makes the rename fail.
    DWORD error = ::GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return false;
    Fail(SFCreateError, FRelativePath, static_cast<int>(error));
  } else if (state.Journal) {
    state.Journal->FileCreated(win32::Narrow(state.FinalPath));
  }
  state.TemporaryPath.clear();
  if (attributes.Mode >= 0 && !(attributes.Mode & 0200) &&
      !::SetFileAttributesW(state.FinalPath.c_str(), FILE_ATTRIBUTE_READONLY))
    Fail(SFCreateError, FRelativePath, win32::LastError());
  return true;
}

// The installer makes copies instead of links on Windows.
TLinkOutcome TTargetFile::MakeSymbolicLink(const TTargetDirectory&, const std::vector<std::string>&,
                                             const std::string&, const std::string&, bool, const TFileAttributes&) {
  return TLinkOutcome::Unsupported;
}

TLinkOutcome TTargetFile::MakeHardLink(const TTargetDirectory&, const std::vector<std::string>&, const std::string&,
                                         const std::vector<std::string>&, const std::string&, bool) {
  return TLinkOutcome::Unsupported;
}

namespace {

bool MakeFolderAt(const std::wstring& path, const std::string& relative, TInstallJournal* journal) {
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    if (::GetLastError() != ERROR_ALREADY_EXISTS) Fail(SFolderCreateError, relative, win32::LastError());
    return false;
  }
  if (journal) journal->FolderCreated(win32::Narrow(path));
  return true;
}

// Whether what is under the file's final name is a link rather than a file of that folder: a
// reparse point, or (Wine shows a Linux symbolic link as what it points to) a file whose final
// path is not the name it was opened by.
bool IsLinkAt(const std::wstring& finalPath, const win32::THandle& parent) {
  win32::THandle file(::CreateFileW(finalPath.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  const std::wstring name = finalPath.substr(finalPath.find_last_of(L'\\') + 1);
  return !IsReallyBelow(parent, file, name);
}

// Walks folders below the target, calling visit with each one's full path and its path relative
// to the target.
template <typename TVisit>
void WalkFolders(const std::wstring& target, const std::vector<std::string>& folders, TVisit&& visit) {
  std::wstring path = target;
  std::string relative;
  for (const auto& folder : folders) {
    relative += folder + "/";
    path += L'\\';
    path += win32::Widen(folder);
    visit(path, relative);
  }
}

}  // namespace

void TTargetFile::MakeFolder(const TTargetDirectory& target, const std::vector<std::string>& folders) {
  WalkFolders(target.FState->Path, folders, [&](const std::wstring& path, const std::string& relative) {
    MakeFolderAt(path, relative, target.Journal());
    int error = 0;
    if (!OpenFolder(path, true, error).Valid()) Fail(SFolderCreateError, relative, error);
  });
}

void TTargetFile::SetFolderAttributes(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                      const TFileAttributes& attributes) {
  if (folders.empty() || !attributes.HasTime) return;
  std::wstring path;
  std::string relative;
  WalkFolders(target.FState->Path, folders, [&](const std::wstring& at, const std::string& below) {
    path = at;
    relative = below;
  });
  // Opened as itself: a junction or link under the folder's name is not followed.
  win32::THandle folder(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.Valid()) Fail(SFolderCreateError, relative, win32::LastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    Fail(SFolderCreateError, relative, ERROR_CANT_RESOLVE_FILENAME);
  const FILETIME written = FileTimeOf(attributes);
  if (!::SetFileTime(folder.Get(), nullptr, nullptr, &written)) Fail(SFolderCreateError, relative, win32::LastError());
}

}  // namespace mirvo
