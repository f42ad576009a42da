// Checking Ed25519 signatures (RFC 8032), with the two hashes that need: SHA-512, which Ed25519
// uses inside, and BLAKE2b-512 (RFC 7693), which a prehashed signature signs in place of its
// message. Only checking is here, and none of it handles a secret, so the code is written for size
// and clarity rather than constant time: it goes into every installer, which checks one signature.
// Making keys and signatures is the command line's (libsodium).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirvo {

using TEd25519PublicKey = std::array<uint8_t, 32>;
using TEd25519Signature = std::array<uint8_t, 64>;
using TDigest512 = std::array<uint8_t, 64>;

// SHA-512, fed in any pieces.
class TSha512 {
 public:
  TSha512();
  void Update(const void* data, size_t length);
  TDigest512 Finish();

 private:
  void Block(const uint8_t* block);
  std::array<uint64_t, 8> FState;
  std::array<uint8_t, 128> FBuffer{};
  size_t FBuffered = 0;
  uint64_t FLength = 0;  // bytes fed; messages stay below 2^61 bytes
};

// BLAKE2b without a key, with a digest of 1 to 64 bytes, fed in any pieces.
class TBlake2b {
 public:
  explicit TBlake2b(size_t digestSize = 64);
  void Update(const void* data, size_t length);
  // The first digestSize bytes are the digest.
  TDigest512 Finish();

 private:
  void Compress(const uint8_t* block, bool last);
  std::array<uint64_t, 8> FState;
  std::array<uint8_t, 128> FBuffer{};
  size_t FBuffered = 0;
  uint64_t FCounter = 0;  // bytes compressed so far
  size_t FDigestSize;
};

// True when signature is a valid Ed25519 signature of message under key: the key decodes to a
// point of the curve, the signature's scalar is below the group order, and [S]B = R + [k]A with
// k = SHA-512(R, A, message). Encodings are not required to be canonical beyond that, as
// libsodium's checks and the RFC's do not differ for signatures that honest signers make.
bool Ed25519Verify(const TEd25519Signature& signature, const void* message, size_t length,
                   const TEd25519PublicKey& key);

}  // namespace mirvo
