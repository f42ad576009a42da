// TCompressionPipeline: prepares the bodies of an update pass on every core. Worker threads take
// the source files in list order, read each once (its CRC-32 and compressed form come from that
// one read) and compress it; the caller takes the results back strictly in list order, so the
// archive's layout, its events and their order stay those of a pass that runs on one thread.
//
// Memory is bounded: a worker starts a file only when the bytes it will hold fit the pipeline's
// budget, reserved in list order, and files above the in-memory limit are streamed into a work
// file of their own instead of being held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "platform/files.h"

namespace mirvo {

// What became of one source file.
struct TPreparedBody {
  enum TState { Ready, SourceFailed, WorkFileFailed };
  TState State = Ready;
  std::string Error;            // for WorkFileFailed: the message that ends the pass
  int64_t Size = 0;             // the source file's size
  uint32_t CRC = 0;             // CRC-32 of the source's content
  bool Raw = false;             // true: the body is the file as it is
  int64_t CompressedSize = 0;   // length of the compressed form, when known (0 otherwise)
  std::vector<uint8_t> Bytes;   // the body, when held in memory
  std::string SourcePath;       // for a streamed raw body: read it again from the source
  TTempFileGuard Intermediate;  // for a streamed compressed body: the work file that holds it
  int64_t Reserved = 0;         // budget held until the body is released
};

// One zlib stream of data at the level's strength, made in one call (levels other than fcNone).
std::vector<uint8_t> CompressWhole(TFileCompressionLevel level, const uint8_t* data, size_t length);

class TCompressionPipeline {
 public:
  using TTempFileFactory = std::function<std::string()>;

  // Starts workers over paths, which must outlive the pipeline unchanged. level selects the
  // compression; makeTempFile names work files (called under a lock, never concurrently).
  TCompressionPipeline(const std::vector<std::string>& paths, TFileCompressionLevel level,
                       TTempFileFactory makeTempFile, unsigned workers = 0);
  ~TCompressionPipeline();  // stops the workers; bodies not taken are released
  TCompressionPipeline(const TCompressionPipeline&) = delete;
  TCompressionPipeline& operator=(const TCompressionPipeline&) = delete;

  // Waits for the body of paths[index]; must be called for 0, 1, 2... in order.
  std::unique_ptr<TPreparedBody> Take(size_t index);
  // Gives back the budget a taken body held.
  void Release(const TPreparedBody& body);

  // Bytes of source files that may be held in memory at once (compressed forms included).
  static constexpr int64_t MemoryBudget = 32ll << 20;

 private:
  void Work();
  std::unique_ptr<TPreparedBody> Prepare(const std::string& path, void* compressor, void* quickCompressor);

  const std::vector<std::string>& FPaths;
  TFileCompressionLevel FLevel;
  TTempFileFactory FMakeTempFile;
  std::mutex FTempFileLock;

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::unique_ptr<TPreparedBody>> FDone;
  std::vector<bool> FFinished;
  size_t FNext = 0;
  int64_t FInUse = 0;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace mirvo
