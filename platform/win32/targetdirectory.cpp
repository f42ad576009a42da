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
