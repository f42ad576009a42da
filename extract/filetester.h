// TFileTester: tests the entries of an archive as extraction reads them, writing nothing, for the
// installer's --test and `mirvo verify`: each entry's content against its CRC-32, the parts of a
// file stored in parts joined against the whole file's CRC-32, and the SHA-256 that the tree
// records of a file against its content (all its parts, read in order). Entries are given in
// registry order, one call each; a file's digest is checked when its last byte has been read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archivereader.h"
#include "archive/treeinfo.h"
#include "trust/sha256.h"

namespace mirvo {

class TFileTester {
 public:
  // reader and tree (null: an archive without one) must stay as they are while this object is
  // used.
  TFileTester(TArchiveReader& reader, const TTreeInfo* tree);

  // Tests the entry at index. Throws what TArchiveReader::Test throws, CheckJoinedCRC's Exception
  // for the first part of a file whose parts do not join into it, and Exception (kind Corrupt)
  // naming the file (its first entry) when its content does not give the recorded SHA-256. A part
  // whose file's earlier part failed, or that does not follow it, is checked on its own only: the
  // failure has been reported with the earlier part.
  void Test(size_t index, const TByteProgress& progress = {});

 private:
  TArchiveReader& FReader;
  const TTreeInfo* FTree;
  TSha256 FHash;
  size_t FHashing = SIZE_MAX;  // the first entry of the file whose digest FHash is making
  size_t FNext = 0;            // the entry that continues it
};

}  // namespace mirvo
