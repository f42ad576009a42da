// TInflater: owns a zlib inflate stream (standard settings, 15-bit window) for its lifetime.
#pragma once

#include <zlib.h>

#include "platform/exception.h"

namespace mirvo {

class TInflater {
 public:
  TInflater() {
    if (inflateInit(&FStream) != Z_OK) throw Exception("zlib initialisation failed", TErrorKind::General);
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  z_stream& Stream() { return FStream; }

 private:
  z_stream FStream{};
};

}  // namespace mirvo
