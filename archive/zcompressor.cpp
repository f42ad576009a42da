// zlib compression into a stream; see zcompressor.h.
#include "archive/zcompressor.h"

#include <algorithm>

#include "platform/exception.h"

namespace mirvo {

// FInitialised is set only once deflateInit succeeds, so the destructor ends only a stream that
// started. The output area is the whole FBuffer.
TZCompressor::TZCompressor(TStream& destination, int zlibLevel, TProgress progress)
    : FDestination(destination), FProgress(std::move(progress)), FBuffer(OutputBlock) {
  if (deflateInit(&FStream, zlibLevel) != Z_OK) throw Exception("zlib compression could not start");
  FInitialised = true;
  FStream.next_out = FBuffer.data();
  FStream.avail_out = static_cast<uInt>(OutputBlock);
}

TZCompressor::~TZCompressor() {
  if (FInitialised) deflateEnd(&FStream);
}

// Writes the used part of the output block, then hands zlib the whole block again.
void TZCompressor::Flush(bool reportProgress) {
  int64_t used = OutputBlock - FStream.avail_out;
  FDestination.WriteBuffer(FBuffer.data(), used);
  FStream.next_out = FBuffer.data();
  FStream.avail_out = static_cast<uInt>(OutputBlock);
  if (reportProgress && FProgress) FProgress(InputConsumed());
}

// Input goes to zlib in pieces of at most MaxBufSize, because avail_in is a uInt. Each piece is
// deflated until zlib has taken all of it, and every full block is written with progress reported.
void TZCompressor::Write(const void* data, int64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    int64_t piece = std::min<int64_t>(length, MaxBufSize);
    FStream.next_in = const_cast<Bytef*>(p);
    FStream.avail_in = static_cast<uInt>(piece);
    while (FStream.avail_in > 0) {
      if (deflate(&FStream, Z_NO_FLUSH) < 0) throw Exception("zlib compression failed");
      if (FStream.avail_out == 0) Flush(true);
    }
    p += piece;
    length -= piece;
  }
}

// Z_FINISH repeats until zlib reports the stream's end, emptying each full block. The last Flush
// writes the remainder. Clearing FInitialised keeps the destructor from ending the stream twice.
void TZCompressor::Finish() {
  for (;;) {
    int rc = deflate(&FStream, Z_FINISH);
    if (rc < 0) throw Exception("zlib compression failed");
    if (rc == Z_STREAM_END) break;
    if (FStream.avail_out == 0) Flush(false);
  }
  Flush(false);
  deflateEnd(&FStream);
  FInitialised = false;
}

}  // namespace mirvo
