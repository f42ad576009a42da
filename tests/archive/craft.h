// Hand-made archives for tests: any registry form, any footer, so that readers can be fed what
// the writer would never produce.
#pragma once

#include <zlib.h>

#include <vector>

#include "archive/crc32.h"
#include "archive/format.h"
#include "testutil.h"

namespace mirvo::testing {

inline TBytes ZlibCompress(const TBytes& data, int level = 9) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  TBytes out(length);
  compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level);
  out.resize(length);
  return out;
}

struct TCraftedArchive {
  TBytes bytes;
  TArchiveFooter footer;
};

// Builds data area (bodies back to back), registry (compressed or raw) and a footer with a correct
// CRC; the caller may then break whatever it likes.
inline TCraftedArchive CraftArchive(std::vector<TArchiveEntry> entries, const std::vector<TBytes>& bodies,
                                    bool compressedRegistry) {
  TCraftedArchive result;
  for (size_t i = 0; i < bodies.size(); ++i) {
    entries[i].DataOffset = static_cast<int32_t>(result.bytes.size());
    result.bytes.insert(result.bytes.end(), bodies[i].begin(), bodies[i].end());
  }
  TBytes registry(entries.size() * ArchiveEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].EncodeTo(registry.data() + i * ArchiveEntrySize);
  result.footer.RegistryOffset = static_cast<int32_t>(result.bytes.size());
  if (compressedRegistry) {
    registry = ZlibCompress(registry);
    result.footer.RegistrySize = static_cast<int32_t>(registry.size());
    result.footer.RegistryCompressed = 1;
  }
  result.bytes.insert(result.bytes.end(), registry.begin(), registry.end());
  result.footer.EntryCount = static_cast<int32_t>(entries.size());
  result.footer.FormatVersion = 1;
  result.footer.ArchiveCRC = Crc32(0, result.bytes.data(), result.bytes.size());
  auto f = result.footer.Encode();
  result.bytes.insert(result.bytes.end(), f.begin(), f.end());
  return result;
}

// Replaces the footer of an archive image and fixes the CRC over what precedes it.
inline void SetFooter(TBytes& archive, TArchiveFooter footer, bool fixCRC = true) {
  size_t body = archive.size() - ArchiveFooterSize;
  if (fixCRC) footer.ArchiveCRC = Crc32(0, archive.data(), body);
  auto f = footer.Encode();
  std::copy(f.begin(), f.end(), archive.begin() + static_cast<std::ptrdiff_t>(body));
}

}  // namespace mirvo::testing
