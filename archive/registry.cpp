// Registry reading; see registry.h.
#include "archive/registry.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "archive/inflater.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

constexpr int InputBlock = 65536;
constexpr int OutputPiece = 4096;

[[noreturn]] void Fail(const char* why) { throw Exception(why, TErrorKind::Corrupt); }


}  // namespace

std::vector<TArchiveEntry> ReadCompressedRegistry(TStream& input, int32_t entryCount,
                                                  const TRegistryProgress& onPiece) {
  std::vector<TArchiveEntry> entries;
  if (entryCount == 0) return entries;
  int64_t total = static_cast<int64_t>(entryCount) * ArchiveEntrySize;
  if (entryCount < 0 || total > std::numeric_limits<int32_t>::max()) Fail("registry size out of range");

  TInflater inflater;
  z_stream& zs = inflater.Stream();
  std::vector<uint8_t> in(InputBlock);
  std::vector<uint8_t> registry;  // grows with what is actually inflated
  uint8_t piece[OutputPiece];
  int64_t remaining = total;
  int32_t done = 0;
  bool streamEnded = false;
  while (remaining > 0) {
    int want = static_cast<int>(std::min<int64_t>(remaining, OutputPiece));
    zs.next_out = piece;
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out > 0) {
      if (streamEnded) Fail("registry ends early");
      if (zs.avail_in == 0) {
        int64_t got = input.Read(in.data(), InputBlock);
        if (got <= 0) Fail("registry ends early");
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
      }
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) streamEnded = true;
      else if (rc != Z_OK) Fail("registry does not inflate");
    }
    registry.insert(registry.end(), piece, piece + want);
    done += want;
    remaining -= want;
    if (onPiece) onPiece(done);
  }
  entries.reserve(static_cast<size_t>(entryCount));
  for (int32_t i = 0; i < entryCount; ++i)
    entries.push_back(TArchiveEntry::Decode(registry.data() + static_cast<size_t>(i) * ArchiveEntrySize));
  return entries;
}

std::vector<TArchiveEntry> ReadRawRegistry(TStream& input, int32_t entryCount) {
  std::vector<TArchiveEntry> entries;
  uint8_t record[ArchiveEntrySize];
  for (int32_t i = 0; i < entryCount; ++i) {
    if (input.Read(record, ArchiveEntrySize) != ArchiveEntrySize) Fail("registry record cut short");
    entries.push_back(TArchiveEntry::Decode(record));
  }
  return entries;
}

}  // namespace mirvo
