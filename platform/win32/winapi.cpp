// Text conversions, long paths and unique bits for the Win32 platform layer; see winapi.h.
#define _CRT_RAND_S  // declares rand_s in <stdlib.h>
#include <stdlib.h>

#include "platform/win32/winapi.h"

#include <vector>

namespace mirvo::win32 {

namespace {

// Measures the needed length first, then converts into a buffer of exactly that size; a failed
// measure, including input rejected under MB_ERR_INVALID_CHARS, yields an empty string.
std::wstring ToWide(UINT codePage, DWORD flags, const std::string& text) {
  int length = ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // Strict UTF-8 comes first; text that is not valid UTF-8 comes back empty here and is then read
  // in the ANSI code page instead.
  std::wstring wide = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  return wide.empty() ? ToWide(CP_ACP, 0, text) : wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  // Because length excludes any terminator, the result holds no trailing null; a failed conversion
  // gives an empty string, the same as empty input.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::wstring LongPath(const std::wstring& absolutePath) {
  const std::wstring& path = absolutePath;
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  if (StartsWith(path, L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

std::wstring AbsolutePath(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // A zero length means failure, and the input is kept; a length at least the buffer size is the
    // size needed with the terminator, so the buffer grows and the call is repeated.
    if (length == 0) return path;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

unsigned long long RandomBits() {
  unsigned int high = 0, low = 0;
  if (::rand_s(&high) == 0 && ::rand_s(&low) == 0) return static_cast<unsigned long long>(high) << 32 | low;
  // No random source: clocks and ids mixed (splitmix64). The names stay unique because every
  // user of these bits creates its file or folder exclusively and tries again on a clash.
  static unsigned long long counter = 0;
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  // The counter makes two calls within one clock tick start from different inputs.
  unsigned long long bits = static_cast<unsigned long long>(now.QuadPart) ^
                            static_cast<unsigned long long>(::GetCurrentProcessId()) << 40 ^ ++counter << 20;
  bits += 0x9E3779B97F4A7C15ull;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  return bits ^ (bits >> 31);
}

}  // namespace mirvo::win32
