// The one entry point that the fuzzer and the regression replay share: feeds arbitrary bytes to
// the locating reader, the extraction planner and the installer settings decoder, and aborts when
// one of their promises breaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirvo {

// Never throws for bad input (the reader's Exceptions are expected); aborts on a broken
// invariant so that the fuzzer records the input. Anything else escaping is a bug too.
void FuzzArchiveReader(const uint8_t* data, size_t size);

}  // namespace mirvo
