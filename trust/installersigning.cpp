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
#include "trust/installersignature.h"
#include "trust/secretkey.h"

namespace mirvo {

namespace {

// Pieces in which the file is read.
constexpr int64_t ReadPiece = int64_t{1} << 20;

std::string TrustedComment(int64_t timestamp, const std::string& fileName, const char* kind) {
  std::string name = fileName;
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + name + "\t" + kind;
}

std::vector<uint8_t> CompressRegistry(const std::vector<uint8_t>& records) {
  uLongf size = compressBound(static_cast<uLong>(records.size()));
  std::vector<uint8_t> compressed(size);
  if (compress2(compressed.data(), &size, records.data(), static_cast<uLong>(records.size()), ZlibLevel(fcMaximum)) !=
      Z_OK)
    throw Exception("the signed installer's registry could not be compressed", TErrorKind::General);
  compressed.resize(size);
  return compressed;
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

  // One pass over the bytes before the registry: M's first part and the data area's CRC.
  TMessageHash prefix;
  uint32_t crc = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(ReadPiece));
  for (int64_t at = 0; at < registryStart;) {
    const int64_t count = std::min(ReadPiece, registryStart - at);
    if (file.ReadAt(at, buffer.data(), count) != count) damaged("it is cut short");
    prefix.Update(buffer.data(), static_cast<size_t>(count));
    if (at + count > archiveStart) {
      const int64_t from = std::max(at, archiveStart);
      crc = Crc32(crc, buffer.data() + (from - at), static_cast<size_t>(at + count - from));
    }
    at += count;
  }
  if (Crc32(crc, registry.Memory(), static_cast<size_t>(registryLength)) != footer.ArchiveCRC)
    damaged("its archive's CRC does not match");

  TMessageHash embedded = prefix;
  HashRecords(embedded, entries, 0, entries.size());
  const std::string body = SignDigest(key, embedded.Final(), TrustedComment(timestamp, fileName, "embedded"));

  TArchiveEntry signature;
  signature.FileName = SignatureEntryName;
  signature.UncompressedSize = signature.StoredSize = static_cast<int32_t>(body.size());
  signature.DataOffset = footer.RegistryOffset;
  signature.FileCRC = Crc32(0, body.data(), body.size());
  signature.StoredRaw = 1;
  if (int64_t{footer.RegistryOffset} + static_cast<int64_t>(body.size()) > INT32_MAX)
    throw Exception(fileName + ": no room for the signature within the archive format's 2 GiB", TErrorKind::General);

  std::vector<uint8_t> records((entries.size() + 1) * ArchiveEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].EncodeTo(records.data() + i * ArchiveEntrySize);
  signature.EncodeTo(records.data() + entries.size() * ArchiveEntrySize);
  const std::vector<uint8_t> newRegistry = CompressRegistry(records);

  TArchiveFooter newFooter;
  newFooter.EntryCount = footer.EntryCount + 1;
  newFooter.FormatVersion = 1;
  newFooter.RegistrySize = static_cast<int32_t>(newRegistry.size());
  newFooter.RegistryOffset = footer.RegistryOffset + signature.StoredSize;
  newFooter.RegistryCompressed = 1;
  crc = Crc32(crc, body.data(), body.size());
  newFooter.ArchiveCRC = Crc32(crc, newRegistry.data(), newRegistry.size());
  const TArchiveFooterBytes newFooterBytes = newFooter.Encode();

  file.Seek(registryStart, TSeekOrigin::Beginning);
  file.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  file.WriteBuffer(newRegistry.data(), static_cast<int64_t>(newRegistry.size()));
  file.WriteBuffer(newFooterBytes.data(), ArchiveFooterSize);
  file.SetSize(file.Position());

  // The final file is the prefix followed by what was just written.
  TMessageHash whole = prefix;
  whole.Update(body.data(), body.size());
  whole.Update(newRegistry.data(), newRegistry.size());
  whole.Update(newFooterBytes.data(), newFooterBytes.size());
  TInstallerSignatures signatures;
  signatures.Minisig = SignDigest(key, whole.Final(), TrustedComment(timestamp, fileName, "hashed"));
  return signatures;
}

}  // namespace mirvo
