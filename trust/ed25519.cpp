#include "trust/ed25519.h"

#include <cstring>

namespace mirvo {

namespace {

uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The first 64 bits of the fractional parts of the square roots of the first eight primes: the
// start of SHA-512, and of BLAKE2b.
constexpr std::array<uint64_t, 8> Sha512Start = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// The first 64 bits of the fractional parts of the cube roots of the first eighty primes.
constexpr uint64_t Sha512Rounds[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

}  // namespace

TSha512::TSha512() : FState(Sha512Start) {}

void TSha512::Block(const uint8_t* block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE64(block + 8 * i);
  for (int i = 16; i < 80; ++i) {
    const uint64_t s0 = Rotr(w[i - 15], 1) ^ Rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    const uint64_t s1 = Rotr(w[i - 2], 19) ^ Rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint64_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
  for (int i = 0; i < 80; ++i) {
    const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + Sha512Rounds[i] + w[i];
    const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  FState[0] += a, FState[1] += b, FState[2] += c, FState[3] += d;
  FState[4] += e, FState[5] += f, FState[6] += g, FState[7] += h;
}

void TSha512::Update(const void* data, size_t length) {
  auto bytes = static_cast<const uint8_t*>(data);
  FLength += length;
  while (length > 0) {
    const size_t take = std::min(length, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, bytes, take);
    FBuffered += take, bytes += take, length -= take;
    if (FBuffered == FBuffer.size()) Block(FBuffer.data()), FBuffered = 0;
  }
}

TDigest512 TSha512::Finish() {
  const uint64_t bits = FLength * 8;
  const uint8_t one = 0x80;
  Update(&one, 1);
  const uint8_t zero = 0;
  while (FBuffered != 112) Update(&zero, 1);
  uint8_t length[16] = {};
  for (int i = 0; i < 8; ++i) length[15 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(length, sizeof length);
  TDigest512 digest;
  for (int i = 0; i < 64; ++i) digest[i] = static_cast<uint8_t>(FState[i / 8] >> (56 - 8 * (i % 8)));
  return digest;
}

namespace {

// The order in which each of BLAKE2b's twelve rounds takes the sixteen words of a block.
constexpr uint8_t Blake2bOrder[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

}  // namespace

TBlake2b::TBlake2b(size_t digestSize) : FState(Sha512Start), FDigestSize(digestSize) {
  // The parameter block of a plain hash: digest length, no key, fan-out and depth 1.
  FState[0] ^= 0x01010000ull ^ static_cast<uint64_t>(digestSize);
}

void TBlake2b::Compress(const uint8_t* block, bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLE64(block + 8 * i);
  for (int i = 0; i < 8; ++i) v[i] = FState[i], v[i + 8] = Sha512Start[i];
  v[12] ^= FCounter;  // the counter's high word stays zero: messages stay below 2^64 bytes
  if (last) v[14] = ~v[14];
  auto mix = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x, v[d] = Rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d], v[b] = Rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y, v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d], v[b] = Rotr(v[b] ^ v[c], 63);
  };
  for (int round = 0; round < 12; ++round) {
    const uint8_t* s = Blake2bOrder[round % 10];
    mix(0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) FState[i] ^= v[i] ^ v[i + 8];
}

void TBlake2b::Update(const void* data, size_t length) {
  auto bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // A full buffer is compressed only once more bytes follow: the last block is marked as such.
    if (FBuffered == FBuffer.size()) {
      FCounter += FBuffer.size();
      Compress(FBuffer.data(), false);
      FBuffered = 0;
    }
    const size_t take = std::min(length, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, bytes, take);
    FBuffered += take, bytes += take, length -= take;
  }
}

TDigest512 TBlake2b::Finish() {
  FCounter += FBuffered;
  std::memset(FBuffer.data() + FBuffered, 0, FBuffer.size() - FBuffered);
  Compress(FBuffer.data(), true);
  TDigest512 digest{};
  for (size_t i = 0; i < FDigestSize && i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(FState[i / 8] >> (8 * (i % 8)));
  return digest;
}

namespace {

// Numbers modulo p = 2^255 - 19 in sixteen limbs of 16 bits, each held in 64 bits with room for
// the sums and products of the formulas below before Carry brings them back.
using TField = std::array<int64_t, 16>;

TField FieldOf(int64_t small) {
  TField f{};
  f[0] = small;
  return f;
}

void Carry(TField& f) {
  for (int i = 0; i < 16; ++i) {
    const int64_t carry = f[i] >> 16;  // arithmetic: a negative limb borrows
    f[i] -= carry * 65536;
    if (i < 15) f[i + 1] += carry;
    else f[0] += 38 * carry;  // 2^256 = 38 (mod p)
  }
}

TField Add(const TField& a, const TField& b) {
  TField r;
  for (int i = 0; i < 16; ++i) r[i] = a[i] + b[i];
  return r;
}
TField Sub(const TField& a, const TField& b) {
  TField r;
  for (int i = 0; i < 16; ++i) r[i] = a[i] - b[i];
  return r;
}
TField Mul(const TField& a, const TField& b) {
  int64_t t[31] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  TField r;
  for (int i = 0; i < 16; ++i) r[i] = t[i];
  Carry(r);
  Carry(r);
  return r;
}
TField Square(const TField& a) { return Mul(a, a); }

// a^e for an exponent given by its bits from the top, as a square-and-multiply chain.
TField Power(const TField& a, int topBit, bool (*bit)(int)) {
  TField r = FieldOf(1);
  for (int i = topBit; i >= 0; --i) {
    r = Square(r);
    if (bit(i)) r = Mul(r, a);
  }
  return r;
}
// p - 2 = 2^255 - 21: every bit of 0..254 but bits 2 and 4.
TField Invert(const TField& a) {
  return Power(a, 254, [](int i) { return i != 2 && i != 4; });
}
// (p - 5) / 8 = 2^252 - 3: every bit of 0..251 but bit 1.
TField PowerP58(const TField& a) {
  return Power(a, 251, [](int i) { return i != 1; });
}

// The canonical 32 bytes (little-endian, below p).
std::array<uint8_t, 32> Pack(const TField& a) {
  TField t = a;
  Carry(t);
  Carry(t);
  Carry(t);
  // Now 0 <= t < 2^256 with every limb in 16 bits; subtract p at most twice.
  for (int pass = 0; pass < 2; ++pass) {
    TField m;
    m[0] = t[0] - 0xffed;
    for (int i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    m[14] &= 0xffff;
    const bool borrowed = (m[15] >> 16) & 1;
    if (!borrowed) t = m;
  }
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((t[i] >> 8) & 0xff);
  }
  return out;
}

// The low 255 bits of 32 little-endian bytes.
TField Unpack(const uint8_t* bytes) {
  TField f;
  for (int i = 0; i < 16; ++i) f[i] = bytes[2 * i] | (static_cast<int64_t>(bytes[2 * i + 1]) << 8);
  f[15] &= 0x7fff;
  return f;
}

bool Equal(const TField& a, const TField& b) { return Pack(a) == Pack(b); }
bool IsOdd(const TField& a) { return Pack(a)[0] & 1; }

// A point of the curve -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates: x = X/Z, y = Y/Z,
// x y = T/Z.
struct TPoint {
  TField X, Y, Z, T;
};

struct TCurve {
  TField D, D2, SqrtMinusOne;
  TCurve() {
    // d = -121665 / 121666; sqrt(-1) = 2^((p - 1) / 4).
    D = Mul(Sub(FieldOf(0), FieldOf(121665)), Invert(FieldOf(121666)));
    D2 = Add(D, D);
    Carry(D2);
    // (p - 1) / 4 = 2^253 - 5: every bit of 0..252 but bit 2.
    SqrtMinusOne = Power(FieldOf(2), 252, [](int i) { return i != 2; });
  }
};

const TCurve& Curve() {
  static const TCurve curve;
  return curve;
}

TPoint Identity() { return {FieldOf(0), FieldOf(1), FieldOf(1), FieldOf(0)}; }

// The unified addition for a = -1; doubles as well.
TPoint AddPoints(const TPoint& p, const TPoint& q) {
  const TField a = Mul(Sub(p.Y, p.X), Sub(q.Y, q.X));
  const TField b = Mul(Add(p.Y, p.X), Add(q.Y, q.X));
  const TField c = Mul(Mul(p.T, q.T), Curve().D2);
  const TField z = Mul(p.Z, q.Z);
  const TField d = Add(z, z);
  const TField e = Sub(b, a), f = Sub(d, c), g = Add(d, c), h = Add(b, a);
  return {Mul(e, f), Mul(h, g), Mul(g, f), Mul(e, h)};
}

// [scalar]point, scalar 32 little-endian bytes.
TPoint Multiply(const TPoint& point, const uint8_t* scalar) {
  TPoint r = Identity();
  for (int i = 255; i >= 0; --i) {
    r = AddPoints(r, r);
    if ((scalar[i / 8] >> (i % 8)) & 1) r = AddPoints(r, point);
  }
  return r;
}

std::array<uint8_t, 32> Encode(const TPoint& p) {
  const TField inverse = Invert(p.Z);
  auto bytes = Pack(Mul(p.Y, inverse));
  bytes[31] ^= static_cast<uint8_t>(IsOdd(Mul(p.X, inverse)) << 7);
  return bytes;
}

// The point that 32 bytes encode; false when they encode none, or y is not below p.
bool Decode(const uint8_t* bytes, TPoint& point) {
  const TField y = Unpack(bytes);
  std::array<uint8_t, 32> low;
  std::memcpy(low.data(), bytes, 32);
  low[31] &= 0x7f;
  if (Pack(y) != low) return false;
  const bool negative = bytes[31] >> 7;
  const TField one = FieldOf(1);
  const TField y2 = Square(y);
  const TField u = Sub(y2, one), v = Add(Mul(Curve().D, y2), one);
  // x = u v^3 (u v^7)^((p - 5) / 8), then checked: v x^2 must be u or -u.
  const TField v3 = Mul(Square(v), v);
  TField x = Mul(Mul(u, v3), PowerP58(Mul(u, Mul(Square(v3), v))));
  const TField vx2 = Mul(v, Square(x));
  if (!Equal(vx2, u)) {
    if (!Equal(vx2, Sub(FieldOf(0), u))) return false;
    x = Mul(x, Curve().SqrtMinusOne);
  }
  const bool xIsZero = Pack(x) == std::array<uint8_t, 32>{};
  if (xIsZero && negative) return false;
  if (IsOdd(x) != negative) x = Sub(FieldOf(0), x);
  point = {x, y, one, Mul(x, y)};
  return true;
}

// True for a point whose order divides 8: [8]P is the identity (x = 0, y = 1).
bool HasSmallOrder(const TPoint& p) {
  TPoint q = p;
  for (int i = 0; i < 3; ++i) q = AddPoints(q, q);
  const TField inverse = Invert(q.Z);
  return Pack(Mul(q.X, inverse)) == std::array<uint8_t, 32>{} && Equal(Mul(q.Y, inverse), FieldOf(1));
}

// The group order L = 2^252 + 27742317777372353535851937790883648493 in four 64-bit words,
// least significant first.
constexpr uint64_t Order[4] = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0, 0x1000000000000000ull};

bool BelowOrder(const uint64_t w[4]) {
  for (int i = 3; i >= 0; --i)
    if (w[i] != Order[i]) return w[i] < Order[i];
  return false;
}

// 64 little-endian bytes modulo L, as 32 little-endian bytes: bit by bit from the top, doubling
// and subtracting L whenever the remainder reaches it (r < L < 2^253 keeps 2r + 1 in 256 bits).
std::array<uint8_t, 32> ReduceModOrder(const uint8_t* bytes) {
  uint64_t r[4] = {};
  for (int bit = 511; bit >= 0; --bit) {
    for (int i = 3; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
    r[0] = (r[0] << 1) | ((bytes[bit / 8] >> (bit % 8)) & 1);
    if (!BelowOrder(r)) {
      uint64_t borrow = 0;
      for (int i = 0; i < 4; ++i) {
        const uint64_t subtrahend = Order[i] + borrow;
        const uint64_t next = (subtrahend < borrow) || (r[i] < subtrahend) ? 1 : 0;
        r[i] -= subtrahend;
        borrow = next;
      }
    }
  }
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(r[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

bool Ed25519Verify(const TEd25519Signature& signature, const void* message, size_t length,
                   const TEd25519PublicKey& key) {
  uint64_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = LoadLE64(signature.data() + 32 + 8 * i);
  if (!BelowOrder(s)) return false;
  TPoint a, r;
  if (!Decode(key.data(), a) || HasSmallOrder(a)) return false;
  if (!Decode(signature.data(), r) || HasSmallOrder(r)) return false;

  TSha512 hash;
  hash.Update(signature.data(), 32);
  hash.Update(key.data(), key.size());
  hash.Update(message, length);
  const TDigest512 digest = hash.Finish();
  const auto k = ReduceModOrder(digest.data());

  // The base point: y = 4/5, x even.
  std::array<uint8_t, 32> baseEncoding;
  baseEncoding.fill(0x66);
  baseEncoding[0] = 0x58;
  TPoint base;
  Decode(baseEncoding.data(), base);
  // [S]B - [k]A must be R.
  TPoint minusA = a;
  minusA.X = Sub(FieldOf(0), a.X);
  minusA.T = Sub(FieldOf(0), a.T);
  const TPoint check = AddPoints(Multiply(base, signature.data() + 32), Multiply(minusA, k.data()));
  const auto encoded = Encode(check);
  return std::memcmp(encoded.data(), signature.data(), 32) == 0;
}

}  // namespace mirvo
