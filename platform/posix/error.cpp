// The system's error texts.
#include <cstring>

#include "platform/exception.h"

namespace mirvo {

std::string SystemErrorMessage(int osError) { return std::strerror(osError); }

}  // namespace mirvo
