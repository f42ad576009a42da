// The chain entry: how a payload of several archives hangs together. An installer whose payload
// would pass the format's 2 GiB holds several complete archives one after another behind the stub:
// archive 1, archive 2, ..., archive n, each with its own registry, footer and ArchiveCRC, none
// overlapping and nothing between them. The last one ends the file (or sits just before a signed
// Windows installer's certificate table), so any reader that locates an archive from the end opens
// a valid archive. That last archive carries this entry, under the reserved name ".mirvo-chain"
// with an empty FilePath, which says where the others start.
//
// The content is text with LF line ends: "[Chain]", then one line per earlier archive, in payload
// order:
//
//   a BACK LENGTH            an archive LENGTH bytes long (its footer included) whose first byte
//                            lies BACK bytes before the last archive's first byte
//
// Offsets count back from the last archive, so the payload reads the same wherever it starts
// (behind any stub). The entries of all archives make one registry in payload order (archive 1's
// records first); the tree entry's indexes count in it.
//
// The decoder is strict because the text comes from outside: a number that is not plain decimal,
// fewer than one or more than MaxChainArchives archives, a length shorter than a footer, and an
// archive that does not start where the one before it ends (a gap, an overlap, the same archive
// twice) or whose end is not the last archive's start are refused as damage; so is a chain that
// reaches before the file's first byte, which the locating reader checks against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"

namespace mirvo {

// The reserved stored name of the chain entry.
inline constexpr const char* ChainEntryName = ".mirvo-chain";
// The most archives a payload holds besides the last (at 2 GiB each, 128 TiB).
inline constexpr int64_t MaxChainArchives = 65536;

// One earlier archive: where it starts, counted back from the last archive's first byte, and its
// length.
struct TChainArchive {
  int64_t Back = 0;
  int64_t Length = 0;
  bool operator==(const TChainArchive&) const = default;
};

// True when an entry is the chain entry: FileName ChainEntryName without regard to ASCII case,
// FilePath empty.
bool IsChainEntry(const TArchiveEntry& entry);

// The text for archives given in payload order.
std::string EncodeChain(const std::vector<TChainArchive>& archives);

// The archives the text lists, checked as above (source names the entry in messages). Throws
// Exception (kind Corrupt) naming source and the line at fault.
std::vector<TChainArchive> DecodeChain(const std::string& text, const std::string& source);

}  // namespace mirvo
