// Known folders on Windows, through SHGetKnownFolderPath; see knownfolder.h.
#include "platform/knownfolder.h"

#include "platform/win32/winapi.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <memory>

#include "platform/exception.h"

namespace mirvo {

namespace {
struct TCoTaskFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
}  // namespace

std::string KnownFolderPath(TKnownFolder folder) {
  const KNOWNFOLDERID* id = &FOLDERID_LocalAppData;
  const char* name = "%LOCALAPPDATA%";
  switch (folder) {
    case TKnownFolder::LocalAppData: break;
    case TKnownFolder::RoamingAppData: id = &FOLDERID_RoamingAppData, name = "%APPDATA%"; break;
    case TKnownFolder::ProgramFiles: id = &FOLDERID_ProgramFiles, name = "%ProgramFiles%"; break;
    case TKnownFolder::ProgramData: id = &FOLDERID_ProgramData, name = "%ProgramData%"; break;
    case TKnownFolder::Profile: id = &FOLDERID_Profile, name = "%USERPROFILE%"; break;
  }
  wchar_t* path = nullptr;
  // KF_FLAG_CREATE: a new account's Local folder may not exist yet; the system makes it as it
  // would for any program.
  const HRESULT result = ::SHGetKnownFolderPath(*id, KF_FLAG_CREATE, nullptr, &path);
  std::unique_ptr<wchar_t, TCoTaskFree> owned(path);
  if (FAILED(result) || !path) throw Exception(std::string("cannot find the folder ") + name, TErrorKind::Io, static_cast<int>(result & 0xFFFF));
  return win32::Narrow(path, std::wcslen(path));
}

}  // namespace mirvo
