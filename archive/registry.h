// Reading the archive registry (the table of entry records) in either of its two forms. Shared by
// TZLBArchive::OpenArchive and the locating reader. The input is outside data: buffers grow with
// the bytes actually produced, never from the footer's count alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/format.h"
#include "platform/stream.h"

namespace mirvo {

// Called after each piece of at most 4,096 inflated bytes with the total produced so far.
using TRegistryProgress = std::function<void(int32_t bytesDone)>;

// Inflates a compressed registry of entryCount records from input's current position, reading
// the input in blocks of 65,536 bytes. Throws Exception (kind Corrupt) when the count is negative
// or too large, zlib reports an error, or the stream or the input ends early.
std::vector<TArchiveEntry> ReadCompressedRegistry(TStream& input, int32_t entryCount,
                                                  const TRegistryProgress& onPiece = {});

// Reads entryCount raw records from input's current position (a negative count gives none).
// Throws Exception (kind Corrupt) when a record cannot be read whole.
std::vector<TArchiveEntry> ReadRawRegistry(TStream& input, int32_t entryCount);

}  // namespace mirvo
