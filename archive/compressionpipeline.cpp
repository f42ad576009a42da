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
    case fcMaximum: return 9;
  }
  return 6;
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

TCompressionPipeline::TCompressionPipeline(std::vector<std::string> paths, TFileCompressionLevel level,
                                           TTempFileFactory makeTempFile, unsigned workers)
    : FPaths(std::move(paths)), FLevel(level), FMakeTempFile(std::move(makeTempFile)) {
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
  TCompressorPtr compressor;
  if (FLevel != fcNone) compressor.reset(libdeflate_alloc_compressor(LibdeflateLevel(FLevel)));
  for (;;) {
    size_t index;
    int64_t reserved;
    {
      std::unique_lock<std::mutex> hold(FLock);
      if (FStopping || FNext >= FPaths.size()) return;
      // Budget is reserved in list order: the file the caller waits for is never starved.
      index = FNext++;
      reserved = Cost(GetFileSize(FPaths[index]));
      FChanged.wait(hold, [&] { return FStopping || FInUse == 0 || FInUse + reserved <= MemoryBudget; });
      if (FStopping) return;
      FInUse += reserved;
    }
    std::unique_ptr<TPreparedBody> body;
    try {
      body = Prepare(FPaths[index], GetFileSize(FPaths[index]), compressor.get());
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

std::unique_ptr<TPreparedBody> TCompressionPipeline::Prepare(const std::string& path, int64_t, void* compressorHandle) {
  auto* compressor = static_cast<libdeflate_compressor*>(compressorHandle);
  auto body = std::make_unique<TPreparedBody>();
  TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
  const int64_t size = source.Size();
  if (size > INT32_MAX) throw Exception("file too large for the archive");
  body->Size = size;

  if (size <= MaxInMemoryFileSize) {
    std::vector<uint8_t> content(static_cast<size_t>(size));
    source.ReadBuffer(content.data(), size);
    body->CRC = Crc32(0, content.data(), content.size());
    if (compressor && size > 0) {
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
    for (int64_t left = size; left > 0;) {
      int64_t piece = std::min(left, StreamBlock);
      source.ReadBuffer(buffer.data(), piece);
      crc = Crc32(crc, buffer.data(), static_cast<size_t>(piece));
      deflater.Write(buffer.data(), piece);
      left -= piece;
    }
    deflater.Finish();
    body->CompressedSize = intermediate.Size();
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
