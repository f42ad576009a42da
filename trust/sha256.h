// SHA-256 (FIPS 180-4), streaming: the digest that the tree records of every file and that the
// readers check besides the CRC-32, which finds damage but which anyone can forge. Blocks go
// through the processor's SHA extensions where it has them (x86: SHA, SSE4.1 and SSSE3, asked of
// the processor once, at the first block), else through portable code; both give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mirvo {

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
 public:
  TSha256() { Reset(); }
  // Starts a new digest.
  void Reset();
  void Update(const void* data, size_t length);
  // The digest of everything given since the last Reset; the object starts a new one afterwards.
  TSha256Digest Finish();

 private:
  uint32_t FState[8];
  uint8_t FBuffer[64];
  size_t FBuffered = 0;
  uint64_t FLength = 0;  // bytes given in all
};

// The digest of length bytes at data, in one call.
TSha256Digest Sha256(const void* data, size_t length);

// The digest as 64 lower-case hex digits, as sha256sum prints it.
std::string DigestText(const TSha256Digest& digest);
// Reads exactly 64 lower-case hex digits; false, digest unchanged, for anything else.
bool ParseDigest(const std::string& text, TSha256Digest& digest);

// Which code processes the blocks.
enum class TSha256Engine { Portable, ShaExtensions };
// The code in use now: the SHA extensions where the processor has them, unless
// UsePortableSha256(true).
TSha256Engine Sha256Engine();
// Makes every digest from now on use the portable code (true) or the best this processor has
// (false), so that tests cover both on a machine with the extensions. Not to be called while
// another thread computes a digest.
void UsePortableSha256(bool portable);

}  // namespace mirvo
