// Testing entries with the tree's digests; see filetester.h.
#include "extract/filetester.h"

namespace mirvo {

TFileTester::TFileTester(TArchiveReader& reader, const TTreeInfo* tree) : FReader(reader), FTree(tree) {}

void TFileTester::Test(size_t index, const TByteProgress& progress) {
  const TEntryList& entries = FReader.Entries();
  const TArchiveEntry entry = entries[index];
  size_t first = index;
  const TSha256Digest* digest = nullptr;
  if (FTree) {
    const TTreeRecord& record = FTree->Of(index);
    if (record.Kind == TTreeKind::Part) first = static_cast<size_t>(record.First);
    else CheckJoinedCRC(*FTree, entries, index);
    digest = FTree->DigestOf(first);
  }
  // A file's first entry starts its digest; a later part goes on with it only right behind the
  // part before, read whole.
  const bool hashed = digest && (index == first || (FHashing == first && FNext == index));
  if (index == first) FHash.Reset();
  FHashing = SIZE_MAX;
  FReader.Test(entry, progress, hashed ? &FHash : nullptr);
  if (!hashed) return;
  const TSplitFile* split = FTree->SplitAt(first);
  if (index + 1 < first + (split ? split->Parts : 1)) {
    FHashing = first;
    FNext = index + 1;
    return;
  }
  CheckDigest(entries[first], FHash.Finish(), *digest);
}

}  // namespace mirvo
