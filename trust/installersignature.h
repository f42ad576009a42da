// The signature an installer carries inside itself, so that one file can be passed around and
// checked with nothing but the publisher's public key.
//
// It is an ordinary entry under the reserved name ".mirvo-signature" (signatureentry.h) with an
// empty FilePath, stored raw, the last entry of the (last) archive, its body ending exactly where
// the registry starts. Its body is a signature file in minisign's format (signature.h) over the
// message
//
//   M = the file's bytes from offset 0 up to the signature entry's body (the stub, every archive
//       before the last, and every body of the last: settings, tree, chain)
//     | the 532-byte encoding (TArchiveEntry::Encode) of every record of the last archive's
//       registry but the signature entry's own, in registry order. (The archives before the last
//       one, their registries and footers included, lie wholly within the bytes above.)
//
// So the stub's code, every body and every record's name, sizes, offset and CRC are covered. What
// is not: the signature entry's own record and the last footer; both must agree with the rest
// (the reader checks the footer's CRC and the registry's place; here, that the signature entry
// is the last one, its body ends where the registry begins, and the footer's every byte is what
// its fields encode, version and reserved bytes included), so nothing can be added, moved or
// changed without breaking either the signature or those checks. Bytes behind the last footer (a Windows
// installer's Authenticode table) are not covered; signing such an installer with Authenticode
// afterwards changes its PE header, part of M, and so breaks this signature.
//
// The separate OUT.minisig that a build writes beside the installer is minisign's own: a
// prehashed signature over the whole final file, which `minisign -V` checks without running
// anything.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archivereader.h"
#include "archive/registry.h"
#include "platform/stream.h"
#include "trust/signature.h"

namespace mirvo {

// The longest signature entry body readers accept (a signature file with a long trusted comment).
inline constexpr int32_t MaxSignatureEntrySize = 16384;

// Feeds M's second part to hash: the 532-byte encodings of entries[first..end), in order.
void HashRecords(TMessageHash& hash, const TEntryList& entries, size_t first, size_t end);

// What a good embedded signature said.
struct TSignatureCheck {
  TKeyId KeyId{};
  std::string TrustedComment;
};

// Checks the embedded signature of the installer open in reader against key, reading M through
// the reader's own open file. Throws Exception (kind Corrupt) naming the installer: "not signed"
// when it has no signature entry; a signature entry that is not the last, is not stored raw, or
// whose body does not end where the registry starts; a footer with bytes outside its fields; a
// body that is no signature; a signature by
// another key (the key ids differ); a signature that does not match M. Kind Cancelled when the
// reader is cancelled meanwhile.
TSignatureCheck VerifyInstallerSignature(TArchiveReader& reader, const TPublicKey& key);

}  // namespace mirvo
