// The archive's on-disk records: the 532-byte entry record and the 36-byte footer, encoded and
// decoded field by field (little-endian) into byte arrays of their exact size, and the
// compression levels with the zlib level each selects.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mirvo {

enum TFileCompressionLevel : uint8_t { fcNone = 0, fcFastest = 1, fcDefault = 2, fcMaximum = 3 };

// zlib level for a compression level: 0, 1, -1 (zlib's default) and 9.
int ZlibLevel(TFileCompressionLevel level);

inline constexpr int ArchiveEntrySize = 532;
// Where an entry record's fields lie: each name is a length byte followed by up to 255 bytes,
// then the numbers, little-endian (see DecodeEntryNumbers).
inline constexpr int EntryNameField = 0;
inline constexpr int EntryPathField = 256;
inline constexpr int EntryNumbersField = 512;
inline constexpr int ArchiveFooterSize = 36;
inline constexpr int ShortStringMax = 255;

using TArchiveEntryBytes = std::array<uint8_t, ArchiveEntrySize>;
using TArchiveFooterBytes = std::array<uint8_t, ArchiveFooterSize>;

struct TArchiveEntry {
  std::string FileName;          // at most 255 bytes when encoded
  std::string FilePath;          // at most 255 bytes when encoded
  int32_t UncompressedSize = 0;
  int32_t StoredSize = 0;
  int32_t DataOffset = 0;
  uint32_t FileCRC = 0;
  uint8_t StoredRaw = 0;
  uint8_t Level = 0;
  // Not a field of the record: which archive of a payload of several holds the entry, counted
  // from the first behind the stub (0 for a payload of one archive). Set by the locating reader,
  // whose DataOffset it makes meaningful; never encoded.
  uint32_t Archive = 0;

  // Names longer than 255 bytes are cut; bytes behind a name's length stay zero.
  TArchiveEntryBytes Encode() const;
  void EncodeTo(uint8_t* out) const;
  static TArchiveEntry Decode(const uint8_t* bytes);
  bool operator==(const TArchiveEntry&) const = default;
};

struct TArchiveFooter {
  uint32_t ArchiveCRC = 0;
  int32_t EntryCount = 0;
  int32_t FormatVersion = 0;
  int32_t RegistrySize = 0;
  int32_t RegistryOffset = 0;
  uint8_t RegistryCompressed = 0;

  // The registry's length in the file: RegistrySize when it is compressed, else EntryCount records.
  int64_t RegistryLength() const {
    return RegistryCompressed != 0 ? int64_t{RegistrySize} : int64_t{EntryCount} * ArchiveEntrySize;
  }
  TArchiveFooterBytes Encode() const;
  static TArchiveFooter Decode(const uint8_t* bytes);
  bool operator==(const TArchiveFooter&) const = default;
};

// Little-endian helpers shared by the readers and writers of the format.
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Decodes the numbers of an entry record (every field but the two names) into any structure that
// holds them under TArchiveEntry's names: TArchiveEntry::Decode and the registry's compact records
// share this one decoder. bytes holds a whole record.
template <class TFields>
inline void DecodeEntryNumbers(const uint8_t* bytes, TFields& fields) {
  const uint8_t* numbers = bytes + EntryNumbersField;
  fields.UncompressedSize = static_cast<int32_t>(ReadLE32(numbers));
  fields.StoredSize = static_cast<int32_t>(ReadLE32(numbers + 4));
  fields.DataOffset = static_cast<int32_t>(ReadLE32(numbers + 8));
  fields.FileCRC = ReadLE32(numbers + 12);
  fields.StoredRaw = numbers[16];
  fields.Level = numbers[17];
}

}  // namespace mirvo
