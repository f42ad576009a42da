// Registry reading; see registry.h.
#include "archive/registry.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/inflater.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

// Compressed input is read this many bytes at a time. zlib drains the buffer before refill reads
// again.
constexpr int InputBlock = 65536;
// Records are inflated this many bytes per step, which also sets how often onPiece is called.
constexpr int OutputPiece = 4096;
// Names are kept in blocks of 1 MiB that never move, except the first, which starts small and
// doubles until it is that size: most archives hold a few kilobytes of names, and a list is made
// for every archive opened.
constexpr uint32_t NameBlockSize = 1 << 20;
// The first name block starts at this size and doubles: 4096, 8192 and so on, up to NameBlockSize.
constexpr uint32_t FirstNameBlockSize = 4096;

[[noreturn]] void Fail(const std::string& why) { throw Exception(why, TErrorKind::Corrupt); }

using TRecordSink = std::function<void(const uint8_t* record)>;

// Inflates entryCount records from input and hands each to onRecord as soon as it is whole. With
// exactEnd the stream must end (final block, Adler-32) right behind the last record, and the
// input right behind the stream.
void InflateRecords(TStream& input, int32_t entryCount, bool exactEnd, const TRecordSink& onRecord,
                    const TRegistryProgress& onPiece) {
  // The total is computed in 64 bits so that a huge count cannot wrap before it is checked. It
  // must fit in int32 because progress is reported as int32 bytes; with 532-byte records that
  // allows a little over four million.
  int64_t total = static_cast<int64_t>(entryCount) * ArchiveEntrySize;
  if (entryCount < 0 || total > std::numeric_limits<int32_t>::max()) Fail("registry size out of range");
  // With exactEnd a count of zero still goes on, because the stream must still be shown to end at
  // once.
  if (entryCount == 0 && !exactEnd) return;

  // TInflater ends the zlib stream on every way out, including a throw from Fail or onRecord.
  TInflater inflater;
  z_stream& zs = inflater.Stream();
  const auto in = std::make_unique_for_overwrite<uint8_t[]>(InputBlock);
  uint8_t piece[OutputPiece];
  uint8_t record[ArchiveEntrySize];
  int filled = 0;  // bytes of record
  int64_t remaining = total;
  int32_t done = 0;
  bool streamEnded = false;
  bool inputEnded = false;
  // refill reads only once zlib has used up its input. Bytes past the stream's end therefore stay
  // in avail_in, where the stray-byte check below finds them. A Read of 0 or less marks the input
  // as ended.
  auto refill = [&] {
    if (zs.avail_in != 0 || inputEnded) return;
    int64_t got = input.Read(in.get(), InputBlock);
    if (got <= 0) {
      inputEnded = true;
      return;
    }
    zs.next_in = in.get();
    zs.avail_in = static_cast<uInt>(got);
  };
  while (remaining > 0) {
    // want never exceeds remaining, so this loop never asks zlib for a byte beyond the last
    // record.
    int want = static_cast<int>(std::min<int64_t>(remaining, OutputPiece));
    zs.next_out = piece;
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out > 0) {
      // If the stream has ended while output is still wanted, the registry holds fewer records
      // than counted.
      if (streamEnded) Fail("registry ends early");
      refill();
      if (zs.avail_in == 0) Fail("registry ends early");
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) streamEnded = true;
      else if (rc != Z_OK) Fail("registry does not inflate");
    }
    // Records are reassembled across pieces. A 4096-byte piece gives seven whole 532-byte records
    // (3724 bytes), and its last 372 bytes wait in record for the next piece.
    for (int at = 0; at < want;) {
      int take = std::min(want - at, ArchiveEntrySize - filled);
      std::memcpy(record + filled, piece + at, static_cast<size_t>(take));
      filled += take;
      at += take;
      if (filled == ArchiveEntrySize) {
        onRecord(record);
        filled = 0;
      }
    }
    done += want;
    remaining -= want;
    if (onPiece) onPiece(done);
  }
  // Without exactEnd, whatever follows the last record is left unread. Input already buffered for
  // zlib is abandoned, so the input's position need not be right after the stream.
  if (!exactEnd) return;
  // The rest of the stream may hold nothing but its end.
  while (!streamEnded) {
    // One byte of output room is enough to tell the stream's end from extra data: any byte
    // inflated means something follows the last record.
    uint8_t probe[1];
    zs.next_out = probe;
    zs.avail_out = 1;
    refill();
    // Here the input ended before zlib reached the final block and its Adler-32 check value.
    if (zs.avail_in == 0) Fail("registry stream has no end");
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (zs.avail_out == 0) Fail("registry holds more than its " + std::to_string(entryCount) + " records");
    if (rc == Z_STREAM_END) streamEnded = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR) Fail("registry does not inflate");
  }
  uint8_t stray[1];
  // Input must be exhausted. Leftover bytes in zlib's buffer and one more readable byte both count
  // as stray.
  if (zs.avail_in != 0 || input.Read(stray, 1) != 0) Fail("registry stream is followed by stray bytes");
}

}  // namespace

TEntryList::TEntryList() = default;
TEntryList::~TEntryList() = default;
TEntryList::TEntryList(TEntryList&&) noexcept = default;
TEntryList& TEntryList::operator=(TEntryList&&) noexcept = default;

void TEntryList::clear() {
  // Swapping with an empty vector also releases the capacity, which clear() would keep.
  std::vector<TRecord>().swap(FRecords);
  FArchiveFirst.clear();
  FNameBlocks.clear();
  FNameBytes = 0;
  FFirstBlockSize = 0;
  FNameTotal = 0;
}

uint32_t TEntryList::ArchiveOf(size_t index) const {
  // upper_bound counts the archive starts at or below index. With FArchiveFirst {10, 25}, index 9
  // gives 0, index 10 gives 1 and index 30 gives 2.
  const auto after = std::upper_bound(FArchiveFirst.begin(), FArchiveFirst.end(), static_cast<uint32_t>(index));
  return static_cast<uint32_t>(after - FArchiveFirst.begin());
}

const char* TEntryList::NameBytes(uint32_t offset) const {
  // The offset is block index times NameBlockSize plus the position in that block. This decodes
  // correctly because names never straddle blocks and the first block never exceeds NameBlockSize.
  return FNameBlocks[offset / NameBlockSize].get() + offset % NameBlockSize;
}

void TEntryList::Add(const uint8_t* bytes) {
  if (FRecords.size() >= static_cast<size_t>(MaxRegistryEntries))
    Fail("the file list holds more than " + std::to_string(MaxRegistryEntries) + " entries");
  const uint8_t nameLength = bytes[EntryNameField];
  const uint8_t pathLength = bytes[EntryPathField];
  // Each length is one byte, so a record's names take at most 510 bytes. That fits any fresh
  // block, even a first block of 4096 bytes.
  const uint32_t length = uint32_t{nameLength} + pathLength;
  FNameTotal += length;
  if (FNameTotal > MaxRegistryNameBytes)
    Fail("the file list's names take more than " + std::to_string(MaxRegistryNameBytes >> 20) + " MiB");
  // A record's names never straddle two blocks.
  if (FNameBlocks.size() == 1 && FNameBytes + length > FFirstBlockSize && FFirstBlockSize < NameBlockSize) {
    // The first block doubles until the new names fit, capped at NameBlockSize. With 4000 bytes
    // used and 200 to add it becomes 8192. Offsets already handed out keep working because the
    // block index and positions stay the same.
    uint32_t size = FFirstBlockSize;
    while (size < FNameBytes + length) size *= 2;
    size = std::min(size, NameBlockSize);
    auto grown = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(grown.get(), FNameBlocks[0].get(), FNameBytes);
    FNameBlocks[0] = std::move(grown);
    FFirstBlockSize = size;
  }
  // A new block is started when there is none yet or the current one cannot take the names. Only
  // the very first block starts small; every later block has the full size.
  if (FNameBlocks.empty() || FNameBytes + length > (FNameBlocks.size() == 1 ? FFirstBlockSize : NameBlockSize)) {
    const bool first = FNameBlocks.empty();
    FNameBlocks.push_back(std::make_unique_for_overwrite<char[]>(first ? FirstNameBlockSize : NameBlockSize));
    if (first) FFirstBlockSize = FirstNameBlockSize;
    FNameBytes = 0;
  }
  char* names = FNameBlocks.back().get() + FNameBytes;
  std::memcpy(names, bytes + EntryPathField + 1, pathLength);
  std::memcpy(names + pathLength, bytes + EntryNameField + 1, nameLength);
  TRecord record;
  // A record's NameOffset stays within uint32, because the 256 MiB name limit keeps the block
  // count small.
  record.NameOffset = static_cast<uint32_t>((FNameBlocks.size() - 1) * NameBlockSize + FNameBytes);
  record.PathLength = pathLength;
  record.NameLength = nameLength;
  DecodeEntryNumbers(bytes, record);
  FRecords.push_back(record);
  // FNameBytes advances only after the offset has been taken from its old value.
  FNameBytes += length;
}

TArchiveEntry TEntryList::operator[](size_t index) const {
  const TRecord& record = FRecords[index];
  TArchiveEntry entry;
  const char* names = NameBytes(record.NameOffset);
  entry.FilePath.assign(names, record.PathLength);
  entry.FileName.assign(names + record.PathLength, record.NameLength);
  entry.UncompressedSize = record.UncompressedSize;
  entry.StoredSize = record.StoredSize;
  entry.DataOffset = record.DataOffset;
  entry.FileCRC = record.FileCRC;
  entry.StoredRaw = record.StoredRaw;
  entry.Level = record.Level;
  // Each indexing builds fresh strings and runs a binary search for the archive number.
  entry.Archive = ArchiveOf(index);
  return entry;
}

std::vector<TArchiveEntry> ReadCompressedRegistry(TStream& input, int32_t entryCount,
                                                  const TRegistryProgress& onPiece) {
  std::vector<TArchiveEntry> entries;
  // These readers decode full TArchiveEntry values, and none of TEntryList's limits apply to them.
  InflateRecords(
      input, entryCount, false, [&](const uint8_t* record) { entries.push_back(TArchiveEntry::Decode(record)); },
      onPiece);
  return entries;
}

std::vector<TArchiveEntry> ReadRawRegistry(TStream& input, int32_t entryCount) {
  std::vector<TArchiveEntry> entries;
  uint8_t record[ArchiveEntrySize];
  // A negative count reads nothing.
  for (int32_t i = 0; i < entryCount; ++i) {
    if (input.Read(record, ArchiveEntrySize) != ArchiveEntrySize) Fail("registry record cut short");
    entries.push_back(TArchiveEntry::Decode(record));
  }
  return entries;
}

void ReadRegistryExactly(TStream& input, int32_t entryCount, bool compressed, TEntryList& entries, bool append) {
  // With append, earlier records stay, and StartArchive marks where the new archive's records
  // begin.
  if (!append) entries.clear();
  if (compressed) {
    InflateRecords(input, entryCount, true, [&](const uint8_t* record) { entries.Add(record); }, {});
    return;
  }
  // A raw registry is read in blocks of whole records.
  const int32_t perBlock = std::clamp(entryCount, 1, 120);
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ArchiveEntrySize) * perBlock);
  for (int32_t left = std::max(entryCount, 0); left > 0;) {
    int32_t count = std::min<int32_t>(left, perBlock);
    int64_t want = int64_t{count} * ArchiveEntrySize;
    // A short read anywhere means a record is cut off.
    if (input.Read(block.get(), want) != want) Fail("registry record cut short");
    for (int32_t i = 0; i < count; ++i) entries.Add(block.get() + static_cast<size_t>(i) * ArchiveEntrySize);
    left -= count;
  }
}

}  // namespace mirvo
