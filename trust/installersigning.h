// Signing an installer: the embedded signature (installersignature.h says what it covers) and
// the detached OUT.minisig, in one read of the file. The signing half of trust, on libsodium; the
// installer stubs never link it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"
#include "trust/secretkey.h"

namespace mirvo {

struct TInstallerSignatures {
  std::string Minisig;  // the text of OUT.minisig: minisign's signature over the whole file
};

// Signs the installer that file holds (the stub followed by its payload, the last archive's footer
// ending the file) with key: computes M, appends the signature entry's body where the last
// registry starts, rewrites that registry (compressed so that its length is known before the
// signature is, the signature entry added as the last record) and the footer (its count, offset and ArchiveCRC), then signs the final bytes for the
// .minisig. One read of the file serves both signatures and the CRC. fileName is what the trusted
// comments name; timestamp goes into them as minisign's "timestamp:N" does.
//
// Throws Exception: kind Corrupt when the file does not end with an intact archive, kind Usage
// when it is signed already. On failure file may hold part of the change: the caller discards it.
TInstallerSignatures SignInstaller(TStream& file, const TSecretKey& key, const std::string& fileName, int64_t timestamp);

}  // namespace mirvo
