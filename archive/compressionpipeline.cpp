// See compressionpipeline.h.
#include "archive/compressionpipeline.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <zlib.h>

#include "archive/crc32.h"
#include "archive/workstream.h"
#include "archive/zcompressor.h"
#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

// libdeflate's level for each of ours: as strong as zlib's level or stronger, and faster.
int LibdeflateLevel(TFileCompressionLevel level) {
  switch (level) {
    case fcNone: return 0;
    case fcFastest: return 1;
    case fcDefault: return 6;
    // Level 10 is the first of libdeflate's near-optimal parsing, and the knee: measured on 26 MB
    // of headers, libraries, programs and compressed files, per file in pieces of 2 MiB, levels
    // 7, 9, 10 and 12 gave 1.013, 1.011, 0.989 and 0.988 times the size of tar | pigz -9, for
    // 0.51, 1.19, 2.67 and 4.38 s of one core against pigz -9's 3.28 s. Data that does not
    // shrink is found by a quick sample first and spends no time here.
    case fcMaximum: return 10;
  }
  return 6;
}

// The registry: records of fixed size, mostly zero bytes, which every level packs well; a
// registry of a million records must not take the near-optimal parser's time.
int RegistryLevel(TFileCompressionLevel level) { return std::min(LibdeflateLevel(level), 7); }

// Already-compressed data (archives, images, packed media) spends the compressor's time for
// nothing: it will be stored as it is. A quick look at a few samples tells most such files; a file
// whose every sample fails to shrink by 2% at the fastest level is stored without compressing it.
constexpr size_t SampleSize = 32 * 1024;
constexpr int64_t MinSampledSize = 4 * SampleSize;

bool SampleShrinks(libdeflate_compressor* quick, const uint8_t* data, size_t length) {
  uint8_t out[SampleSize];
  size_t room = length - length / 50;  // the sample must shrink by 2% or more
  return libdeflate_zlib_compress(quick, data, length, out, std::min(room, sizeof out)) != 0;
}

bool LooksIncompressible(libdeflate_compressor* quick, const uint8_t* data, size_t length) {
  if (!quick || length < static_cast<size_t>(MinSampledSize)) return false;
  for (size_t at : {size_t{0}, length / 2 - SampleSize / 2, length - SampleSize})
    if (SampleShrinks(quick, data + at, SampleSize)) return false;
  return true;
}

struct TCompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using TCompressorPtr = std::unique_ptr<libdeflate_compressor, TCompressorDeleter>;

// Bytes a piece holds while it is prepared and until it is taken: its content and room for its
// compressed form.
int64_t Cost(int64_t length) { return length <= 0 ? 0 : 2 * length; }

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
bool MakeJoinable(std::vector<uint8_t>& deflate) {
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

std::vector<uint8_t> CompressWhole(TFileCompressionLevel level, const uint8_t* data, size_t length) {
  TCompressorPtr compressor(libdeflate_alloc_compressor(RegistryLevel(level)));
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

TCompressionPipeline::TCompressionPipeline(const std::vector<std::string>& paths, const std::vector<int64_t>& sizes,
                                           TFileCompressionLevel level, const std::atomic<bool>& cancel,
                                           unsigned workers)
    : FPaths(paths), FSizes(sizes), FLevel(level), FCancel(cancel) {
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
  FChanged.notify_all();
  for (auto& worker : FWorkers) worker.join();
}

std::unique_ptr<TPiece> TCompressionPipeline::Take(const std::function<void()>& whileWaiting) {
  std::unique_lock<std::mutex> hold(FLock);
  for (;;) {
    if (FCancel.load(std::memory_order_relaxed)) return nullptr;
    if (!FFinished.empty() && FFinished.front()) break;
    if (FChanged.wait_for(hold, std::chrono::milliseconds(WaitSlice),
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

void TCompressionPipeline::Release(const TPiece& piece) {
  {
    std::lock_guard<std::mutex> hold(FLock);
    FInUse -= piece.Reserved;
  }
  FChanged.notify_all();
}

void TCompressionPipeline::Work() {
  TCompressorPtr compressor, quick;
  if (FLevel != fcNone) {
    compressor.reset(libdeflate_alloc_compressor(LibdeflateLevel(FLevel)));
    quick.reset(libdeflate_alloc_compressor(1));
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
        job = TJob{FNextFile, FNextPiece, PieceCount(size)};
        reserved = Cost(std::min(PieceSize, std::max<int64_t>(0, size - static_cast<int64_t>(job.Index) * PieceSize)));
        if (job.Count == 1) reserved = Cost(std::max<int64_t>(0, size));
        if (FInUse == 0 || FInUse + reserved <= MemoryBudget) break;
        // Wake now and then to see a cancel that came from a signal handler.
        FChanged.wait_for(hold, std::chrono::milliseconds(WaitSlice));
      }
      if (++FNextPiece >= job.Count) {
        ++FNextFile;
        FNextPiece = 0;
      }
      claim = FTaken + FDone.size();
      FDone.emplace_back();
      FFinished.push_back(false);
      FInUse += reserved;
    }
    std::unique_ptr<TPiece> piece;
    try {
      piece = Prepare(job, compressor.get(), quick.get());
    } catch (...) {
      piece = std::make_unique<TPiece>();
      piece->State = TPiece::SourceFailed;
    }
    piece->Index = job.Index;
    piece->Count = job.Count;
    // Keep reserved only what the piece still holds.
    const int64_t held = static_cast<int64_t>(piece->Source.capacity() + piece->Packed.capacity());
    piece->Reserved = held;
    {
      std::lock_guard<std::mutex> hold(FLock);
      FInUse -= reserved - held;
      const size_t slot = static_cast<size_t>(claim - FTaken);
      FDone[slot] = std::move(piece);
      FFinished[slot] = true;
    }
    FChanged.notify_all();
  }
}

std::unique_ptr<TPiece> TCompressionPipeline::Prepare(const TJob& job, void* compressorHandle, void* quickHandle) {
  auto* compressor = static_cast<libdeflate_compressor*>(compressorHandle);
  auto* quick = static_cast<libdeflate_compressor*>(quickHandle);
  auto piece = std::make_unique<TPiece>();
  const std::string& path = FPaths[job.File];
  const int64_t listedSize = FSizes[job.File];
  if (listedSize < 0) throw Exception("cannot be read");
  piece->Offset = static_cast<int64_t>(job.Index) * PieceSize;
  const int64_t length = job.Count == 1 ? listedSize : std::min(PieceSize, listedSize - piece->Offset);
  piece->Length = length;

  // The read is framed by two looks at the file's stamp: a file written to, cut or replaced while
  // it is read gets another one, and its piece is marked changed rather than trusted.
  TFileStamp before, after;
  if (!GetFileStamp(path, before)) throw Exception("cannot be read");
  std::vector<uint8_t> content(static_cast<size_t>(length));
  {
    TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
    int64_t got = 0;
    while (got < length) {
      int64_t n = source.ReadAt(piece->Offset + got, content.data() + got, length - got);
      if (n <= 0) break;
      got += n;
    }
    if (got != length) piece->State = TPiece::Changed;
  }
  if (!GetFileStamp(path, after) || !(after == before) || after.Size != listedSize) piece->State = TPiece::Changed;
  piece->Stamp = after;
  if (piece->State != TPiece::Ready) return piece;
  piece->CRC = Crc32(0, content.data(), content.size());

  if (job.Count == 1) {
    if (compressor && length > 0 && !LooksIncompressible(quick, content.data(), content.size())) {
      // Room for one byte less than the file: what does not fit would not be used.
      std::vector<uint8_t> packed(static_cast<size_t>(length - 1));
      size_t produced = libdeflate_zlib_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
      if (produced > 0) {
        packed.resize(produced);
        packed.shrink_to_fit();
        piece->Packed = std::move(packed);
        return piece;
      }
    }
    piece->Source = std::move(content);
    return piece;
  }

  piece->Adler = libdeflate_adler32(1, content.data(), content.size());
  if (compressor && !LooksIncompressible(quick, content.data(), content.size())) {
    std::vector<uint8_t> packed(static_cast<size_t>(length - 1));
    size_t produced = libdeflate_deflate_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
    if (produced > 0) {
      packed.resize(produced);
      if (job.Index + 1 == job.Count || MakeJoinable(packed)) {
        // Kept only while it stays shorter than the bytes it stands for.
        if (static_cast<int64_t>(packed.size()) < length) {
          packed.shrink_to_fit();
          piece->Packed = std::move(packed);
        }
      }
    }
  }
  piece->Source = std::move(content);
  return piece;
}

}  // namespace mirvo
