// Text rules shared by the archive's own entries (the installer settings, the tree): reserved names
// compared without regard to ASCII case, and values kept on one line by escaping "\" as "\\", LF
// as "\n", CR as "\r" and a tab as "\t".
#pragma once

#include <string>

#include "archive/archivereader.h"

namespace mirvo {

inline bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

inline std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// The text that value escapes; false, with fault saying why ("backslash at the end", "unknown
// escape \x"), when an escape is cut off or unknown.
inline bool UnescapeLineBreaks(const std::string& value, std::string& out, std::string& fault) {
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) {
      fault = "backslash at the end";
      return false;
    }
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default:
        fault = std::string("unknown escape \\") + PrintableText(std::string(1, value[i]));
        return false;
    }
  }
  return true;
}

}  // namespace mirvo
