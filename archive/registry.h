// Reading the archive registry (the table of entry records) in either of its two forms. Shared by
// TZLBArchive::OpenArchive and the locating reader. The input is outside data: records are decoded
// as they are inflated, never from a buffer sized by the footer's count, and the locating reader
// holds them compactly (TEntryList) within fixed limits, so no registry makes a reader use more
// than a few hundred MiB whatever it claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/stream.h"

namespace mirvo {

// What the locating reader accepts of a registry: more entries than this, or more bytes of stored
// paths and names in all, and the archive is refused as damaged before the rest is read.
inline constexpr int32_t MaxRegistryEntries = 2000000;
inline constexpr int64_t MaxRegistryNameBytes = int64_t{256} << 20;

// Registry records held compactly: 24 bytes of fields each, their paths and names packed into
// blocks of 1 MiB. Indexing decodes a full TArchiveEntry (a copy).
class TEntryList {
 public:
  TEntryList();
  ~TEntryList();
  TEntryList(TEntryList&&) noexcept;
  TEntryList& operator=(TEntryList&&) noexcept;

  size_t size() const { return FRecords.size(); }
  bool empty() const { return FRecords.empty(); }
  TArchiveEntry operator[](size_t index) const;
  void clear();

  // Appends one 532-byte record. Throws Exception (kind Corrupt) when the list would pass
  // MaxRegistryEntries or MaxRegistryNameBytes.
  void Add(const uint8_t* record);

  // The records added from here on belong to the next archive of a payload of several (the first
  // archive's need no call).
  void StartArchive() { FArchiveFirst.push_back(static_cast<uint32_t>(FRecords.size())); }
  // The archive that holds the record at index (0 when StartArchive was never called).
  uint32_t ArchiveOf(size_t index) const;

  // Fields of one record without building its names.
  int32_t DataOffset(size_t index) const { return FRecords[index].DataOffset; }
  int32_t StoredSize(size_t index) const { return FRecords[index].StoredSize; }
  int32_t UncompressedSize(size_t index) const { return FRecords[index].UncompressedSize; }

  class TIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TArchiveEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TArchiveEntry;
    TIterator(const TEntryList* list, size_t index) : FList(list), FIndex(index) {}
    TArchiveEntry operator*() const { return (*FList)[FIndex]; }
    TIterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator==(const TIterator& other) const { return FIndex == other.FIndex; }

   private:
    const TEntryList* FList;
    size_t FIndex;
  };
  TIterator begin() const { return TIterator(this, 0); }
  TIterator end() const { return TIterator(this, size()); }

 private:
  struct TRecord {
    int32_t UncompressedSize;
    int32_t StoredSize;
    int32_t DataOffset;
    uint32_t FileCRC;
    uint32_t NameOffset;  // path bytes, then name bytes, in FNames
    uint8_t PathLength;
    uint8_t NameLength;
    uint8_t StoredRaw;
    uint8_t Level;
  };
  static_assert(sizeof(TRecord) == 24);
  const char* NameBytes(uint32_t offset) const;

  std::vector<TRecord> FRecords;
  std::vector<std::unique_ptr<char[]>> FNameBlocks;
  uint32_t FNameBytes = 0;  // used of the last block
  uint32_t FFirstBlockSize = 0;  // the first block's size, which grows to a whole block
  int64_t FNameTotal = 0;
  std::vector<uint32_t> FArchiveFirst;  // the first record of each archive after the first
};

// Called after each piece of at most 4,096 inflated bytes with the total produced so far.
using TRegistryProgress = std::function<void(int32_t bytesDone)>;

// Inflates a compressed registry of entryCount records from input's current position, reading
// the input in blocks of 65,536 bytes. Throws Exception (kind Corrupt) when the count is negative
// or too large, zlib reports an error, or the stream or the input ends early.
std::vector<TArchiveEntry> ReadCompressedRegistry(TStream& input, int32_t entryCount,
                                                  const TRegistryProgress& onPiece = {});

// Reads entryCount raw records from input's current position (a negative count gives none).
// Throws Exception (kind Corrupt) when a record cannot be read whole.
std::vector<TArchiveEntry> ReadRawRegistry(TStream& input, int32_t entryCount);

// The locating reader's way: reads the whole of input, which holds exactly the registry, into
// entries. A compressed registry must be one zlib stream that inflates to exactly entryCount
// records, ends with its final block and check value, and ends the input: anything short, more
// or after is refused (Exception, kind Corrupt), as a body would be. With append, the records are
// added behind those entries holds already.
void ReadRegistryExactly(TStream& input, int32_t entryCount, bool compressed, TEntryList& entries,
                         bool append = false);

}  // namespace mirvo
