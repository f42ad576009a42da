// Whether a Windows program's Authenticode signature still fits its bytes: the digest that the
// signature's PKCS#7 SignedData carries (SpcIndirectDataContent's DigestInfo) against the digest
// of the file's bytes as Authenticode hashes them (authenticode.h), as `osslsigncode verify`
// compares them. The certificates, the signer and the chain are not looked at: a match says that
// nothing was changed after signing, not who signed.
//
// The certificate table comes from outside: the DER reader checks every length against what
// encloses it, and a table it cannot read is reported as such, never guessed at.
#pragma once

#include <string>

#include "platform/stream.h"

namespace mirvo {

enum class TAuthenticodeState {
  Unsigned,    // no certificate table
  Matches,     // the signed digest is the file's
  Differs,     // the file changed after it was signed
  Unreadable,  // a certificate table that holds no signature this can read
  Unchecked    // a digest algorithm other than SHA-256
};

struct TAuthenticodeCheck {
  TAuthenticodeState State = TAuthenticodeState::Unsigned;
  std::string Algorithm;  // "SHA-256", or the algorithm's object identifier
  std::string Problem;    // for Unreadable: what is wrong with the table
};

// Checks the program that file holds. Throws only when a read fails; a file that is not a PE
// image is Unsigned.
TAuthenticodeCheck CheckAuthenticodeDigest(TStream& file);

}  // namespace mirvo
