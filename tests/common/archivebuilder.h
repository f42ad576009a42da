// Test-side archive builder: writes archives in the format byte by byte, independently of the
// component's writer (zlib's own compress and crc32), so readers can be tested against archives
// that are exactly right and against archives that are deliberately wrong in one field.
//
// Every field can be overridden after the honest value has been computed: entry sizes, offsets,
// CRCs and bodies, the footer's counts, offsets and ArchiveCRC. Overrides that leave ArchiveCRC
// alone get a correct ArchiveCRC over whatever bytes result, so a reader's later checks are reached.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.h"
#include "common/testutil.h"

namespace mirvo::testing {

// One zlib stream (RFC 1950) of data at level.
inline TBytes ZlibCompress(const TBytes& data, int level = Z_BEST_COMPRESSION) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  TBytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return {};
  out.resize(length);
  return out;
}

// data deflated into a zlib stream that is flushed but never finished: no final block, no
// Adler-32.
inline TBytes ZlibWithoutEnd(const TBytes& data) {
  z_stream zs{};
  if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK) return {};
  TBytes out(compressBound(static_cast<uLong>(data.size())) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

inline uint32_t ZlibCrc(const TBytes& data, size_t from = 0, size_t count = SIZE_MAX) {
  count = std::min(count, data.size() - from);
  return static_cast<uint32_t>(crc32(0, data.data() + from, static_cast<uInt>(count)));
}

struct TBuilderEntry {
  std::string FileName;
  std::string FilePath;
  TBytes Content;
  bool Raw = false;  // store the content as it is instead of a zlib stream
  // Hostile overrides, applied to the record or the body after the honest values are known.
  std::optional<TBytes> Body;
  std::optional<int32_t> UncompressedSize, StoredSize, DataOffset;
  std::optional<uint32_t> FileCRC;
  std::optional<uint8_t> StoredRaw;
};

class TArchiveBuilder {
 public:
  TBuilderEntry& Add(const std::string& fileName, const TBytes& content, const std::string& filePath = {},
                     bool raw = false) {
    TBuilderEntry entry;
    entry.FileName = fileName;
    entry.FilePath = filePath;
    entry.Content = content;
    entry.Raw = raw;
    FEntries.push_back(entry);
    return FEntries.back();
  }
  TBuilderEntry& Add(const std::string& fileName, const std::string& text, const std::string& filePath = {},
                     bool raw = false) {
    return Add(fileName, TBytes(text.begin(), text.end()), filePath, raw);
  }
  std::vector<TBuilderEntry>& Entries() { return FEntries; }

  bool RawRegistry = false;
  std::optional<TBytes> RegistryBytes;  // replaces the (compressed or raw) registry
  // Encodes the records into the registry instead of one complete zlib stream (for registries
  // that are wrong in how they end); RegistrySize follows the bytes it returns.
  std::function<TBytes(const TBytes& records)> RegistryEncoder;
  std::optional<int32_t> EntryCount, RegistryOffset, RegistrySize;
  std::optional<uint32_t> ArchiveCRC;
  std::optional<uint8_t> RegistryCompressed;

  TBytes Build() const {
    TBytes data;
    TBytes records;
    for (const auto& entry : FEntries) {
      TBytes body = entry.Body ? *entry.Body : entry.Raw ? entry.Content : ZlibCompress(entry.Content);
      TArchiveEntry record;
      record.FileName = entry.FileName;
      record.FilePath = entry.FilePath;
      record.UncompressedSize = entry.UncompressedSize.value_or(static_cast<int32_t>(entry.Content.size()));
      record.StoredSize = entry.StoredSize.value_or(static_cast<int32_t>(body.size()));
      record.DataOffset = entry.DataOffset.value_or(static_cast<int32_t>(data.size()));
      record.FileCRC = entry.FileCRC.value_or(ZlibCrc(entry.Content));
      record.StoredRaw = entry.StoredRaw.value_or(entry.Raw ? 1 : 0);
      record.Level = entry.Raw ? 0 : fcMaximum;
      auto bytes = record.Encode();
      records.insert(records.end(), bytes.begin(), bytes.end());
      data.insert(data.end(), body.begin(), body.end());
    }
    TBytes registry = RegistryBytes     ? *RegistryBytes
                      : RegistryEncoder ? RegistryEncoder(records)
                      : RawRegistry     ? records
                                        : ZlibCompress(records);
    TArchiveFooter footer;
    footer.EntryCount = EntryCount.value_or(static_cast<int32_t>(FEntries.size()));
    footer.FormatVersion = 1;
    footer.RegistrySize = RegistrySize.value_or(RawRegistry ? 0 : static_cast<int32_t>(registry.size()));
    footer.RegistryOffset = RegistryOffset.value_or(static_cast<int32_t>(data.size()));
    footer.RegistryCompressed = RegistryCompressed.value_or(RawRegistry ? 0 : 1);
    TBytes archive = data;
    archive.insert(archive.end(), registry.begin(), registry.end());
    footer.ArchiveCRC = ArchiveCRC.value_or(ZlibCrc(archive));
    auto footerBytes = footer.Encode();
    archive.insert(archive.end(), footerBytes.begin(), footerBytes.end());
    return archive;
  }

 private:
  std::vector<TBuilderEntry> FEntries;
};

// prefix followed by archive: an installer's layout (stub bytes, then the archive).
inline TBytes Concatenate(const TBytes& prefix, const TBytes& archive) {
  TBytes bytes = prefix;
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  return bytes;
}

}  // namespace mirvo::testing
