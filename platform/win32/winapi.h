// The Win32 half of the platform layer shares this header: <windows.h> with the macros that
// would rename the layer's own functions taken back, the UTF-8 <-> UTF-16 conversions at the API
// boundary, and owners for the handles the layer opens. Used only inside platform/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <windows.h> maps these names to their ...A / ...W forms; the platform layer declares functions
// of the same names in namespace mirvo, which must keep their own names. Win32 code here always
// calls the ...W form by name.
#undef CreateDirectory
#undef CreateSymbolicLink
#undef DeleteFile
#undef FormatMessage
#undef GetCurrentDirectory
#undef RemoveDirectory
#undef ReplaceFile

#include <string>
#include <utility>

#include "platform/files.h"

namespace mirvo::win32 {

// UTF-16 for a path or text of the program. Texts are UTF-8; bytes that are not valid UTF-8 (a
// name stored by a program that wrote the ANSI code page) are read in the system's ANSI code page
// instead, so every stored name maps to some UTF-16 name and none is silently dropped.
std::wstring Widen(const std::string& text);

// The stamp of a file from what GetFileInformationByHandle tells of it (see files.h).
TFileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info);
// UTF-8 for a text the system returned.
std::string Narrow(const wchar_t* text, size_t length);
inline std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// A path the system takes whole, without its own rewriting and without the 260-character limit:
// an absolute path gets the "\\?\" prefix ("\\?\UNC\" for a network path). Relative paths and
// paths that already carry a prefix are returned as they are. Only for paths whose components are
// clean ("." and ".." are not resolved behind the prefix).
std::wstring LongPath(const std::wstring& absolutePath);

// The absolute form of path, resolved against the current folder as the system does.
std::wstring AbsolutePath(const std::wstring& path);

// Owner of one kernel handle: CloseHandle when it goes out of scope.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : FHandle(handle) {}
  ~THandle() { Reset(); }
  THandle(THandle&& other) noexcept : FHandle(std::exchange(other.FHandle, INVALID_HANDLE_VALUE)) {}
  THandle& operator=(THandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.FHandle, INVALID_HANDLE_VALUE));
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  // Gives up ownership without closing.
  HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }
  // Closes the handle held (errors ignored) and takes handle instead.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(FHandle);
    FHandle = handle;
  }

 private:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
};

// Owner of one directory search: FindClose, not CloseHandle.
class TFindHandle {
 public:
  explicit TFindHandle(HANDLE handle) : FHandle(handle) {}
  ~TFindHandle() {
    if (Valid()) ::FindClose(FHandle);
  }
  TFindHandle(const TFindHandle&) = delete;
  TFindHandle& operator=(const TFindHandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE FHandle;
};

// The Win32 error of the last failed call, as the int that Exception carries.
inline int LastError() { return static_cast<int>(::GetLastError()); }

// 64 unpredictable bits for unique names (the C runtime's rand_s, else a mix of clocks and ids).
unsigned long long RandomBits();

}  // namespace mirvo::win32
