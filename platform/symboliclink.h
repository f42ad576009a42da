// Creating symbolic links: what tests need to plant a link where a file or folder is expected.
#pragma once

#include <string>

namespace mirvo {

// Creates a symbolic link at linkPath that points to target; false when it cannot.
bool CreateSymbolicLink(const std::string& target, const std::string& linkPath);

}  // namespace mirvo
