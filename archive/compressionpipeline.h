// TCompressionPipeline: prepares the bodies of an update pass on every core. Files are cut into
// pieces of at most PieceSize bytes, and worker threads take the pieces strictly in list order:
// each piece is read once (its CRC-32 and its compressed form come from that one read) and
// compressed. The caller takes the pieces back in the same order, so the archive's layout, its
// events and their order stay those of a pass that runs on one thread, and a large file is
// compressed on every core.
//
// A file of one piece becomes one complete zlib stream, or stays as it is when that would not be
// shorter. A piece of a larger file becomes raw deflate blocks that end on a byte boundary (an
// empty stored block closes them, as a zlib sync flush does) and only the file's last piece ends
// the deflate stream; the caller puts them behind a zlib header and adds the combined Adler-32, so
// the body is one zlib stream that plain inflate reads.
//
// Memory is bounded: a worker starts a piece only when the bytes it will hold fit the pipeline's
// budget, reserved in list order; buffers given back are kept for reuse, up to the budget again.
// Each piece carries the stamp its open found and is marked changed when the file's size is not
// the listed one or a read ends early; the caller compares the stamps of a file's pieces with each
// other and with the path once the file is written, so a file that changed while it was read is
// left out instead of carrying mixed bytes.
//
// A file is read to its end, whatever its size says: a file of one piece is read as it is when
// its turn comes, and the last piece of a larger one goes on past the listed end. Files under
// /proc and /sys report a size of 0 or 4096 whatever they hold; when a file gives another number
// of bytes than its size while the handle's stamp stays the same, its bytes are what it gave
// (held in memory, up to UnreportedSizeLimit). A size that moves while it is read is a change.
//
// With digests, each file's SHA-256 is made from the same read as well and handed over on its last
// piece. A file of one piece is hashed by the worker that reads it; the pieces of a larger file are
// hashed in order, each by the worker that read it, right after the read and before it is
// compressed, so a worker waits at most for the read of the piece before its own and the hashing
// of a large file is spread over the workers like its compression.
//
// Files are judged when their turn comes, not before: a path that named nothing when the list was
// made (JudgedAtItsTurn) is not read ahead; workers wait at it until the caller has taken every
// piece before it and said what it is now (Resolve).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/format.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "trust/sha256.h"

namespace mirvo {

// Bytes of a piece: filled by a read or a compressor right after they are allocated, so they are
// not zeroed first (that would touch every page twice).
template <typename T>
struct TUninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <typename U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* at, TArgs&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<TArgs>(args)...);
  }
};
using TByteBuffer = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;

// One piece of a source file, ready to be written.
struct TPiece {
  // SourceFailed: the file could not be opened or read at all. ReadRefused: it gave bytes and
  // then refused a further read. TooLong: it does not report its size and holds more than
  // UnreportedSizeLimit.
  enum TState { Ready, SourceFailed, Changed, ReadRefused, TooLong };
  TState State = Ready;
  size_t Index = 0;             // the piece's place in its file, from 0
  size_t Count = 1;             // the file's number of pieces
  int64_t Offset = 0;           // where the piece starts in the file
  int64_t Length = 0;           // source bytes the piece covers
  uint32_t CRC = 0;             // CRC-32 of those bytes
  uint32_t Adler = 1;           // Adler-32 of those bytes
  TByteBuffer Source;           // those bytes, kept when the file has one piece and stays raw, or
                                // when it has several (the body is raw when its first piece is)
  TByteBuffer Packed;           // the compressed form: a whole zlib stream for a file of one
                                // piece, joinable raw deflate blocks otherwise; empty when it
                                // would not be shorter
  bool HasDigest = false;       // the file's last piece, with digests, when every piece of the
  TSha256Digest Digest{};       // file was read whole: the SHA-256 of all the file gave
  TFileStamp Stamp;             // the file as the read found it
  int OsError = 0;              // SourceFailed, ReadRefused: the system's error code, when there is one
  int64_t Reserved = 0;         // budget held until the piece is released
};

// A body that is not read from its path: a symbolic link's text, or the stored name of a hard
// link's first name, with the stamp that the walk took of the path.
struct TInlineSource {
  std::string Content;
  TFileStamp Stamp;
};
// Inline bodies by their file's place in the list.
using TInlineSources = std::unordered_map<size_t, TInlineSource>;

// One zlib stream of a registry at the level's strength, made in one call (levels other than
// fcNone).
std::vector<uint8_t> CompressWhole(TFileCompressionLevel level, const uint8_t* data, size_t length);
// One zlib stream of the tree's text at one level whatever the build's, libdeflate 7 (the
// registry's at maximum). Measured on the tree of 60,000 small files (1.22 MB of text): level 7
// makes 183.3 KB in 0.02 s of CPU; 9 181.7 KB in 0.06 s; 12 174.4 KB in 0.26 s, a tenth of the
// whole build's CPU time for 0.1% of its payload; the fastest level 1 of a build at fcFastest
// would leave it half as large again.
std::vector<uint8_t> CompressTree(const uint8_t* data, size_t length);

// The zlib header for a stream joined from pieces compressed at a level.
std::array<uint8_t, 2> ZlibHeader(TFileCompressionLevel level);

class TCompressionPipeline {
 public:
  // Starts workers over paths, whose sizes (as listed; -1 for a path that is no file to read,
  // JudgedAtItsTurn for one to look at again when it is reached) give the pieces. Paths must
  // outlive the pipeline unchanged, and so must inlineSources, the files whose bodies are given
  // rather than read (their listed size is their content's). Workers stop taking pieces once
  // *cancel is set. With digests, every file's SHA-256 is made too (TPiece::Digest).
  TCompressionPipeline(const std::vector<std::string>& paths, std::vector<int64_t> sizes,
                       TFileCompressionLevel level, const std::atomic<bool>& cancel, unsigned workers = 0,
                       const TInlineSources* inlineSources = nullptr, bool digests = false);
  ~TCompressionPipeline();  // stops the workers; pieces not taken are released
  TCompressionPipeline(const TCompressionPipeline&) = delete;
  TCompressionPipeline& operator=(const TCompressionPipeline&) = delete;

  // Pieces a file of this size is cut into.
  static size_t PieceCount(int64_t size);

  // Whether the file waits to be judged at its turn; then the caller, before it takes the file's
  // first piece, looks at the path and gives its size (-1: no file to read) to Resolve.
  bool WaitsForItsTurn(size_t file);
  void Resolve(size_t file, int64_t size);
  static constexpr int64_t JudgedAtItsTurn = -2;

  // Waits for the next piece in list order (file 0's pieces, then file 1's...), calling
  // whileWaiting about every WaitSlice milliseconds until it is there. Returns null when the
  // cancel flag is set.
  std::unique_ptr<TPiece> Take(const std::function<void()>& whileWaiting);
  // Gives back the budget a taken piece held, and its buffers for later pieces.
  void Release(std::unique_ptr<TPiece> piece);

  static constexpr int64_t PieceSize = 2ll << 20;
  // Bytes of source files that may be held in memory at once (compressed forms included).
  static constexpr int64_t MemoryBudget = 32ll << 20;
  static constexpr int WaitSlice = 25;
  // The most bytes held for a file that gives more than its size says.
  static constexpr int64_t UnreportedSizeLimit = MemoryBudget;

 private:
  // The SHA-256 of a file of several pieces, passed from piece to piece in their order.
  struct TDigestChain;
  struct TJob {
    size_t File;
    size_t Index;
    size_t Count;
    int64_t Size;  // the file's size as listed or resolved
    std::shared_ptr<TDigestChain> Chain;  // with digests, for a file of several pieces
  };
  class TDigestTurn;
  void Work();
  struct TCompressors;  // one worker's compressors
  std::unique_ptr<TPiece> Prepare(const TJob& job, const TCompressors& compressors, TDigestTurn& turn);
  void ReadPiece(TFileStream& source, const TJob& job, int64_t length, TByteBuffer& content, TPiece& piece);
  // Buffers of pieces given back are used again for later ones: fresh memory costs the system a
  // page fault for every 4 KiB, which for pieces of 2 MiB is a good part of their reading time.
  TByteBuffer TakeBuffer(size_t size);
  void Recycle(TByteBuffer& buffer);

  const std::vector<std::string>& FPaths;
  std::vector<int64_t> FSizes;  // guarded by FLock once the workers run
  const TInlineSources* FInline;
  bool FDigests;
  TFileCompressionLevel FLevel;
  const std::atomic<bool>& FCancel;

  std::mutex FLock;
  std::condition_variable FReady;  // the caller's next piece is done
  std::condition_variable FRoom;   // budget came back, or the pipeline stops
  // Pieces claimed and not yet taken, in claim order; null while being prepared.
  std::deque<std::unique_ptr<TPiece>> FDone;
  std::deque<bool> FFinished;
  uint64_t FTaken = 0;  // pieces taken so far: the claim number of FDone's front
  size_t FNextFile = 0, FNextPiece = 0;  // the next piece to claim
  std::shared_ptr<TDigestChain> FChain;  // the digest of the file being claimed
  int64_t FInUse = 0;
  std::vector<TByteBuffer> FSpare;  // buffers kept for reuse, empty
  int64_t FSpareBytes = 0;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace mirvo
