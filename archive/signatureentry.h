// The name of the signature entry, which the reading half of the archive library must know to
// treat it as the archive's own: listings and extraction leave it out, whether or not the reader
// can check signatures (see trust/installersignature.h for what it holds and covers).
#pragma once

#include "archive/format.h"
#include "archive/metadatatext.h"

namespace mirvo {

// The reserved stored name of the signature entry.
inline constexpr const char* SignatureEntryName = ".mirvo-signature";

// True when an entry is the signature entry: FileName SignatureEntryName without regard to ASCII
// case, FilePath empty.
inline bool IsSignatureEntry(const TArchiveEntry& entry) {
  return entry.FilePath.empty() && EqualsIgnoringAsciiCase(entry.FileName, SignatureEntryName);
}

}  // namespace mirvo
