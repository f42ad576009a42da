// POSIX symbolic links; see symboliclink.h.
#include "platform/symboliclink.h"

#include <unistd.h>

namespace mirvo {

bool CreateSymbolicLink(const std::string& target, const std::string& linkPath) {
  return ::symlink(target.c_str(), linkPath.c_str()) == 0;
}

}  // namespace mirvo
