// The system's error texts, from the Win32 error numbers that the Win32 layer keeps in its
// exceptions, worded like the C library's: no trailing full stop or line end.
#include "platform/win32/winapi.h"

#include <memory>

#include "platform/exception.h"

namespace mirvo {

namespace {
struct TLocalFree {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};
}  // namespace

std::string SystemErrorMessage(int osError) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::unique_ptr<wchar_t, TLocalFree> owner(text);
  std::string message = length > 0 && text ? win32::Narrow(text, length) : std::string();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(osError) : message;
}

}  // namespace mirvo
