// The signature inside an installer: signing a finished installer in place; see
// installersignature.h.
#include "trust/installersigning.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/registry.h"
#include "archive/signatureentry.h"
#include "platform/exception.h"
#include "trust/authenticode.h"
#include "trust/installersignature.h"
#include "trust/secretkey.h"

namespace mirvo {

namespace {

// Pieces in which the file is read.
constexpr int64_t ReadPiece = int64_t{1} << 20;

// The bytes at the registry's end that depend on the signature body: the last record's FileCRC
// and the fields behind it.
constexpr size_t OpenTail = ArchiveEntrySize - (EntryNumbersField + 12);

std::string HashedTrustedComment(int64_t timestamp, const std::string& fileName) {
  std::string name = fileName;
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + name + "\thashed";
}

class TDeflateStream {
 public:
  TDeflateStream() {
    if (deflateInit(&FStream, ZlibLevel(fcMaximum)) != Z_OK)
      throw Exception("the signed installer's registry could not be compressed", TErrorKind::General);
  }
  ~TDeflateStream() { deflateEnd(&FStream); }
  TDeflateStream(const TDeflateStream&) = delete;
  TDeflateStream& operator=(const TDeflateStream&) = delete;
  z_stream* operator->() { return &FStream; }
  z_stream* get() { return &FStream; }

 private:
  z_stream FStream{};
};

// The registry as a zlib stream whose length does not depend on its last OpenTail bytes: all but
// those deflated and flushed to a byte boundary, then those in a final stored block, then the
// Adler-32. So the footer's RegistrySize is known, and signed, before the signature's CRC is.
std::vector<uint8_t> CompressRegistry(const std::vector<uint8_t>& records) {
  if (records.size() < OpenTail)
    throw Exception("the signed installer's registry could not be compressed", TErrorKind::General);
  const size_t head = records.size() - OpenTail;
  TDeflateStream stream;
  std::vector<uint8_t> out(deflateBound(stream.get(), static_cast<uLong>(head)) + 64);
  stream->next_in = const_cast<Bytef*>(records.data());
  stream->avail_in = static_cast<uInt>(head);
  stream->next_out = out.data();
  stream->avail_out = static_cast<uInt>(out.size());
  if (deflate(stream.get(), Z_SYNC_FLUSH) != Z_OK || stream->avail_in != 0 || stream->avail_out == 0)
    throw Exception("the signed installer's registry could not be compressed", TErrorKind::General);
  out.erase(out.end() - static_cast<std::ptrdiff_t>(stream->avail_out), out.end());
  // BFINAL 1, BTYPE 00 (stored), then LEN and its complement.
  out.push_back(0x01);
  out.push_back(static_cast<uint8_t>(OpenTail));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(~OpenTail));
  out.push_back(0xFF);
  out.insert(out.end(), records.end() - OpenTail, records.end());
  const uint32_t adler = adler32(adler32(0, nullptr, 0), records.data(), static_cast<uInt>(records.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

}  // namespace

TInstallerSignatures SignInstaller(TStream& file, const TSecretKey& key, const std::string& fileName, int64_t timestamp) {
  auto damaged = [&fileName](const std::string& what) {
    throw Exception(fileName + ": cannot be signed: " + what, TErrorKind::Corrupt);
  };
  const int64_t size = file.Size();
  if (size < ArchiveFooterSize) damaged("no archive ends it");
  TArchiveFooterBytes footerBytes{};
  if (file.ReadAt(size - ArchiveFooterSize, footerBytes.data(), ArchiveFooterSize) != ArchiveFooterSize)
    damaged("its footer cannot be read");
  const TArchiveFooter footer = TArchiveFooter::Decode(footerBytes.data());
  if (footer.EntryCount < 0 || footer.EntryCount >= MaxRegistryEntries || footer.RegistryOffset < 0 ||
      footer.RegistrySize < 0)
    damaged("its footer is not an archive's");
  const int64_t registryLength = footer.RegistryLength();
  const int64_t archiveStart = size - ArchiveFooterSize - registryLength - footer.RegistryOffset;
  if (archiveStart < 0) damaged("its footer points before the file's start");
  const int64_t registryStart = archiveStart + footer.RegistryOffset;

  TMemoryStream registry;
  registry.SetSize(registryLength);
  if (file.ReadAt(registryStart, registry.Memory(), registryLength) != registryLength) damaged("its registry is cut short");
  TEntryList entries;
  ReadRegistryExactly(registry, footer.EntryCount, footer.RegistryCompressed != 0, entries);
  for (const TArchiveEntry& entry : entries)
    if (IsSignatureEntry(entry)) throw Exception(fileName + " is signed already", TErrorKind::Usage);

  // Everything M states is known before the signature: the body's length follows from its
  // comments, the registry's from CompressRegistry.
  const std::string trustedComment = EmbeddedTrustedComment(timestamp, fileName);
  const size_t bodySize = SignatureFileSize(trustedComment, EmbeddedSignatureComment);
  if (int64_t{footer.RegistryOffset} + static_cast<int64_t>(bodySize) > INT32_MAX)
    throw Exception(fileName + ": no room for the signature within the archive format's 2 GiB", TErrorKind::General);
  TArchiveEntry signature;
  signature.FileName = SignatureEntryName;
  signature.UncompressedSize = signature.StoredSize = static_cast<int32_t>(bodySize);
  signature.DataOffset = footer.RegistryOffset;
  signature.StoredRaw = 1;
  std::vector<uint8_t> records((entries.size() + 1) * ArchiveEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].EncodeTo(records.data() + i * ArchiveEntrySize);
  signature.EncodeTo(records.data() + entries.size() * ArchiveEntrySize);
  const int64_t newRegistrySize = static_cast<int64_t>(CompressRegistry(records).size());

  TSignedInstallerLayout layout;
  layout.Program = ReadAuthenticodeLayout(file);
  layout.SignedLength = registryStart;
  layout.LastArchiveStart = archiveStart;
  TArchiveFooter& newFooter = layout.LastFooter;
  newFooter.EntryCount = footer.EntryCount + 1;
  newFooter.FormatVersion = 1;
  newFooter.RegistrySize = static_cast<int32_t>(newRegistrySize);
  newFooter.RegistryOffset = footer.RegistryOffset + signature.StoredSize;
  newFooter.RegistryCompressed = 1;
  TMessageHash embedded;
  HashMessageOpening(embedded, layout, entries, 0, entries.size(), signature);

  // One pass over the bytes before the registry: M's signed bytes, the detached signature's
  // first part and the data area's CRC.
  const std::vector<TByteRange> ranges = SignedRanges(layout);
  TMessageHash whole;
  uint32_t crc = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(ReadPiece));
  for (int64_t at = 0; at < registryStart;) {
    const int64_t count = std::min(ReadPiece, registryStart - at);
    if (file.ReadAt(at, buffer.data(), count) != count) damaged("it is cut short");
    whole.Update(buffer.data(), static_cast<size_t>(count));
    HashCoveredBytes(embedded, ranges, at, buffer.data(), count);
    if (at + count > archiveStart) {
      const int64_t from = std::max(at, archiveStart);
      crc = Crc32(crc, buffer.data() + (from - at), static_cast<size_t>(at + count - from));
    }
    at += count;
  }
  if (Crc32(crc, registry.Memory(), static_cast<size_t>(registryLength)) != footer.ArchiveCRC)
    damaged("its archive's CRC does not match");

  const std::string body = SignDigest(key, embedded.Final(), trustedComment, EmbeddedSignatureComment);
  signature.FileCRC = Crc32(0, body.data(), body.size());
  signature.EncodeTo(records.data() + entries.size() * ArchiveEntrySize);
  const std::vector<uint8_t> newRegistry = CompressRegistry(records);
  if (body.size() != bodySize || static_cast<int64_t>(newRegistry.size()) != newRegistrySize)
    throw Exception(fileName + ": the signature's length changed while it was made", TErrorKind::General);
  crc = Crc32(crc, body.data(), body.size());
  newFooter.ArchiveCRC = Crc32(crc, newRegistry.data(), newRegistry.size());
  const TArchiveFooterBytes newFooterBytes = newFooter.Encode();

  file.Seek(registryStart, TSeekOrigin::Beginning);
  file.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  file.WriteBuffer(newRegistry.data(), static_cast<int64_t>(newRegistry.size()));
  file.WriteBuffer(newFooterBytes.data(), ArchiveFooterSize);
  file.SetSize(file.Position());

  // The final file is the bytes before the registry followed by what was just written.
  whole.Update(body.data(), body.size());
  whole.Update(newRegistry.data(), newRegistry.size());
  whole.Update(newFooterBytes.data(), newFooterBytes.size());
  TInstallerSignatures signatures;
  signatures.Minisig = SignDigest(key, whole.Final(), HashedTrustedComment(timestamp, fileName));
  return signatures;
}

}  // namespace mirvo
