// Win32 target folder: created with its parents, then held open; see targetdirectory.h.
#include "platform/targetdirectory.h"

#include "platform/exception.h"
#include "platform/win32/targetdirectorystate.h"

namespace mirvo {

inline constexpr const char* SFolderCreateError = "Cannot create folder %s";

namespace {

// Every missing folder along the path, in order. Failures (the drive, a server name, a folder
// that exists) are left to the open that follows, which reports the error that matters.
void CreateWithParents(const std::wstring& path) {
  size_t start = path.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 8 : path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
  for (size_t at = start + 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != L'\\') continue;
    ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
}

}  // namespace

win32::THandle OpenFolder(const std::wstring& path, bool noFollow, int& error) {
  // FILE_LIST_DIRECTORY is data access, which makes the share mode bind other opens.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  win32::THandle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!folder.Valid()) {
    error = win32::LastError();
    return folder;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.Get(), &info)) {
    error = win32::LastError();
    return {};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = ERROR_CANT_RESOLVE_FILENAME;  // as a link that cannot be followed
    return {};
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
    return {};
  }
  return folder;
}

namespace {

std::wstring FinalPath(const win32::THandle& handle) {
  std::wstring path(512, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle.Get(), path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

}  // namespace

bool IsReallyBelow(const win32::THandle& parent, const win32::THandle& child, const std::wstring& name) {
  std::wstring expected = FinalPath(parent);
  std::wstring actual = FinalPath(child);
  if (expected.empty() || actual.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  // Names on Windows compare without case, as the file system does.
  return ::CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), actual.data(),
                                static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

TTargetDirectory::TTargetDirectory() : FState(std::make_unique<TState>()) {}

std::unique_ptr<TTargetDirectory> TTargetDirectory::OpenAgain() const {
  std::unique_ptr<TTargetDirectory> copy(new TTargetDirectory());
  copy->FPath = FPath;
  copy->FJournal = FJournal;
  copy->FState->Path = FState->Path;
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), FState->Folder.Get(), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    throw Exception(FormatMessage(SFolderCreateError, FPath.empty() ? std::string(".") : FPath), TErrorKind::Io,
                    win32::LastError());
  copy->FState->Folder.Reset(duplicate);
  return copy;
}

TTargetDirectory::TTargetDirectory(const std::string& path) : FPath(path), FState(std::make_unique<TState>()) {
  std::string name = path.empty() ? std::string(".") : path;
  FState->Path = win32::LongPath(win32::AbsolutePath(win32::Widen(name)));
  CreateWithParents(FState->Path);
  int error = 0;
  // The target itself may be reached through links: the user named it.
  FState->Folder = OpenFolder(FState->Path, false, error);
  if (!FState->Folder.Valid()) throw Exception(FormatMessage(SFolderCreateError, name), TErrorKind::Io, error);
  // Opened as named ("C:\" and a share's root need their separator); names are appended to it
  // after one.
  while (!FState->Path.empty() && FState->Path.back() == L'\\') FState->Path.pop_back();
}

TTargetDirectory::~TTargetDirectory() = default;

}  // namespace mirvo
