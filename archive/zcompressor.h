// TZCompressor: one zlib stream written to a destination stream. Output leaves in blocks of
// 65,536 bytes; after each full block the progress callback receives the input consumed so far.
// Input is fed to zlib in pieces of at most 61,440 bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/stream.h"

namespace mirvo {

class TZCompressor {
 public:
  using TProgress = std::function<void(int64_t inputConsumed)>;

  // zlibLevel: 0..9 or -1 (zlib's default). Throws when zlib cannot be initialised.
  TZCompressor(TStream& destination, int zlibLevel, TProgress progress = {});
  ~TZCompressor();
  TZCompressor(const TZCompressor&) = delete;
  TZCompressor& operator=(const TZCompressor&) = delete;

  void Write(const void* data, int64_t length);
  // Ends the stream and writes what is left; raises no progress.
  void Finish();
  int64_t InputConsumed() const { return static_cast<int64_t>(FStream.total_in); }

  static constexpr int64_t OutputBlock = 65536;

 private:
  void Flush(bool reportProgress);

  TStream& FDestination;
  TProgress FProgress;
  z_stream FStream{};
  std::vector<uint8_t> FBuffer;
  bool FInitialised = false;
};

}  // namespace mirvo
