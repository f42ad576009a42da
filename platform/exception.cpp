// Message formatting for the system's failures; see exception.h.
#include "platform/exception.h"

namespace mirvo {

std::string FormatMessage(const std::string& pattern, const std::string& argument) {
  auto at = pattern.find("%s");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + argument + pattern.substr(at + 2);
}

}  // namespace mirvo
