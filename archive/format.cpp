// Field-by-field encoding of the entry record and the footer; see format.h.
#include "archive/format.h"

#include <algorithm>
#include <cstring>

namespace mirvo {

// fcDefault maps to -1, zlib's own default; a value outside the enum also gives -1.
int ZlibLevel(TFileCompressionLevel level) {
  switch (level) {
    case fcNone: return 0;
    case fcFastest: return 1;
    case fcDefault: return -1;
    case fcMaximum: return 9;
  }
  return -1;
}

namespace {
// Longer text is cut to 255 bytes, the most the length byte holds: a 300-byte name is stored as
// 255 and its first 255 bytes, filling the 256-byte field.
void PutShortString(uint8_t* field, const std::string& text) {
  size_t length = std::min<size_t>(text.size(), ShortStringMax);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}
// The length byte bounds the read, so at most 255 bytes after it are taken, all inside the field.
std::string GetShortString(const uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}
}  // namespace

void TArchiveEntry::EncodeTo(uint8_t* out) const {
  // Zeroing first leaves every byte a name or number does not write at zero: those behind each
  // name, and bytes 530 and 531 after the 18 bytes of numbers.
  std::memset(out, 0, ArchiveEntrySize);
  PutShortString(out + EntryNameField, FileName);
  PutShortString(out + EntryPathField, FilePath);
  uint8_t* numbers = out + EntryNumbersField;
  // Negative sizes and offsets are stored as their two's-complement bits, and DecodeEntryNumbers's
  // cast back to int32_t restores them.
  WriteLE32(numbers, static_cast<uint32_t>(UncompressedSize));
  WriteLE32(numbers + 4, static_cast<uint32_t>(StoredSize));
  WriteLE32(numbers + 8, static_cast<uint32_t>(DataOffset));
  WriteLE32(numbers + 12, FileCRC);
  numbers[16] = StoredRaw;
  numbers[17] = Level;
}

TArchiveEntryBytes TArchiveEntry::Encode() const {
  TArchiveEntryBytes bytes;
  EncodeTo(bytes.data());
  return bytes;
}

TArchiveEntry TArchiveEntry::Decode(const uint8_t* bytes) {
  TArchiveEntry entry;
  entry.FileName = GetShortString(bytes + EntryNameField);
  entry.FilePath = GetShortString(bytes + EntryPathField);
  DecodeEntryNumbers(bytes, entry);
  return entry;
}

TArchiveFooterBytes TArchiveFooter::Encode() const {
  // Only bytes 0 to 20 are written; the value-initialised array keeps 21 to 35 zero.
  TArchiveFooterBytes bytes{};
  WriteLE32(bytes.data(), ArchiveCRC);
  WriteLE32(bytes.data() + 4, static_cast<uint32_t>(EntryCount));
  WriteLE32(bytes.data() + 8, static_cast<uint32_t>(FormatVersion));
  WriteLE32(bytes.data() + 12, static_cast<uint32_t>(RegistrySize));
  WriteLE32(bytes.data() + 16, static_cast<uint32_t>(RegistryOffset));
  bytes[20] = RegistryCompressed;
  return bytes;
}

TArchiveFooter TArchiveFooter::Decode(const uint8_t* bytes) {
  TArchiveFooter footer;
  footer.ArchiveCRC = ReadLE32(bytes);
  footer.EntryCount = static_cast<int32_t>(ReadLE32(bytes + 4));
  footer.FormatVersion = static_cast<int32_t>(ReadLE32(bytes + 8));
  footer.RegistrySize = static_cast<int32_t>(ReadLE32(bytes + 12));
  footer.RegistryOffset = static_cast<int32_t>(ReadLE32(bytes + 16));
  footer.RegistryCompressed = bytes[20];
  return footer;
}

}  // namespace mirvo
