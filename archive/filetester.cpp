// Testing entries with the tree's digests; see filetester.h.
#include "archive/filetester.h"

#include <cstdint>

#include "platform/exception.h"

namespace mirvo {

namespace {

// Hands what the reader produces to a digest, and writes nothing.
class THashSink : public TStream {
 public:
  explicit THashSink(TSha256& hash) : FHash(hash) {}
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void* buffer, int64_t count) override {
    FHash.Update(buffer, static_cast<size_t>(count));
    FSize += count;
  }
  // Seek answers with the bytes written so far, whatever it is asked.
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(int64_t size) override { FSize = size; }

 private:
  TSha256& FHash;
  int64_t FSize = 0;
};

}  // namespace

TFileTester::TFileTester(TArchiveReader& reader, const TTreeInfo* tree) : FReader(reader), FTree(tree) {}

// With a tree, a file split over several entries is hashed across consecutive calls: FHashing
// names the file whose digest is being built and FNext the part expected next. The digest is
// compared only when the parts are tested in order from the first; otherwise each entry is only
// tested by the reader.
void TFileTester::Test(size_t index, const TByteProgress& progress) {
  const TEntryList& entries = FReader.Entries();
  const TArchiveEntry entry = entries[index];
  if (!FTree) {
    FReader.Test(entry, progress);
    return;
  }
  const TTreeRecord& record = FTree->Of(index);
  const size_t first = record.Kind == TTreeKind::Part ? static_cast<size_t>(record.First) : index;
  const TSha256Digest* digest = FTree->DigestOf(first);
  if (index == first) {
    FHashing = SIZE_MAX;
    CheckJoinedCRC(*FTree, entries, index);
  }
  if (!digest) {
    FReader.Test(entry, progress);
    return;
  }
  if (index == first) {
    FHash.Reset();
    FHashing = first;
    FNext = index;
  }
  if (FHashing != first || FNext != index) {
    FReader.Test(entry, progress);
    return;
  }
  // Cleared before extracting so that, if Extract throws, a later part is not hashed onto an
  // incomplete digest.
  FHashing = SIZE_MAX;  // until this part is read whole
  THashSink sink(FHash);
  FReader.Extract(entry, sink, progress);
  const TSplitFile* split = FTree->SplitAt(first);
  // For first 10 and 3 parts, last is 12; an unsplit file is its own last part.
  const size_t last = first + (split ? split->Parts : 1) - 1;
  if (index < last) {
    FHashing = first;
    FNext = index + 1;
    return;
  }
  if (FHash.Finish() != *digest)
    throw Exception(EntryDisplayName(entries[first]) + ": " + SSha256Mismatch, TErrorKind::Corrupt);
}

}  // namespace mirvo
