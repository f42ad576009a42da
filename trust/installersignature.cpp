// The signature inside an installer: checking it (the installer stub links this); see
// installersignature.h.
#include "trust/installersignature.h"

#include <algorithm>
#include <vector>

#include "archive/format.h"
#include "archive/registry.h"
#include "archive/signatureentry.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

// Pieces in which M's bytes are read.
constexpr int64_t ReadPiece = int64_t{1} << 20;

}  // namespace

void HashRecords(TMessageHash& hash, const TEntryList& entries, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    const TArchiveEntryBytes record = entries[i].Encode();
    hash.Update(record.data(), record.size());
  }
}

TSignatureCheck VerifyInstallerSignature(TArchiveReader& reader, const TPublicKey& key) {
  const std::string& name = reader.Name();
  auto refuse = [&name](const std::string& what) { throw Exception(name + ": " + what, TErrorKind::Corrupt); };
  const TEntryList& entries = reader.Entries();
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
  if (entry.Archive != lastArchive || entry.StoredRaw != 1 || entry.StoredSize != entry.UncompressedSize ||
      entry.StoredSize <= 0 || entry.StoredSize > MaxSignatureEntrySize || entry.DataOffset < 0 ||
      int64_t{entry.DataOffset} + entry.StoredSize != reader.DataAreaSize(lastArchive))
    refuse("damaged signature (its entry must be stored raw, last, and end where the registry starts)");
  // The footer is not part of M: every byte of it must be what its fields say (a version of 1 and
  // zero reserved bytes, which readers otherwise ignore), so that none can change unnoticed.
  TArchiveFooter canonical = reader.Footer();
  canonical.FormatVersion = 1;
  TArchiveFooterBytes footer{};
  const int64_t footerStart = reader.ArchiveStart() + reader.ArchiveSize() - ArchiveFooterSize;
  if (reader.ReadFileBytes(footerStart, footer.data(), ArchiveFooterSize) != ArchiveFooterSize ||
      footer != canonical.Encode())
    refuse("damaged signature (the footer holds bytes outside its fields)");
  std::vector<uint8_t> body;
  reader.ReadContent(entry, body);
  const TSignature signature = ParseSignature(std::string(body.begin(), body.end()), name + " (its signature)");

  // Checked before the long read: another key's signature is refused at once.
  CheckSignedBy(signature, key, name);

  TMessageHash hash;
  const int64_t end = reader.LastArchiveStart() + entry.DataOffset;
  std::vector<uint8_t> buffer(static_cast<size_t>(ReadPiece));
  for (int64_t at = 0; at < end;) {
    reader.ThrowIfCancelled();
    const int64_t count = std::min(ReadPiece, end - at);
    if (reader.ReadFileBytes(at, buffer.data(), count) != count) refuse("the file is cut short");
    hash.Update(buffer.data(), static_cast<size_t>(count));
    at += count;
  }
  // The last archive's records: the earlier archives, registries and all, are part of the bytes.
  size_t first = found;
  while (first > 0 && entries.ArchiveOf(first - 1) == lastArchive) --first;
  HashRecords(hash, entries, first, found);
  VerifySignature(signature, key, hash.Final(), name);
  return {signature.KeyId, signature.TrustedComment};
}

}  // namespace mirvo
