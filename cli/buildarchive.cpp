// The archive component of `mirvo build`; see buildarchive.h.
#include "cli/buildarchive.h"

namespace mirvo {

std::unique_ptr<TZLBArchive> NewBuildArchive() { return std::make_unique<TZLBArchive>(); }

}  // namespace mirvo
