// SHA-256; see sha256.h. The block functions take the eight words of the state and whole blocks of
// 64 bytes; the class buffers what is left of a block between calls.
#include "trust/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Only GCC and Clang on x86 compile the SHA-extension path; elsewhere BestBlockFunction returns
// the portable one.
#define MIRVO_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace mirvo {

namespace {

// Aligned to 16 because FourRounds loads four constants at a time with an aligned load, always
// starting a multiple of four entries in.
alignas(16) constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using TBlockFunction = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);

// Every call in this file passes n between 2 and 25, so neither shift reaches 32.
inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t ReadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// Expands each 64-byte block into 64 message words, runs 64 rounds on copies of the state, then
// adds the result back into state; blocks may be zero.
void PortableBlocks(uint32_t* state, const uint8_t* data, size_t blocks) {
  uint32_t w[64];
  for (; blocks > 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                          RoundConstants[i] + w[i];
      const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef MIRVO_SHA_X86

// The target attribute lets only these functions use the SHA, SSE4.1 and SSSE3 instructions;
// ShaExtensionBlocks is chosen only after ProcessorHasShaExtensions says yes.
#define MIRVO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
// The helpers stay in registers only when inlined, whatever the optimisation (the stub's is for size).
#define MIRVO_SHA_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// Four rounds: message words w (with their round constants added here) into the state, held as the
// instructions want it, ABEF in abef and CDGH in cdgh.
MIRVO_SHA_INLINE void FourRounds(__m128i& abef, __m128i& cdgh, __m128i w, int round) {
  __m128i words = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(RoundConstants + round)));
  // Each sha256rnds2 does two rounds with the low two words and returns the new ABEF, the old ABEF
  // becoming the new CDGH; writing the first result into cdgh and the second into abef leaves both
  // in place after four rounds. The shuffle brings the upper two words down for the second call.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
  words = _mm_shuffle_epi32(words, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
}

// The next four message words into oldest, from the sixteen before them: oldest holds words i-16
// to i-13, then the three younger groups, youngest last.
MIRVO_SHA_INLINE void NextWords(__m128i& oldest, __m128i older, __m128i younger, __m128i youngest) {
  // msg1 adds σ0 of words i-15 to i-12 to words i-16 to i-13, alignr takes words i-7 to i-4 from
  // younger and youngest, and msg2 adds σ1 of the two words before each new word, using the new
  // words themselves as they appear.
  const __m128i mixed = _mm_add_epi32(_mm_sha256msg1_epu32(oldest, older), _mm_alignr_epi8(youngest, younger, 4));
  oldest = _mm_sha256msg2_epu32(mixed, youngest);
}

// The state is converted from the a-to-h array into ABEF and CDGH once per call and back at the
// end, so this function and PortableBlocks share the state layout and either can continue a hash
// the other began.
MIRVO_SHA_TARGET void ShaExtensionBlocks(uint32_t* state, const uint8_t* data, size_t blocks) {
  // Each message word's bytes reversed: the message is big-endian.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    const auto* words = reinterpret_cast<const __m128i*>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(words), byteOrder);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteOrder);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteOrder);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteOrder);
    FourRounds(abef, cdgh, w0, 0);
    FourRounds(abef, cdgh, w1, 4);
    FourRounds(abef, cdgh, w2, 8);
    FourRounds(abef, cdgh, w3, 12);
    // Rounds 16 to 63: each group of four new words replaces the oldest, so w0 to w3 take turns as
    // oldest.
    for (int round = 16; round < 64; round += 16) {
      NextWords(w0, w1, w2, w3);
      FourRounds(abef, cdgh, w0, round);
      NextWords(w1, w2, w3, w0);
      FourRounds(abef, cdgh, w1, round + 4);
      NextWords(w2, w3, w0, w1);
      FourRounds(abef, cdgh, w2, round + 8);
      NextWords(w3, w0, w1, w2);
      FourRounds(abef, cdgh, w3, round + 12);
    }
    // Adds the block's starting state back, as the portable loop does with state[i] +=.
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef MIRVO_SHA_INLINE
#undef MIRVO_SHA_TARGET

// Leaf 1's ECX bits 9 and 19 are SSSE3 and SSE4.1, leaf 7's EBX bit 29 the SHA extensions; all
// three are needed by the target attribute above.
bool ProcessorHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The processor is asked once; threads that ask at the same time find the same answer.
std::atomic<TBlockFunction> GBest{nullptr};

TBlockFunction BestBlockFunction() {
  TBlockFunction best = GBest.load(std::memory_order_relaxed);
  if (!best) {
    best = ProcessorHasShaExtensions() ? ShaExtensionBlocks : PortableBlocks;
    GBest.store(best, std::memory_order_relaxed);
  }
  return best;
}

#else

TBlockFunction BestBlockFunction() { return PortableBlocks; }

#endif

// Set by UsePortableSha256; when true, BlockFunction skips the processor check and returns
// PortableBlocks.
std::atomic<bool> GPortableOnly{false};

TBlockFunction BlockFunction() {
  return GPortableOnly.load(std::memory_order_relaxed) ? PortableBlocks : BestBlockFunction();
}

}  // namespace

void TSha256::Reset() {
  std::memcpy(FState, InitialState, sizeof FState);
  FBuffered = 0;
  FLength = 0;
}

// The block function is looked up on every call. Bytes first top up a partly filled buffer, which
// is hashed once it holds a whole block; whole blocks then go straight from data, and any
// remainder is buffered. FLength counts every byte passed in.
void TSha256::Update(const void* data, size_t length) {
  if (length == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  FLength += length;
  const TBlockFunction blocks = BlockFunction();
  if (FBuffered > 0) {
    const size_t take = std::min(length, sizeof FBuffer - FBuffered);
    std::memcpy(FBuffer + FBuffered, bytes, take);
    FBuffered += take;
    bytes += take;
    length -= take;
    if (FBuffered < sizeof FBuffer) return;
    blocks(FState, FBuffer, 1);
    FBuffered = 0;
  }
  if (length >= 64) {
    blocks(FState, bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
  }
  if (length > 0) {
    std::memcpy(FBuffer, bytes, length);
    FBuffered = length;
  }
}

TSha256Digest TSha256::Finish() {
  // The padding: a one bit, zeros up to 8 bytes before a block's end, then the length in bits,
  // big-endian.
  const uint64_t bits = FLength * 8;
  uint8_t tail[128] = {0x80};
  // Pads to a block boundary: with 10 bytes buffered the padding is 46, so 0x80, 45 zeros and 8
  // length bytes make 54 and fill the block; with 60 buffered the length no longer fits, so 120 -
  // 60 = 60 plus 8 fills two blocks.
  const size_t padding = (FBuffered < 56 ? 56 : 120) - FBuffered;
  for (int i = 0; i < 8; ++i) tail[padding + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(tail, padding + 8);
  TSha256Digest digest;
  for (size_t i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(FState[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(FState[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(FState[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(FState[i]);
  }
  // Leaves the object ready for a new message.
  Reset();
  return digest;
}

TSha256Digest Sha256(const void* data, size_t length) {
  TSha256 hash;
  hash.Update(data, length);
  return hash.Finish();
}

std::string DigestText(const TSha256Digest& digest) {
  static const char hex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 15];
  }
  return text;
}

// Accepts only 64 lowercase hex digits, as DigestText writes them; digest is changed only on
// success.
bool ParseDigest(const std::string& text, TSha256Digest& digest) {
  if (text.size() != 64) return false;
  TSha256Digest parsed;
  for (size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) return false;
    if (i % 2 == 0) parsed[i / 2] = static_cast<uint8_t>(value << 4);
    else parsed[i / 2] = static_cast<uint8_t>(parsed[i / 2] | value);
  }
  digest = parsed;
  return true;
}

// Reports what BlockFunction picks now, which depends on UsePortableSha256 and, the first time,
// asks the processor.
TSha256Engine Sha256Engine() {
  return BlockFunction() == PortableBlocks ? TSha256Engine::Portable : TSha256Engine::ShaExtensions;
}

// Takes effect at the next Update; since both block functions keep the same state layout,
// switching in the middle of a hash does not change its digest.
void UsePortableSha256(bool portable) { GPortableOnly.store(portable, std::memory_order_relaxed); }

}  // namespace mirvo
