// See compressionpipeline.h.
#include "archive/compressionpipeline.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>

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
    // Measured on a mix of sources, libraries and compressed data: 7 gives within 0.2% of 9's
    // size in under 60% of its time, and is still smaller than zlib's 9.
    case fcMaximum: return 7;
  }
  return 6;
}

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

// Bytes a file will hold while it is prepared: its content and room for its compressed form, or
// the buffer of a streamed one.
constexpr int64_t StreamBlock = 1 << 20;
int64_t Cost(int64_t size) {
  if (size < 0) return 0;
  return size <= MaxInMemoryFileSize ? 2 * size : 2 * StreamBlock;
}

}  // namespace

std::vector<uint8_t> CompressWhole(TFileCompressionLevel level, const uint8_t* data, size_t length) {
  TCompressorPtr compressor(libdeflate_alloc_compressor(LibdeflateLevel(level)));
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

TCompressionPipeline::TCompressionPipeline(const std::vector<std::string>& paths, TFileCompressionLevel level,
                                           TTempFileFactory makeTempFile, unsigned workers)
    : FPaths(paths), FLevel(level), FMakeTempFile(std::move(makeTempFile)) {
  FDone.resize(FPaths.size());
  FFinished.assign(FPaths.size(), false);
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, FPaths.size()));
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

std::unique_ptr<TPreparedBody> TCompressionPipeline::Take(size_t index) {
  std::unique_lock<std::mutex> hold(FLock);
  FChanged.wait(hold, [&] { return FFinished[index]; });
  return std::move(FDone[index]);
}

void TCompressionPipeline::Release(const TPreparedBody& body) {
  {
    std::lock_guard<std::mutex> hold(FLock);
    FInUse -= body.Reserved;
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
    size_t index;
    int64_t reserved;
    {
      std::unique_lock<std::mutex> hold(FLock);
      // Budget is reserved strictly in list order: a file is taken only once its own budget is
      // there, so every byte in use belongs to a file before the one the caller waits for, and
      // the caller's releases always make room (or empty the budget) for it.
      for (;;) {
        if (FStopping || FNext >= FPaths.size()) return;
        reserved = Cost(GetFileSize(FPaths[FNext]));
        if (FInUse == 0 || FInUse + reserved <= MemoryBudget) break;
        FChanged.wait(hold);
      }
      index = FNext++;
      FInUse += reserved;
    }
    std::unique_ptr<TPreparedBody> body;
    try {
      body = Prepare(FPaths[index], compressor.get(), quick.get());
    } catch (const EWorkFileError& e) {
      body = std::make_unique<TPreparedBody>();
      body->State = TPreparedBody::WorkFileFailed;
      body->Error = e.Message();
    } catch (...) {
      body = std::make_unique<TPreparedBody>();
      body->State = TPreparedBody::SourceFailed;
    }
    // Keep reserved only what the body still holds.
    int64_t held = static_cast<int64_t>(body->Bytes.capacity());
    body->Reserved = held;
    {
      std::lock_guard<std::mutex> hold(FLock);
      FInUse -= reserved - held;
      FDone[index] = std::move(body);
      FFinished[index] = true;
    }
    FChanged.notify_all();
  }
}

std::unique_ptr<TPreparedBody> TCompressionPipeline::Prepare(const std::string& path, void* compressorHandle,
                                                             void* quickHandle) {
  auto* compressor = static_cast<libdeflate_compressor*>(compressorHandle);
  auto* quick = static_cast<libdeflate_compressor*>(quickHandle);
  auto body = std::make_unique<TPreparedBody>();
  TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
  const int64_t size = source.Size();
  if (size > INT32_MAX) throw Exception("file too large for the archive");
  body->Size = size;

  if (size <= MaxInMemoryFileSize) {
    std::vector<uint8_t> content(static_cast<size_t>(size));
    source.ReadBuffer(content.data(), size);
    body->CRC = Crc32(0, content.data(), content.size());
    if (compressor && size > 0 && !LooksIncompressible(quick, content.data(), content.size())) {
      // Room for one byte less than the file: what does not fit would not be used.
      std::vector<uint8_t> packed(static_cast<size_t>(size - 1));
      size_t length = libdeflate_zlib_compress(compressor, content.data(), content.size(), packed.data(), packed.size());
      if (length > 0) {
        packed.resize(length);
        packed.shrink_to_fit();
        body->Bytes = std::move(packed);
        body->CompressedSize = static_cast<int64_t>(length);
        return body;
      }
    }
    body->Raw = true;
    body->Bytes = std::move(content);
    return body;
  }

  // Streamed: the file is never held whole; its compressed form goes to a work file of its own.
  std::vector<uint8_t> buffer(static_cast<size_t>(StreamBlock));
  uint32_t crc = 0;
  if (FLevel == fcNone) {
    for (int64_t left = size; left > 0;) {
      int64_t piece = std::min(left, StreamBlock);
      source.ReadBuffer(buffer.data(), piece);
      crc = Crc32(crc, buffer.data(), static_cast<size_t>(piece));
      left -= piece;
    }
  } else {
    std::string name;
    {
      std::lock_guard<std::mutex> hold(FTempFileLock);
      name = FMakeTempFile();
    }
    body->Intermediate.Reset(name);
    TWorkStream intermediate(name, TFileMode::Create);
    TZCompressor deflater(intermediate, ZlibLevel(FLevel));
    bool compressing = true;
    for (int64_t left = size; left > 0;) {
      int64_t piece = std::min(left, StreamBlock);
      source.ReadBuffer(buffer.data(), piece);
      crc = Crc32(crc, buffer.data(), static_cast<size_t>(piece));
      if (left == size && LooksIncompressible(quick, buffer.data(), static_cast<size_t>(piece))) compressing = false;
      if (compressing) deflater.Write(buffer.data(), piece);
      left -= piece;
    }
    if (compressing) {
      deflater.Finish();
      body->CompressedSize = intermediate.Size();
    }
  }
  body->CRC = crc;
  if (body->CompressedSize > 0 && body->CompressedSize < size) return body;
  body->Raw = true;
  body->CompressedSize = 0;
  body->Intermediate.Reset();
  body->SourcePath = path;
  return body;
}

}  // namespace mirvo
