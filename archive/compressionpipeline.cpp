// See compressionpipeline.h.
#include "archive/compressionpipeline.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <zlib.h>

#include "archive/crc32.h"
#include "archive/workstream.h"
#include "archive/zcompressor.h"
#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

// libdeflate's levels for each of ours: one for text (and small files) and one for other data,
// chosen where the bytes saved pay for the time. Measured per 2 MiB piece (bench/archive_bench
// levels) on 400.7 MB made like an application tree: 267 MB of programs and shared libraries
// (ELF), 100 MB of text, 34 MB of already-compressed files. Sizes are against tar | pigz of the
// same files (per-file streams lose to one stream on text: each file starts without history);
// times are CPU seconds of one thread, against pigz's CPU seconds on two (ELF: 15.2 s at -6,
// 45.6 s at -9; text: 3.2 s and 5.1 s):
//
//   level   ELF vs pigz -6 / -9   CPU      text vs pigz -6 / -9   CPU
//     4       1.018 / 1.023        3.4 s     1.067 / 1.075         0.9 s
//     5       0.996 / 1.001        4.1 s     1.050 / 1.058         1.0 s
//     6       0.991 / 0.996        4.8 s     1.036 / 1.044         1.1 s
//     7       0.988 / 0.993        6.3 s     1.030 / 1.037         1.4 s
//     8       0.986 / 0.991       10.8 s     1.024 / 1.032         2.3 s
//     9       0.986 / 0.991       13.8 s     1.024 / 1.032         2.7 s
//    10       0.961 / 0.965       27.2 s     0.997 / 1.004        12.3 s
//    12       0.960 / 0.964       41.2 s     0.993 / 1.000        24.6 s
//
// Default: time is what binds. Programs and libraries get level 4, 1.8% larger than pigz -6 at a
// fifth of its CPU; level 5 would make them 0.4% smaller than pigz -6, but its 0.7 s more on
// 400 MB (a tenth of the whole build's CPU) takes the build past 0.4 times pigz's time. Text gets
// level 6, which matches zlib 6 on text; level 7 gains 0.6% of text (0.07% of the whole) for 28%
// more time. The whole comes out 1.025 times the size of tar | pigz -6, in 0.40 times its CPU time.
//
// Maximum: level 10 is the first of libdeflate's near-optimal parsing and the knee; it packs
// programs and libraries 2.6% smaller than level 9 at twice the time, and 3.5% smaller than
// pigz -9; 11 and 12 gain 0.1% for a quarter to a half more. On text, 10 gains 2.7% over 8 (0.3%
// of the whole) for five times the time, which would add a third to the build's; 9 is no smaller
// than 8. Text therefore gets level 8 (as strong as zlib 9 on text) and everything else 10: the
// whole comes out 0.99 times the size of tar | pigz -9 in 0.61 times its CPU time. Files under
// 4 KiB gain nothing from near-optimal parsing (it sets up tables larger than they are) and count
// as text. Already-compressed data that sampling does not store gains 0.05% from 10 over 9 for 2.6
// times the time, but that is 0.5 s of the build's 31 s CPU: not worth a third compressor, it
// keeps the level of other data.
struct TStrength {
  int Text;
  int Other;
};

TStrength StrengthOf(TFileCompressionLevel level) {
  switch (level) {
    case fcNone: return {0, 0};
    case fcFastest: return {1, 1};
    case fcDefault: return {6, 4};
    case fcMaximum: return {8, 10};
  }
  return {6, 6};
}

int LibdeflateLevel(TFileCompressionLevel level) { return StrengthOf(level).Other; }

// The registry: records of fixed size, mostly zero bytes, which every level packs well; a
// registry of a million records must not take the near-optimal parser's time.
int RegistryLevel(TFileCompressionLevel level) { return std::min(LibdeflateLevel(level), 7); }

// What the first bytes of a piece tell about it: whether it is text, and whether its byte values
// are spread as evenly as in compressed data.
constexpr size_t HeadSize = 4096;
constexpr size_t SmallFile = 4096;

struct THead {
  bool Text = false;
  bool Dense = false;
};

THead LookAtHead(const uint8_t* data, size_t length) {
  const size_t n = std::min(length, HeadSize);
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[data[i]];
  THead head;
  // Text: no NUL, and control bytes other than tab, line ends, form feed and escape in at most
  // one byte of a hundred.
  size_t control = 0;
  for (unsigned c = 1; c < 32; ++c)
    if (c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 27) control += counts[c];
  head.Text = counts[0] == 0 && control * 100 <= n;
  // Dense: 7.2 bits of entropy a byte or more. Compressed files, images and packed media show
  // 7.8 to 8 in their first 4 KiB; sources, documents, programs and libraries stay below 7.
  if (n >= 1024) {
    double bits = 0;
    for (uint32_t count : counts) {
      if (count == 0) continue;
      const double p = static_cast<double>(count) / static_cast<double>(n);
      bits -= p * std::log2(p);
    }
    head.Dense = bits >= 7.2;
  }
  return head;
}

// Already-compressed data (archives, images, packed media) spends the compressor's time for
// nothing: it will be stored as it is. Samples tell such data at a small part of the cost: data
// none of whose samples shrinks at all at the fastest level is stored without compressing it.
// Pieces of large files are always sampled; smaller files only when their first bytes are dense.
// The first and last bytes are sampled, and one place in every window of SampleWindow bytes, so
// a compressible stretch of two windows or more is always seen; where in its window a sample lies
// changes from window to window, so a file laid out in steps of the window's size cannot keep its
// compressible parts between the samples. The places follow from the data's length alone: the
// same file is always judged the same way.
//
// Measured on 372 MB of already-compressed files (gz, png, jar, deb; 30,369 files), CPU time of a
// whole build: at the default level 3.4 s with sampling against 5.7 s without, at the maximum 4.5 s
// against 11.3 s, for 11 and 13 KB more (0.003%). It pays at every size: below 64 KiB, sampling
// saves an eighth of the time for no loss of size, and from 2 MiB up four fifths. Samples that
// must shrink by 2%, not at all, cost 0.3% on the same files (a .ps.gz that deflate still shrinks
// by 5% was stored raw). Samples alone missed stretches that lie between them (a file of random
// bytes with 40 KiB of zeros somewhere was stored raw at 16% more than deflate makes of it), so
// data they find incompressible is stored raw only when the byte counts of all of it agree (below).
constexpr size_t SampleSize = 4096;
constexpr size_t SampleWindow = 64 * 1024;
// A window's last bytes too few to weigh: a file's tail this short is not sampled on its own.
constexpr size_t MinSampleSize = 1024;

bool SampleShrinks(libdeflate_compressor* quick, const uint8_t* data, size_t length) {
  uint8_t out[SampleSize];
  size_t room = length - 1;  // the sample must shrink at all
  return libdeflate_deflate_compress(quick, data, length, out, std::min(room, sizeof out)) != 0;
}

// What samples cannot promise, a count of every byte can: each block of 4 KiB whose bytes are
// spread unevenly enough for a Huffman code to save more than a table's cost (a run of zeros, a
// stretch of text or of small numbers) is seen wherever it lies. The bits a block's bytes take
// coded by their own counts, n log2 n - sum c log2 c, give what the block would save; random bytes
// save nothing by this measure (their counts' unevenness is worth less than the allowance). What
// this does not see is a repeat of dense bytes within deflate's window, which only the samples
// may catch. Counting runs at several GB/s, a tenth of the fastest compression's cost.
constexpr size_t CountBlock = 4096;
constexpr double TableAllowance = 64;  // bytes: a block's Huffman table and the code's slack

// c log2 c for every count a block can hold.
const std::array<double, CountBlock + 1>& CountBits() {
  static const std::array<double, CountBlock + 1> table = [] {
    std::array<double, CountBlock + 1> bits{};
    for (size_t c = 1; c <= CountBlock; ++c) bits[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    return bits;
  }();
  return table;
}

// Whether the byte counts of data's blocks say that deflate would shrink it by more than a
// half of one percent.
bool CountsShowSavings(const uint8_t* data, size_t length) {
  const auto& bits = CountBits();
  double savings = 0;
  const double wanted = static_cast<double>(length) / 200;
  for (size_t start = 0; start < length; start += CountBlock) {
    const size_t n = std::min(CountBlock, length - start);
    if (n < 256) break;
    // Four tables, so that runs of one byte do not wait on their own counts.
    uint16_t counts[4][256] = {};
    const uint8_t* block = data + start;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++counts[0][block[i]];
      ++counts[1][block[i + 1]];
      ++counts[2][block[i + 2]];
      ++counts[3][block[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][block[i]];
    double coded = bits[n];
    for (unsigned value = 0; value < 256; ++value)
      coded -= bits[counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value]];
    const double saved = static_cast<double>(n) - coded / 8 - TableAllowance;
    if (saved > 0) savings += saved;
    if (savings > wanted) return true;
  }
  return false;
}

bool LooksIncompressible(libdeflate_compressor* quick, const uint8_t* data, size_t length, const THead& head,
                         bool wholeFile) {
  if (!quick || (wholeFile && !head.Dense) || length < MinSampleSize) return false;
  // The first and the last bytes first: containers keep their headers and directories there
  // (the names of a jar or zip, the members' headers of a .deb), which compress.
  const size_t edge = std::min(SampleSize, length);
  if (SampleShrinks(quick, data, edge) || SampleShrinks(quick, data + length - edge, edge)) return false;
  for (size_t window = 0; window * SampleWindow < length; ++window) {
    const size_t start = window * SampleWindow;
    const size_t span = std::min(SampleWindow, length - start);
    if (span < MinSampleSize && window > 0) break;
    const size_t size = std::min(SampleSize, span);
    // A multiplicative hash of the window's number and the length picks the place.
    uint32_t mix = static_cast<uint32_t>(window + 1) * 2654435761u ^ static_cast<uint32_t>(length);
    mix ^= mix >> 15;
    mix *= 2246822519u;
    mix ^= mix >> 13;
    const size_t at = start + mix % (span - size + 1);
    if (SampleShrinks(quick, data + at, size)) return false;
  }
  // The samples found nothing; a compressible stretch between them still shows in the counts.
  return !CountsShowSavings(data, length);
}

struct TCompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using TCompressorPtr = std::unique_ptr<libdeflate_compressor, TCompressorDeleter>;

// Bytes a piece holds while it is prepared and until it is taken: its content and room for its
// compressed form.
int64_t Cost(int64_t length) { return length <= 0 ? 0 : 2 * length; }

// Buffers smaller than this come and go through the allocator, which keeps them at hand itself.
constexpr size_t MinSpareSize = 64 * 1024;

// Owns a raw inflate stream.
struct TRawInflater {
  z_stream Stream{};
  bool Ready = false;
  TRawInflater() { Ready = inflateInit2(&Stream, -15) == Z_OK; }
  ~TRawInflater() {
    if (Ready) inflateEnd(&Stream);
  }
  TRawInflater(const TRawInflater&) = delete;
  TRawInflater& operator=(const TRawInflater&) = delete;
};

// Turns one complete raw deflate stream into blocks that another stream's blocks may follow: the
// last block's final bit is cleared and an empty stored block brings the end to a byte boundary.
// Where the last block starts and how many bits of the last byte are unused is found by running
// inflate block by block over the stream (inflate is many times faster than the compression it
// follows). Returns false when the stream does not inflate.
bool MakeJoinable(TByteBuffer& deflate) {
  TRawInflater inflater;
  if (!inflater.Ready) return false;
  z_stream& stream = inflater.Stream;
  stream.next_in = deflate.data();
  stream.avail_in = static_cast<uInt>(deflate.size());
  std::vector<uint8_t> scratch(64 * 1024);
  size_t headerByte = 0;  // where the header of the block being decoded starts
  int headerBit = 0;
  for (;;) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    int rc = inflate(&stream, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) return false;  // ended without a final block
    // At a block boundary: after the final block (64 set) the stream is complete; otherwise the
    // next block's header starts at the first unused bit.
    if ((stream.data_type & (128 | 64)) == (128 | 64)) break;
    if (stream.data_type & 128) {
      const size_t used = static_cast<size_t>(stream.next_in - deflate.data());
      const int unusedBits = stream.data_type & 7;
      if (unusedBits > 0) {
        headerByte = used - 1;
        headerBit = 8 - unusedBits;
      } else {
        headerByte = used;
        headerBit = 0;
      }
    }
  }
  if (stream.avail_in != 0) return false;  // bytes behind the stream's end
  const int unusedBits = stream.data_type & 7;
  deflate[headerByte] &= static_cast<uint8_t>(~(1u << headerBit));
  // The empty stored block: three header bits of zero (in the last byte's unused bits when they
  // are enough), padding to the byte boundary, then LEN 0 and NLEN 0xFFFF.
  if (unusedBits > 0) deflate.back() &= static_cast<uint8_t>((1u << (8 - unusedBits)) - 1);
  if (unusedBits < 3) deflate.push_back(0);
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) deflate.push_back(b);
  return true;
}

}  // namespace

namespace {

std::vector<uint8_t> CompressAt(int libdeflateLevel, const uint8_t* data, size_t length) {
  TCompressorPtr compressor(libdeflate_alloc_compressor(libdeflateLevel));
  if (!compressor) throw Exception("compression could not start");
  // What is compressed whole is mostly a registry, which shrinks by a factor of ten or more: room
  // for a quarter of it is tried first, so a large registry does not need twice its size.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), length);
  std::vector<uint8_t> packed(std::min(bound, length / 4 + 65536));
  size_t produced = libdeflate_zlib_compress(compressor.get(), data, length, packed.data(), packed.size());
  if (produced == 0 && packed.size() < bound) {
    packed = std::vector<uint8_t>(bound);
    produced = libdeflate_zlib_compress(compressor.get(), data, length, packed.data(), packed.size());
  }
  if (produced == 0) throw Exception("compression failed");
  packed.resize(produced);
  packed.shrink_to_fit();
  return packed;
}

}  // namespace

std::vector<uint8_t> CompressWhole(TFileCompressionLevel level, const uint8_t* data, size_t length) {
  return CompressAt(RegistryLevel(level), data, length);
}

std::vector<uint8_t> CompressTree(const uint8_t* data, size_t length) { return CompressAt(7, data, length); }

std::array<uint8_t, 2> ZlibHeader(TFileCompressionLevel level) {
  // The level hint that libdeflate writes for the same strength, with the check bits.
  const int libdeflateLevel = LibdeflateLevel(level);
  const uint8_t hint = libdeflateLevel < 2 ? 0 : libdeflateLevel < 6 ? 1 : libdeflateLevel == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (static_cast<unsigned>(hint) << 6);
  header += 31 - header % 31;
  return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

size_t TCompressionPipeline::PieceCount(int64_t size) {
  if (size <= PieceSize) return 1;
  return static_cast<size_t>((size + PieceSize - 1) / PieceSize);
}

struct TCompressionPipeline::TDigestChain {
  std::mutex Lock;
  std::condition_variable Turn;
  size_t Next = 0;      // the piece whose turn it is
  bool Broken = false;  // a piece was not read whole: the file gets no digest
  TSha256 Hash;
};

// A worker's piece of a file of several, in that file's chain of digests. Every piece passes its
// turn exactly once, in the file's order: with its bytes when they were read whole, or without,
// which breaks the chain. One that never passes (its preparation failed) passes without bytes when
// it ends, so the pieces after it never wait in vain. The piece before is always being prepared
// by another worker, which never waits for anything but its own turn.
class TCompressionPipeline::TDigestTurn {
 public:
  explicit TDigestTurn(const TJob& job) : FJob(job) {}
  ~TDigestTurn() {
    if (!FPassed) Pass(nullptr, nullptr, 0);
  }
  TDigestTurn(const TDigestTurn&) = delete;
  TDigestTurn& operator=(const TDigestTurn&) = delete;

  // Adds the piece's bytes (none: the piece was not read whole) to the file's digest once the
  // pieces before it are in; the file's last piece gets the digest.
  void Pass(TPiece* piece, const uint8_t* bytes, size_t count) {
    FPassed = true;
    if (!FJob.Chain) return;
    TDigestChain& chain = *FJob.Chain;
    {
      std::unique_lock<std::mutex> hold(chain.Lock);
      chain.Turn.wait(hold, [&] { return chain.Next == FJob.Index; });
      if (piece && !chain.Broken) chain.Hash.Update(bytes, count);
      else chain.Broken = true;
      if (piece && !chain.Broken && FJob.Index + 1 == FJob.Count) {
        piece->Digest = chain.Hash.Finish();
        piece->HasDigest = true;
      }
      ++chain.Next;
    }
    chain.Turn.notify_all();
  }

 private:
  const TJob& FJob;
  bool FPassed = false;
};

TCompressionPipeline::TCompressionPipeline(const std::vector<std::string>& paths, std::vector<int64_t> sizes,
                                           TFileCompressionLevel level, const std::atomic<bool>& cancel,
                                           unsigned workers, const TInlineSources* inlineSources, bool digests)
    : FPaths(paths), FSizes(std::move(sizes)), FInline(inlineSources), FDigests(digests), FLevel(level),
      FCancel(cancel) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  size_t pieces = 0;
  for (size_t i = 0; i < FSizes.size() && pieces < workers; ++i) pieces += PieceCount(FSizes[i]);
  workers = static_cast<unsigned>(std::min<size_t>(workers, pieces));
  for (unsigned i = 0; i < workers; ++i) FWorkers.emplace_back([this] { Work(); });
}

TCompressionPipeline::~TCompressionPipeline() {
  {
    std::lock_guard<std::mutex> hold(FLock);
    FStopping = true;
  }
  FRoom.notify_all();
  for (auto& worker : FWorkers) worker.join();
}

bool TCompressionPipeline::WaitsForItsTurn(size_t file) {
  std::lock_guard<std::mutex> hold(FLock);
  return FSizes[file] == JudgedAtItsTurn;
}

void TCompressionPipeline::Resolve(size_t file, int64_t size) {
  {
    std::lock_guard<std::mutex> hold(FLock);
    FSizes[file] = size < 0 ? -1 : size;
  }
  FRoom.notify_all();
}

std::unique_ptr<TPiece> TCompressionPipeline::Take(const std::function<void()>& whileWaiting) {
  std::unique_lock<std::mutex> hold(FLock);
  for (;;) {
    if (FCancel.load(std::memory_order_relaxed)) return nullptr;
    if (!FFinished.empty() && FFinished.front()) break;
    if (FReady.wait_for(hold, std::chrono::milliseconds(WaitSlice),
                        [&] { return !FFinished.empty() && FFinished.front(); }))
      break;
    if (whileWaiting) {
      hold.unlock();
      whileWaiting();
      hold.lock();
    }
  }
  std::unique_ptr<TPiece> piece = std::move(FDone.front());
  FDone.pop_front();
  FFinished.pop_front();
  ++FTaken;
  return piece;
}

void TCompressionPipeline::Release(std::unique_ptr<TPiece> piece) {
  if (!piece) return;
  {
    std::lock_guard<std::mutex> hold(FLock);
    FInUse -= piece->Reserved;
  }
  Recycle(piece->Source);
  Recycle(piece->Packed);
  FRoom.notify_all();
}

TByteBuffer TCompressionPipeline::TakeBuffer(size_t size) {
  TByteBuffer buffer;
  if (size >= MinSpareSize) {
    std::lock_guard<std::mutex> hold(FLock);
    // The smallest spare that is large enough, and not more than twice as large: a piece holds
    // what its buffers hold, and that is what the budget counts.
    auto best = FSpare.end();
    for (auto at = FSpare.begin(); at != FSpare.end(); ++at)
      if (at->capacity() >= size && at->capacity() <= 2 * size &&
          (best == FSpare.end() || at->capacity() < best->capacity()))
        best = at;
    if (best != FSpare.end()) {
      buffer = std::move(*best);
      FSpareBytes -= static_cast<int64_t>(buffer.capacity());
      if (best + 1 != FSpare.end()) *best = std::move(FSpare.back());
      FSpare.pop_back();
    }
  }
  buffer.resize(size);
  return buffer;
}

void TCompressionPipeline::Recycle(TByteBuffer& buffer) {
  const auto capacity = static_cast<int64_t>(buffer.capacity());
  if (capacity >= static_cast<int64_t>(MinSpareSize)) {
    std::lock_guard<std::mutex> hold(FLock);
    if (FSpareBytes + capacity <= MemoryBudget) {
      buffer.clear();
      FSpareBytes += capacity;
      FSpare.push_back(std::move(buffer));
    }
  }
  buffer = TByteBuffer();
}

struct TCompressionPipeline::TCompressors {
  TCompressorPtr Text;  // null where text gets the other level (or it could not be had)
  TCompressorPtr Other, Quick;  // null at level none
  libdeflate_compressor* For(const THead& head, size_t length) const {
    return (head.Text || length < SmallFile) && Text ? Text.get() : Other.get();
  }
};

void TCompressionPipeline::Work() {
  TCompressors compressors;
  if (FLevel != fcNone) {
    const TStrength strength = StrengthOf(FLevel);
    compressors.Other.reset(libdeflate_alloc_compressor(strength.Other));
    compressors.Text.reset(strength.Text == strength.Other ? nullptr : libdeflate_alloc_compressor(strength.Text));
    compressors.Quick.reset(libdeflate_alloc_compressor(1));
    // Without the compressors, files are stored as they are.
    if (!compressors.Other || !compressors.Quick) compressors = TCompressors{};
  }
  for (;;) {
    TJob job{};
    uint64_t claim;
    int64_t reserved;
    {
      std::unique_lock<std::mutex> hold(FLock);
      // Budget is reserved strictly in list order: a piece is taken only once its own budget is
      // there, so every byte in use belongs to a piece before the one the caller waits for, and
      // the caller's releases always make room (or empty the budget) for it.
      for (;;) {
        if (FStopping || FCancel.load(std::memory_order_relaxed) || FNextFile >= FPaths.size()) return;
        const int64_t size = FSizes[FNextFile];
        // A file to be judged at its turn holds up the reading ahead until the caller resolves it.
        if (size == JudgedAtItsTurn) {
          FRoom.wait_for(hold, std::chrono::milliseconds(WaitSlice));
          continue;
        }
        job = TJob{FNextFile, FNextPiece, PieceCount(size), size, nullptr};
        reserved = Cost(std::min(PieceSize, std::max<int64_t>(0, size - static_cast<int64_t>(job.Index) * PieceSize)));
        if (job.Count == 1) reserved = Cost(std::max<int64_t>(0, size));
        if (FInUse == 0 || FInUse + reserved <= MemoryBudget) break;
        // Wake now and then to see a cancel that came from a signal handler.
        FRoom.wait_for(hold, std::chrono::milliseconds(WaitSlice));
      }
      if (FDigests && job.Count > 1) {
        if (job.Index == 0) FChain = std::make_shared<TDigestChain>();
        job.Chain = FChain;
      }
      if (++FNextPiece >= job.Count) {
        ++FNextFile;
        FNextPiece = 0;
        FChain.reset();
      }
      claim = FTaken + FDone.size();
      FDone.emplace_back();
      FFinished.push_back(false);
      FInUse += reserved;
    }
    std::unique_ptr<TPiece> piece;
    try {
      TDigestTurn turn(job);
      piece = Prepare(job, compressors, turn);
    } catch (const Exception& e) {
      piece = std::make_unique<TPiece>();
      piece->State = TPiece::SourceFailed;
      piece->OsError = e.OsError();
    } catch (...) {
      piece = std::make_unique<TPiece>();
      piece->State = TPiece::SourceFailed;
    }
    piece->Index = job.Index;
    piece->Count = job.Count;
    // Keep reserved only what the piece still holds.
    const int64_t held = static_cast<int64_t>(piece->Source.capacity() + piece->Packed.capacity());
    piece->Reserved = held;
    // Only the piece the caller takes next wakes it, and only budget given back wakes the workers.
    bool front = false;
    {
      std::lock_guard<std::mutex> hold(FLock);
      FInUse -= reserved - held;
      const size_t slot = static_cast<size_t>(claim - FTaken);
      FDone[slot] = std::move(piece);
      FFinished[slot] = true;
      front = slot == 0;
    }
    if (front) FReady.notify_one();
    if (held < reserved) FRoom.notify_all();
  }
}

// Reads a piece into content, which it sizes. Every piece but a file's last must have all its
// bytes; the last reads on to the file's end. When the file's end is not where its size says, a
// look at the open file tells a change (its stamp moved) from a file that does not report its size
// (the stamp stays): the piece then holds what the file gave.
void TCompressionPipeline::ReadPiece(TFileStream& source, const TJob& job, int64_t length, TByteBuffer& content,
                                     TPiece& piece) {
  const bool last = job.Index + 1 == job.Count;
  content = TakeBuffer(static_cast<size_t>(length));
  int64_t got = 0;
  // The read that finds the end asks for a page: some files of the system's refuse a read of a
  // single byte (/proc/self/pagemap reads in steps of 8).
  uint8_t probe[4096];
  try {
    for (;;) {
      const auto room = static_cast<int64_t>(content.size());
      if (got < room) {
        const int64_t n = source.ReadOnceAt(piece.Offset + got, content.data() + got, room - got);
        if (n == 0) break;
        got += n;
        continue;
      }
      // A file that gave every byte of a size above 0 is read no further, which spares the
      // many small files of a tree a read each: a regular file that grew meanwhile shows another
      // stamp when the pass looks at it once it is written, and the files of /proc and /sys that
      // give more than their size say 0 (the rest give less, or give it exactly).
      if (!last || (length > 0 && got == length)) break;
      const int64_t n = source.ReadOnceAt(piece.Offset + got, probe, sizeof probe);
      if (n == 0) break;
      // More bytes than the size said: room for them, up to the limit.
      if (got + n > UnreportedSizeLimit) {
        piece.State = TPiece::TooLong;
        return;
      }
      content.resize(static_cast<size_t>(std::min(UnreportedSizeLimit, std::max<int64_t>(2 * got, got + 64 * 1024))));
      std::copy(probe, probe + n, content.begin() + got);
      got += n;
    }
  } catch (const Exception& e) {
    piece.State = got > 0 ? TPiece::ReadRefused : TPiece::SourceFailed;
    piece.OsError = e.OsError();
    piece.Length = got;
    return;
  }
  content.resize(static_cast<size_t>(got));
  if (got != length) {
    // A piece before the last that ends early, or a last piece whose file moved meanwhile.
    if (!last || !(source.CurrentStamp() == piece.Stamp)) {
      piece.State = TPiece::Changed;
      return;
    }
  }
  piece.Length = got;
}

std::unique_ptr<TPiece> TCompressionPipeline::Prepare(const TJob& job, const TCompressors& compressors,
                                                      TDigestTurn& turn) {
  auto piece = std::make_unique<TPiece>();
  const std::string& path = FPaths[job.File];
  const int64_t listedSize = job.Size;
  if (listedSize < 0) {
    // Opened all the same, for the system's reason (no such file, a loop of links, no right).
    TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
    throw Exception("cannot be read");
  }
  piece->Offset = static_cast<int64_t>(job.Index) * PieceSize;
  int64_t length = job.Count == 1 ? listedSize : std::min(PieceSize, listedSize - piece->Offset);
  piece->Length = length;

  // The stamp the open took goes with the piece. The pass compares the stamps of a file's pieces
  // with each other and, once the file is written, with a fresh look at its path: a file written
  // to, cut or replaced while it was read has another one by then, and is left out rather than
  // trusted.
  TByteBuffer content;
  const auto given = FInline ? FInline->find(job.File) : TInlineSources::const_iterator();
  if (FInline && given != FInline->end()) {
    piece->Stamp = given->second.Stamp;
    content = TakeBuffer(static_cast<size_t>(length));
    if (static_cast<int64_t>(given->second.Content.size()) != length) piece->State = TPiece::Changed;
    else std::copy(given->second.Content.begin(), given->second.Content.end(), content.begin());
  } else {
    TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
    piece->Stamp = source.OpenStamp();
    if (job.Count == 1) {
      // A file of one piece is read as the open finds it, when that is still one piece: it may
      // have been written to since it was listed, before its turn.
      if (piece->Stamp.Size != listedSize && piece->Stamp.Size > PieceSize) piece->State = TPiece::Changed;
      else length = piece->Stamp.Size;
    } else if (piece->Stamp.Size != listedSize) {
      piece->State = TPiece::Changed;
    }
    if (piece->State != TPiece::Ready) return piece;
    ReadPiece(source, job, length, content, *piece);
    if (piece->State != TPiece::Ready) {
      Recycle(content);
      return piece;
    }
    length = piece->Length;
  }
  if (piece->State != TPiece::Ready) return piece;
  piece->CRC = Crc32(0, content.data(), content.size());
  if (FDigests && job.Count == 1) {
    piece->Digest = Sha256(content.data(), content.size());
    piece->HasDigest = true;
  } else if (FDigests) {
    turn.Pass(piece.get(), content.data(), content.size());
  }
  // At level none there is nothing to choose.
  const THead head = compressors.Other ? LookAtHead(content.data(), content.size()) : THead{};
  libdeflate_compressor* const compressor = compressors.For(head, content.size());
  libdeflate_compressor* const quick = compressors.Quick.get();

  if (job.Count == 1) {
    if (compressor && length > 0 && !LooksIncompressible(quick, content.data(), content.size(), head, true)) {
      // Room for one byte less than the file: what does not fit would not be used.
      TByteBuffer packed = TakeBuffer(static_cast<size_t>(length - 1));
      size_t produced = libdeflate_zlib_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
      if (produced > 0) {
        packed.resize(produced);
        piece->Packed = std::move(packed);
        Recycle(content);
        return piece;
      }
      Recycle(packed);
    }
    piece->Source = std::move(content);
    return piece;
  }

  piece->Adler = libdeflate_adler32(1, content.data(), content.size());
  if (compressor && !LooksIncompressible(quick, content.data(), content.size(), head, false)) {
    TByteBuffer packed = TakeBuffer(static_cast<size_t>(length - 1));
    size_t produced = libdeflate_deflate_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
    if (produced > 0) {
      packed.resize(produced);
      // Kept only while it stays shorter than the bytes it stands for.
      if ((job.Index + 1 == job.Count || MakeJoinable(packed)) && static_cast<int64_t>(packed.size()) < length)
        piece->Packed = std::move(packed);
    }
    Recycle(packed);
  }
  piece->Source = std::move(content);
  return piece;
}

}  // namespace mirvo
