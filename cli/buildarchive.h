// The archive component that `mirvo build` writes with. The program's own is the plain
// TZLBArchive (buildarchive.cpp). A build of the command line for the tests links another
// definition that lowers the format's limits (tests/cli/limitedbuildarchive.cpp), so that files in
// parts and payloads of several archives are made of a few MiB; the program that ships has no
// such path.
#pragma once

#include <memory>

#include "archive/zlbarchive.h"

namespace mirvo {

// A new archive component, owned by the caller.
std::unique_ptr<TZLBArchive> NewBuildArchive();

}  // namespace mirvo
