// The signature an installer carries inside itself, so that one file can be passed around and
// checked with nothing but the publisher's public key.
//
// It is an ordinary entry under the reserved name ".mirvo-signature" (signatureentry.h) with an
// empty FilePath, stored raw, the last entry of the (last) archive, its body ending exactly where
// the registry starts. Its body is a signature file in minisign's format (signature.h) whose
// untrusted comment is EmbeddedSignatureComment and whose trusted comment is
// "timestamp:N<TAB>file:NAME<TAB>embedded", over the message
//
//   M = "mirvo installer signature v2" and a zero byte      (the domain tag and version)
//     | u8 the file's form: 1 for a Windows program (a PE image), else 0
//     | u64 the PE checksum field's offset | u64 the certificate-table entry's offset (0 and 0
//       for a file that is not a PE image; authenticode.h)
//     | u64 P, the length of the signed prefix: where the signature entry's body starts
//     | u64 the last archive's first byte
//     | the last footer's fields but its CRC: i32 EntryCount, i32 FormatVersion, i32
//       RegistrySize, i32 RegistryOffset, u8 RegistryCompressed
//     | u32 the count of records that follow, then the 532-byte encoding (TArchiveEntry::Encode)
//       of every record of the last archive's registry, in registry order, the signature entry's
//       own last with its FileCRC read as 0
//     | the file's bytes [0, P), less, for a PE image, the checksum field and the certificate-
//       table entry: the stub, every archive before the last (registries and footers included,
//       placed by the chain entry) and every body of the last but the signature's own.
//   (Numbers little-endian.)
//
// So M has one meaning: it says that it is an installer's signature and in which version, where
// the signed bytes end and the records begin, how many records there are and how the registry is
// stored. A detached signature over some other file cannot pass as an embedded one (that file
// would have to begin with the tag), nor can the embedded one pass as a detached one (its trusted
// comment says "embedded", and the verifier here requires that). The last footer's ArchiveCRC
// and the signature body's CRC depend on the signature and are left out; the reader checks both.
// Bytes behind the last footer are not covered: the reader accepts only an Authenticode
// certificate table there, behind at most 7 zero bytes. What Authenticode signing changes (the
// checksum field, the certificate-table entry, the table) is exactly what M leaves out, so this
// signature survives Authenticode signing afterwards and breaks for any other change.
//
// The separate OUT.minisig that a build writes beside the installer is minisign's own: a
// prehashed signature over the whole file as written (trusted comment "...<TAB>hashed"), which
// `minisign -V` checks without running anything; Authenticode signing changes the file, so after
// it only the embedded signature still holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archivereader.h"
#include "archive/registry.h"
#include "platform/stream.h"
#include "trust/authenticode.h"
#include "trust/signature.h"

namespace mirvo {

// The longest signature entry body readers accept (a signature file with a long trusted comment).
inline constexpr int32_t MaxSignatureEntrySize = 16384;

// The untrusted comment of an embedded signature: it says which form of M the signature is over
// (an embedded signature with any other comment is of an older form, and refused as such).
inline constexpr const char* EmbeddedSignatureComment = "mirvo installer signature v2";

// What M states before the signed bytes.
struct TSignedInstallerLayout {
  TAuthenticodeLayout Program;  // the file's PE layout, PortableExecutable false for others
  int64_t SignedLength = 0;     // P
  int64_t LastArchiveStart = 0;
  TArchiveFooter LastFooter;    // as written; its ArchiveCRC is not part of M
};

// Feeds M's opening to hash, up to and including the records: entries[first..end) and then
// signatureRecord (its FileCRC read as 0).
void HashMessageOpening(TMessageHash& hash, const TSignedInstallerLayout& layout, const TEntryList& entries,
                        size_t first, size_t end, const TArchiveEntry& signatureRecord);

// The ranges of [0, P) that M covers.
std::vector<TByteRange> SignedRanges(const TSignedInstallerLayout& layout);

// Feeds hash the bytes of a piece of the file (count bytes starting at file offset at) that lie
// inside ranges, so a reader can pass every piece of a sequential read.
void HashCoveredBytes(TMessageHash& hash, const std::vector<TByteRange>& ranges, int64_t at, const uint8_t* bytes,
                      int64_t count);

// The trusted comment of an embedded signature for an installer named fileName at timestamp.
std::string EmbeddedTrustedComment(int64_t timestamp, const std::string& fileName);

// True when a trusted comment is an embedded signature's: tab-separated fields, one of them
// "file:NAME" with a name (put into fileName), the last "embedded".
bool IsEmbeddedTrustedComment(const std::string& trustedComment, std::string& fileName);

// What a good embedded signature said.
struct TSignatureCheck {
  TKeyId KeyId{};
  std::string TrustedComment;
  std::string FileName;  // the name the trusted comment gives
};

// Checks the embedded signature of the installer open in reader against key, reading M through
// the reader's own open file. Throws Exception (kind Corrupt) naming the installer: "not signed"
// when it has no signature entry; a signature entry that is not the last, is not stored raw, or
// whose body does not end where the registry starts; a footer with bytes outside its fields; a
// body that is no signature; a signature of an older form (to be signed again); a signature
// whose trusted comment is not an embedded signature's (a detached .minisig put inside); a
// signature by another key (the key ids differ); a signature that does not match M. Kind
// Cancelled when the reader is cancelled meanwhile.
TSignatureCheck VerifyInstallerSignature(TArchiveReader& reader, const TPublicKey& key);

}  // namespace mirvo
