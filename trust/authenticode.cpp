// Where a PE image keeps what Authenticode leaves out of its hash; see authenticode.h.
#include "trust/authenticode.h"

#include <algorithm>
#include <array>

namespace mirvo {

namespace {

// The PE layout: "MZ", the PE header's offset at 0x3C; "PE\0\0" and the 20-byte file header
// (SizeOfOptionalHeader at 16); then the optional header: its magic (0x10B PE32, 0x20B PE32+),
// CheckSum at 64, NumberOfRvaAndSizes just before the data directories, which start at 96 (PE32)
// or 112 (PE32+), 8 bytes each; the fifth is the certificate table's.
constexpr int64_t DosHeaderSize = 64;
constexpr int64_t PeHeaderOffsetField = 0x3C;
constexpr int64_t FileHeaderSize = 24;  // the signature and the file header
constexpr int64_t OptionalSizeField = 20;
constexpr int64_t ChecksumField = 64;
constexpr int64_t Pe32Directories = 96;
constexpr int64_t Pe32PlusDirectories = 112;
constexpr int64_t CertificateDirectory = 4;
constexpr int64_t DirectoryEntrySize = 8;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TAuthenticodeLayout ReadAuthenticodeLayout(TStream& stream) {
  const int64_t fileSize = stream.Size();
  const TAuthenticodeLayout notPe;
  std::array<uint8_t, DosHeaderSize> dos{};
  if (fileSize < DosHeaderSize || stream.ReadAt(0, dos.data(), DosHeaderSize) != DosHeaderSize || dos[0] != 'M' ||
      dos[1] != 'Z')
    return notPe;
  const int64_t pe = Le32(dos.data() + PeHeaderOffsetField);
  std::array<uint8_t, FileHeaderSize + Pe32PlusDirectories + (CertificateDirectory + 1) * DirectoryEntrySize> header{};
  const int64_t wanted = static_cast<int64_t>(header.size());
  if (pe > fileSize - wanted) return notPe;
  if (stream.ReadAt(pe, header.data(), wanted) != wanted) return notPe;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return notPe;
  const int64_t optionalSize = header[OptionalSizeField] | header[OptionalSizeField + 1] << 8;
  const uint8_t* optional = header.data() + FileHeaderSize;
  const unsigned magic = optional[0] | optional[1] << 8;
  const int64_t directories = magic == 0x10B ? Pe32Directories : magic == 0x20B ? Pe32PlusDirectories : 0;
  if (directories == 0) return notPe;
  const int64_t entry = directories + CertificateDirectory * DirectoryEntrySize;
  if (optionalSize < entry + DirectoryEntrySize) return notPe;
  if (Le32(optional + directories - 4) <= CertificateDirectory) return notPe;  // NumberOfRvaAndSizes
  const int64_t headersEnd = pe + FileHeaderSize + optionalSize;
  if (headersEnd > fileSize) return notPe;

  TAuthenticodeLayout layout;
  layout.PortableExecutable = true;
  layout.Pe32Plus = magic == 0x20B;
  layout.FileSize = fileSize;
  layout.ChecksumOffset = pe + FileHeaderSize + ChecksumField;
  layout.CertificateEntryOffset = pe + FileHeaderSize + entry;
  layout.CertificateTableOffset = Le32(optional + entry);
  layout.CertificateTableSize = Le32(optional + entry + 4);
  layout.CertificateTableEndsFile = layout.CertificateTableSize >= DirectoryEntrySize &&
                                    layout.CertificateTableOffset >= headersEnd &&
                                    layout.CertificateTableOffset + layout.CertificateTableSize == fileSize;
  layout.HashEnd = layout.CertificateTableEndsFile ? layout.CertificateTableOffset : fileSize;
  return layout;
}

std::vector<TByteRange> AuthenticodeRanges(const TAuthenticodeLayout& layout, int64_t end) {
  if (!layout.PortableExecutable) return {{0, end}};
  std::vector<TByteRange> ranges;
  auto add = [&](int64_t from, int64_t to) {
    from = std::min(from, end);
    to = std::min(to, end);
    if (from < to) ranges.push_back({from, to});
  };
  add(0, layout.ChecksumOffset);
  add(layout.ChecksumOffset + 4, layout.CertificateEntryOffset);
  add(layout.CertificateEntryOffset + DirectoryEntrySize, end);
  return ranges;
}

int64_t AuthenticodePadding(int64_t hashEnd) { return (8 - hashEnd % 8) % 8; }

}  // namespace mirvo
