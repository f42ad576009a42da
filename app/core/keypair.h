// Making a minisign key pair (`mirvo keygen`): the two files written in minisign's formats
// (trust/signature.h), so minisign and mirvo use each other's keys.
#pragma once

#include <optional>
#include <string>

#include "trust/secretkey.h"

namespace mirvo {

// Writes a new key pair: the public key to publicKeyFile (mode 0644 less the umask) and the secret
// key to secretKeyFile (mode 0600), encrypted with password when one is given. An existing file
// under either name is replaced only with force; otherwise Exception (kind Usage) "FILE exists
// already (use --force to replace it)" and nothing is written. Both files are written under
// temporary names and put in place when both are complete. The two names must differ. Returns the
// new key's id.
TKeyId MakeKeyPair(const std::string& publicKeyFile, const std::string& secretKeyFile,
                   const std::optional<std::string>& password, bool force);

}  // namespace mirvo
