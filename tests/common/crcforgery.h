// CRC-32 forgery, for the tests that show what the CRC-32 cannot: any content can be given any
// CRC-32 by its last four bytes. With the same length and CRC-32 as the content it replaces, the
// CRC-32 of everything around it (the archive's own) stays the same too.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>

#include "common/testutil.h"

namespace mirvo::testing {

// Rewrites the last four bytes of bytes (at least four long) so that its CRC-32 (zlib's) is crc.
inline void ForgeCrc32Tail(TBytes& bytes, uint32_t crc) {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  const size_t head = bytes.size() - 4;
  // The register after the head, and the one wanted after all of it (zlib inverts both ends).
  const uint32_t before = ~static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(head)));
  uint32_t wanted = ~crc;
  // Four steps back over zero bytes: each step's table entry is the one whose top byte the
  // register shows (the top bytes of the table are all different).
  for (int step = 0; step < 4; ++step) {
    uint32_t index = 0;
    while ((table[index] >> 24) != (wanted >> 24)) ++index;
    wanted = ((wanted ^ table[index]) << 8) | index;
  }
  // Four bytes from a register give what four zero bytes give from the register xor the bytes.
  const uint32_t tail = wanted ^ before;
  for (size_t i = 0; i < 4; ++i) bytes[head + i] = static_cast<uint8_t>(tail >> (8 * i));
}

}  // namespace mirvo::testing
