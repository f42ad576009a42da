// libFuzzer driver for the archive reader, the extraction planner and the installer settings.
#include <cstddef>
#include <cstdint>

#include "fuzz/archivereaderfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirvo::FuzzArchiveReader(data, size);
  return 0;
}
