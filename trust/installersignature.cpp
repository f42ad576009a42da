// The signature inside an installer: the message it signs and its check (the installer stub links
// this); see installersignature.h.
#include "trust/installersignature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/format.h"
#include "archive/registry.h"
#include "archive/signatureentry.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

// Pieces in which M's bytes are read.
constexpr int64_t ReadPiece = int64_t{1} << 20;

// The tag is copied with its terminating zero byte, so M opens with the tag and one zero byte, 29
// bytes in all.
constexpr const char* MessageTag = "mirvo installer signature v2";
constexpr const char* EmbeddedField = "embedded";
// Used both to build the file field and to find it again; its colon is the one that
// IsEmbeddedTrustedComment searches for.
constexpr const char* FileField = "file:";

// The open file, read only, as a stream: what the PE layout is read through.
class TReaderFile : public TStream {
 public:
  // The size is taken once, here; Read clamps every request to it.
  explicit TReaderFile(TArchiveReader& reader) : FReader(reader), FSize(reader.FileSize()) {}
  int64_t Read(void* buffer, int64_t count) override {
    // The request is cut to the bytes left before FSize and never goes below zero: with FSize 100,
    // FPosition 90 and count 32, only 10 bytes are asked for. A position past the end asks for 0
    // bytes.
    const int64_t read = FReader.ReadFileBytes(FPosition, buffer, std::max<int64_t>(0, std::min(count, FSize - FPosition)));
    FPosition += read;
    return read;
  }
  void Write(const void*, int64_t) override { throw Exception("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // The position is not clamped here; a later Read past the end returns 0.
    FPosition = offset + (origin == TSeekOrigin::Current ? FPosition : origin == TSeekOrigin::End ? FSize : 0);
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t) override { throw Exception("Stream write error"); }
  // Unlike Read, this neither clamps count nor moves FPosition.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    return FReader.ReadFileBytes(offset, buffer, count);
  }

 private:
  TArchiveReader& FReader;
  int64_t FSize;
  int64_t FPosition = 0;
};

}  // namespace

void HashMessageOpening(TMessageHash& hash, const TSignedInstallerLayout& layout, const TEntryList& entries,
                        size_t first, size_t end, const TArchiveEntry& signatureRecord) {
  // The opening is 29 tag bytes plus 54 bytes of fields, 83 in all.
  uint8_t opening[128];
  size_t size = std::strlen(MessageTag) + 1;
  std::memcpy(opening, MessageTag, size);
  // Writes the low bytes of value, least significant first: put(0x0102, 4) writes 02 01 00 00.
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) opening[size++] = static_cast<uint8_t>(value >> (8 * i));
  };
  const TAuthenticodeLayout& program = layout.Program;
  // For a file that is not a PE image both offsets are written as 0, whatever the layout holds.
  const bool pe = program.PortableExecutable;
  put(pe ? 1 : 0, 1);
  put(static_cast<uint64_t>(pe ? program.ChecksumOffset : 0), 8);
  put(static_cast<uint64_t>(pe ? program.CertificateEntryOffset : 0), 8);
  put(static_cast<uint64_t>(layout.SignedLength), 8);
  put(static_cast<uint64_t>(layout.LastArchiveStart), 8);
  const TArchiveFooter& footer = layout.LastFooter;
  // Each signed footer field is written as the four bytes of its 32-bit two's-complement form.
  put(static_cast<uint32_t>(footer.EntryCount), 4);
  put(static_cast<uint32_t>(footer.FormatVersion), 4);
  put(static_cast<uint32_t>(footer.RegistrySize), 4);
  put(static_cast<uint32_t>(footer.RegistryOffset), 4);
  put(footer.RegistryCompressed, 1);
  // The records entries[first..end) plus the signature's own: first 3 and end 7 give 5.
  put(static_cast<uint32_t>(end - first + 1), 4);
  hash.Update(opening, size);
  for (size_t i = first; i < end; ++i) {
    const TArchiveEntryBytes record = entries[i].Encode();
    hash.Update(record.data(), record.size());
  }
  // A copy, so the caller's record keeps its CRC; the CRC depends on the signature body and so
  // cannot be in M.
  TArchiveEntry own = signatureRecord;
  own.FileCRC = 0;
  const TArchiveEntryBytes record = own.Encode();
  hash.Update(record.data(), record.size());
}

std::vector<TByteRange> SignedRanges(const TSignedInstallerLayout& layout) {
  // The ranges cover [0, P) without the checksum field and the certificate-table entry.
  return AuthenticodeRanges(layout.Program, layout.SignedLength);
}

void HashCoveredBytes(TMessageHash& hash, const std::vector<TByteRange>& ranges, int64_t at, const uint8_t* bytes,
                      int64_t count) {
  // Each range is cut to the piece [at, at + count): a range [0, 216) and a piece at 200 of 100
  // bytes hash buffer bytes 16..31. Bytes are fed in the order of ranges.
  for (const TByteRange& range : ranges) {
    const int64_t from = std::max(range.Start, at), to = std::min(range.End, at + count);
    if (from < to) hash.Update(bytes + (from - at), static_cast<size_t>(to - from));
  }
}

std::string EmbeddedTrustedComment(int64_t timestamp, const std::string& fileName) {
  std::string name = fileName;
  // Tabs and line breaks would split the name into further fields or lines, so they become spaces;
  // such a name does not come back verbatim.
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return "timestamp:" + std::to_string(timestamp) + "\t" + FileField + name + "\t" + EmbeddedField;
}

bool IsEmbeddedTrustedComment(const std::string& trustedComment, std::string& fileName) {
  const std::string last = std::string("\t") + EmbeddedField;
  // The last field must be exactly "embedded".
  if (!trustedComment.ends_with(last)) return false;
  // The file field: the first field, or one after a tab; its name runs to the next tab.
  const std::string field = std::string("\t") + FileField;
  // A "file:" found only inside another field does not count; find gives npos when no field starts
  // with it.
  const size_t at = trustedComment.starts_with(FileField) ? 0 : trustedComment.find(field);
  if (at == std::string::npos) return false;
  // The colon found is the one of "file:", and a tab always follows because the comment ends in
  // "\tembedded". In "timestamp:5\tfile:a.exe\tembedded" at is 11, from 17 and to 22, giving
  // "a.exe"; to equal to from means an empty name.
  const size_t from = trustedComment.find(':', at) + 1, to = trustedComment.find('\t', from);
  if (to == from) return false;
  fileName = trustedComment.substr(from, to - from);
  return true;
}

TSignatureCheck VerifyInstallerSignature(TArchiveReader& reader, const TPublicKey& key) {
  const std::string& name = reader.Name();
  auto refuse = [&name](const std::string& what) { throw Exception(name + ": " + what, TErrorKind::Corrupt); };
  const TEntryList& entries = reader.Entries();
  // found equal to the entry count means that none has been seen yet, so a second signature entry
  // is caught.
  size_t found = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!IsSignatureEntry(entries[i])) continue;
    if (found != entries.size()) refuse("damaged signature (the archive holds two signature entries)");
    found = i;
  }
  if (found == entries.size()) refuse("not signed");
  if (found + 1 != entries.size()) refuse("damaged signature (the signature entry is not the archive's last)");
  const TArchiveEntry entry = entries[found];
  const uint32_t lastArchive = static_cast<uint32_t>(reader.ArchiveCount() - 1);
  // Together these tie the body to the end of the last archive's data area, which is where its
  // registry begins.
  if (entry.Archive != lastArchive || entry.StoredRaw != 1 || entry.StoredSize != entry.UncompressedSize ||
      entry.StoredSize <= 0 || entry.StoredSize > MaxSignatureEntrySize || entry.DataOffset < 0 ||
      int64_t{entry.DataOffset} + entry.StoredSize != reader.DataAreaSize(lastArchive))
    refuse("damaged signature (its entry must be stored raw, last, and end where the registry starts)");
  // Every byte of the footer must be what its fields say (a version of 1 and zero reserved bytes,
  // which readers otherwise ignore): M holds the fields, so no byte can change unnoticed.
  TArchiveFooter canonical = reader.Footer();
  // Only the version is forced before re-encoding, so a written version other than 1 or any
  // nonzero reserved byte makes the bytes differ.
  canonical.FormatVersion = 1;
  TArchiveFooterBytes footer{};
  // The footer is the last ArchiveFooterSize bytes of the last archive.
  const int64_t footerStart = reader.ArchiveStart() + reader.ArchiveSize() - ArchiveFooterSize;
  if (reader.ReadFileBytes(footerStart, footer.data(), ArchiveFooterSize) != ArchiveFooterSize ||
      footer != canonical.Encode())
    refuse("damaged signature (the footer holds bytes outside its fields)");
  std::vector<uint8_t> body;
  reader.ReadContent(entry, body);
  const TSignature signature = ParseSignature(std::string(body.begin(), body.end()), name + " (its signature)");
  // Any other untrusted comment is taken as an older form of M.
  if (signature.UntrustedComment != EmbeddedSignatureComment)
    refuse("signed in an older form that this version no longer checks; sign it again (mirvo build --sign)");
  // FileName is filled in by IsEmbeddedTrustedComment just below.
  TSignatureCheck check{signature.KeyId, signature.TrustedComment, {}};
  if (!IsEmbeddedTrustedComment(signature.TrustedComment, check.FileName))
    refuse("its signature is not an installer's own (the trusted comment must name the file and say \"embedded\")");

  // Checked before the long read: another key's signature is refused at once.
  CheckSignedBy(signature, key, name);

  TReaderFile file(reader);
  TSignedInstallerLayout layout;
  layout.Program = ReadAuthenticodeLayout(file);
  layout.LastArchiveStart = reader.LastArchiveStart();
  // P is where the signature body starts: a last archive at 1000 with the body at offset 5000
  // gives 6000.
  layout.SignedLength = layout.LastArchiveStart + entry.DataOffset;
  layout.LastFooter = reader.Footer();
  // Walks back to the last archive's first record; the signature entry is the last, so [first,
  // found) are all its other records.
  size_t first = found;
  while (first > 0 && entries.ArchiveOf(first - 1) == lastArchive) --first;
  TMessageHash hash;
  HashMessageOpening(hash, layout, entries, first, found, entry);
  const std::vector<TByteRange> ranges = SignedRanges(layout);
  std::vector<uint8_t> buffer(static_cast<size_t>(ReadPiece));
  // P bytes are read in 1 MiB pieces, with a cancellation check before each; a short read means
  // that the file ends before P.
  for (int64_t at = 0; at < layout.SignedLength;) {
    reader.ThrowIfCancelled();
    const int64_t count = std::min(ReadPiece, layout.SignedLength - at);
    if (reader.ReadFileBytes(at, buffer.data(), count) != count) refuse("the file is cut short");
    HashCoveredBytes(hash, ranges, at, buffer.data(), count);
    at += count;
  }
  // The signature must match M's digest.
  VerifySignature(signature, key, hash.Final(), name);
  return check;
}

}  // namespace mirvo
