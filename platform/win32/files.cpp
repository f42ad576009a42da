// Win32 file-system services; see files.h. Paths are UTF-8 in the program and UTF-16 at every
// call. Windows keeps no permission bits: the mode functions map the read-only attribute, the
// umask is 0, and a program is executable by its name, so MakeExecutable changes nothing.
#include "platform/win32/winapi.h"

#include <io.h>

#include <cstdio>
#include <vector>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"

namespace mirvo {

// FILETIME counts 100-nanosecond intervals, so the two 32-bit halves are joined into one 64-bit
// count and multiplied by 100 to give nanoseconds.
TFileStamp win32::StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto written = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  TFileStamp stamp;
  stamp.Size = static_cast<int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  stamp.ModifiedNs = static_cast<int64_t>(written) * 100;
  // Only the last write time is read, so the change time is set to the same value.
  stamp.ChangedNs = stamp.ModifiedNs;
  // The volume serial number and the 64-bit file index together stand in for a device and inode,
  // so two paths to one file give equal pairs.
  stamp.Device = info.dwVolumeSerialNumber;
  stamp.Inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  stamp.IsDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Windows has no permission bits, so fixed modes are derived from the attributes: folders get
  // 0755 and files 0644, and read-only removes every write bit, so a read-only file gives 0644 &
  // ~0222 = 0444.
  stamp.Mode = (stamp.IsDirectory ? ModeDirectory | 0755 : ModeRegular | 0644) & ~(readOnly ? 0222u : 0u);
  stamp.LinkCount = info.nNumberOfLinks;
  return stamp;
}

namespace {

// An empty path answers INVALID_FILE_ATTRIBUTES without a system call. GetFileAttributesW
// describes a link itself and does not follow it.
DWORD Attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(win32::Widen(path).c_str());
}

// Attributes of what path finally names, links followed (GetFileAttributesW does not follow).
bool FollowedAttributes(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (path.empty()) return false;
  // Access 0 asks for metadata only. FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder,
  // and sharing every mode avoids refusals from other holders of the file.
  win32::THandle handle(::CreateFileW(win32::Widen(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info);
}

std::string UniqueSuffix() {
  char text[20];
  // 48 random bits printed as exactly 12 hex digits; the 20-byte buffer holds them and the
  // terminating NUL.
  std::snprintf(text, sizeof text, "%012llx", win32::RandomBits() & 0xFFFFFFFFFFFFull);
  return text;
}

}  // namespace

bool FileExists(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Links are followed, so a link to a file counts as a file and a dangling link counts as
  // nothing.
  return FollowedAttributes(path, info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  return FollowedAttributes(path, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Any reparse point counts, whatever its tag, unlike ListDirectory, which checks the tag.
bool IsSymbolicLink(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Nothing is followed, so a dangling link still exists here.
bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

int64_t GetFileSize(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!FollowedAttributes(path, info)) return -1;
  return static_cast<int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool GetFileStamp(const std::string& path, TFileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!FollowedAttributes(path, info)) return false;
  stamp = win32::StampOf(info);
  return true;
}

// Windows builds read no trees: a link is described by what it leads to, and has no text here.
bool GetLinkStamp(const std::string& path, TFileStamp& stamp) { return GetFileStamp(path, stamp); }

bool ReadSymbolicLink(const std::string&, std::string&) { return false; }

// Always false, so callers always take their unprivileged branch.
bool IsPrivilegedUser() { return false; }

bool DeleteFile(const std::string& path) { return !path.empty() && ::DeleteFileW(win32::Widen(path).c_str()); }

bool RemoveDirectory(const std::string& path) {
  return !path.empty() && ::RemoveDirectoryW(win32::Widen(path).c_str());
}

// Best effort: every failure is ignored, and a missing path returns at once.
void RemoveTree(const std::string& path) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A link or junction to a folder is removed as the link itself, never entered.
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (folder) {
    std::vector<TDirectoryEntry> entries;
    if (ListDirectory(path, entries)) {
      for (const auto& entry : entries) {
        if (entry.Name == "." || entry.Name == "..") continue;
        RemoveTree(IncludeTrailingPathDelimiter(path) + entry.Name);
      }
    }
  }
  // DeleteFileW and RemoveDirectoryW refuse read-only items, so the flag is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(win32::Widen(path).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // This tests the directory bit rather than folder, so a link or junction to a folder is removed
  // with RemoveDirectory, as such links must be.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectory(path);
  else DeleteFile(path);
}

// An existing folder counts as success, and so does a link to one, because DirectoryExists follows
// links. An existing file counts as failure.
bool CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (::CreateDirectoryW(win32::Widen(path).c_str(), nullptr)) return true;
  return ::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

std::string GetTempDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    // When the buffer is too small, GetTempPathW returns the size it needs, counting the NUL; the
    // buffer grows to that size and the call is tried again. A result of 0 falls back to the
    // current folder.
    DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return IncludeTrailingPathDelimiter(".");
    if (length < buffer.size()) return IncludeTrailingPathDelimiter(win32::Narrow(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

std::string CreateTempFile(const std::string& directory, const std::string& prefix) {
  std::string base = IncludeTrailingPathDelimiter(directory.empty() ? std::string(".") : directory) + prefix;
  // Only name collisions are retried, each time with a fresh random suffix, up to 100 times; any
  // other error throws at once with the system's code. The handle closes at the end of each pass,
  // and the empty file is left for the caller.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + UniqueSuffix() + ".tmp";
    win32::THandle file(::CreateFileW(win32::Widen(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.Valid()) return candidate;
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      throw Exception(FormatMessage(SFCreateError, base), TErrorKind::Io, static_cast<int>(error));
  }
  throw Exception(FormatMessage(SFCreateError, base), TErrorKind::Io, ERROR_FILE_EXISTS);
}

std::string CreateTempFileBeside(const std::string& target) {
  std::string dir = ExtractFilePath(target);
  // "report.txt" gives a prefix of "~report.txt.", so the file becomes "~report.txt." followed by
  // 12 hex digits and ".tmp". Cutting the name at 200 characters keeps the result at 1 + 200 + 1 +
  // 12 + 4 = 218 characters at most.
  std::string prefix = "~" + ExtractFileName(target).substr(0, 200) + ".";
  return CreateTempFile(dir.empty() ? std::string(".") : dir, prefix);
}

// Uses the same collision retry as CreateTempFile, without ".tmp"; the folder itself is the unique
// item returned.
std::string CreatePrivateDirectory(const std::string& directory, const std::string& prefix) {
  std::string base = IncludeTrailingPathDelimiter(directory) + prefix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + UniqueSuffix();
    if (::CreateDirectoryW(win32::Widen(candidate).c_str(), nullptr)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      throw Exception(FormatMessage(SFCreateError, base), TErrorKind::Io, win32::LastError());
  }
  throw Exception(FormatMessage(SFCreateError, base), TErrorKind::Io, ERROR_ALREADY_EXISTS);
}

void ReplaceFile(const std::string& source, const std::string& target) {
  std::wstring from = win32::Widen(source), to = win32::Widen(target);
  // On one volume, the replacement is a single rename that overwrites the target.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
  if (::GetLastError() != ERROR_NOT_SAME_DEVICE)
    throw Exception(FormatMessage(SFCreateError, target), TErrorKind::Io, win32::LastError());
  // Another volume: copy beside the target first, so the final step is still one rename.
  std::string beside = CreateTempFileBeside(target);
  TTempFileGuard guard(beside);
  {
    // The block closes both streams before the rename. The copy is flushed and its close is
    // checked, so a write error throws before the target is touched; the guard then removes the
    // copy.
    TFileStream in(source, TFileMode::OpenReadShareDenyWrite);
    TFileStream out(beside, TFileMode::OpenReadWriteExclusive);
    out.CopyFrom(in, 0);
    out.Sync();
    out.Close();
  }
  if (!::MoveFileExW(win32::Widen(beside).c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw Exception(FormatMessage(SFCreateError, target), TErrorKind::Io, win32::LastError());
  // The guard is released only after the rename succeeded. The source is deleted last, and a
  // failure to delete it is ignored.
  guard.Release();
  ::DeleteFileW(from.c_str());
}

// Truncating the 64-bit millisecond count to 32 bits makes it wrap after 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(::GetTickCount64()); }

std::string GetOwnExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the name was cut, so the loop retries with twice the
    // room, 261 then 522 and so on. A length of 0 returns an empty string.
    if (length < buffer.size()) return win32::Narrow(buffer.data(), length);
    buffer.resize(buffer.size() * 2);  // the name was cut to the buffer
  }
}

TFolderExposure FolderExposure(const std::string&) { return TFolderExposure::Private; }

// GetDiskFreeSpaceExW reports in its first output the bytes available to the calling user, which
// can be less than the volume's total free space.
bool GetFileSystemRoom(const std::string& path, TFileSystemRoom& room) {
  ULARGE_INTEGER available{};
  if (path.empty() || !::GetDiskFreeSpaceExW(win32::Widen(path).c_str(), &available, nullptr, nullptr)) return false;
  room.FreeBytes = static_cast<int64_t>(available.QuadPart);
  room.FreeFiles = -1;  // NTFS keeps no count of free files
  return true;
}

std::string GetCurrentDirectory() {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(length, L'\0');
  // The first call returns the size including the NUL. The second returns the length without it,
  // so resize drops the NUL. Zero from either call throws.
  folder.resize(length > 0 ? ::GetCurrentDirectoryW(length, folder.data()) : 0);
  if (folder.empty()) {
    const int error = win32::LastError();
    throw Exception("Cannot determine the current folder: " + SystemErrorMessage(error), TErrorKind::Io, error);
  }
  return win32::Narrow(folder);
}

bool ListDirectory(const std::string& path, std::vector<TDirectoryEntry>& entries) {
  entries.clear();
  // An empty path lists "." through the pattern ".\*". The system's "." and ".." entries are kept,
  // and callers such as RemoveTree skip them.
  std::wstring pattern = win32::Widen(IncludeTrailingPathDelimiter(path.empty() ? std::string(".") : path)) + L"*";
  WIN32_FIND_DATAW item{};
  win32::TFindHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr, 0));
  if (!search.Valid()) return false;
  do {
    TDirectoryEntry entry;
    entry.Name = win32::Narrow(item.cFileName, wcslen(item.cFileName));
    bool reparse = item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // A reparse point is never reported as a folder, so a walk over entries does not descend
    // through a link or junction.
    entry.IsDirectory = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !reparse;
    // dwReserved0 holds the reparse tag: symbolic links and junctions count as links.
    entry.IsSymbolicLink = reparse && (item.dwReserved0 == IO_REPARSE_TAG_SYMLINK || item.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search.Get(), &item));
  // True only when the loop stopped because the listing was exhausted. After any other failure,
  // the entries gathered so far stay in place but false is returned.
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Windows applies no umask, so nothing is ever subtracted from a mode.
unsigned CurrentUmask() { return 0; }

bool GetFileMode(const std::string& path, unsigned& mode) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder reports 0777, a read-only file 0444, and any other file 0666; links are not followed.
  mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0777 : (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return true;
}

// Windows keeps no owner in the mode; a file's read-only flag is all that passes on.
bool GetOwnFileMode(const std::string& path, unsigned& mode) { return GetFileMode(path, mode); }

bool SetFileMode(const std::string& path, unsigned mode) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Only the owner-write bit 0200 matters: 0644 clears read-only and 0444 sets it. When the
  // attributes already match, no call is made.
  DWORD wanted = (mode & 0200) ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY} : attributes | FILE_ATTRIBUTE_READONLY;
  return wanted == attributes || ::SetFileAttributesW(win32::Widen(path).c_str(), wanted);
}

// Succeeds exactly when something exists under the path.
bool MakeExecutable(const std::string& path) { return PathExists(path); }

bool IsTerminal(int fd) {
  // A console, not merely a character device: _isatty also answers true for NUL.
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  // _get_osfhandle gives INVALID_HANDLE_VALUE for a descriptor that is not open, and
  // GetConsoleMode fails for anything but a console.
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace mirvo
