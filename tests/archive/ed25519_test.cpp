// The signature checks (SHA-512, BLAKE2b, Ed25519) against libsodium on the same inputs: digests
// of every length around the block edges, fed whole and in pieces, and signatures that libsodium
// makes, valid and with each part tampered with.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "trust/ed25519.h"

namespace mirvo {
namespace {

using testing::TBytes;

// Lowercase digits, high nibble first, so a failing comparison prints readable digests.
std::string Hex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

class SignatureCheck : public ::testing::Test {
 protected:
  // libsodium must be initialised before any of its calls; a negative result means it cannot be
  // used.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  // Lengths around the 128-byte blocks of both hashes and a few larger ones.
  static std::vector<size_t> Lengths() { return {0, 1, 3, 55, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256, 257, 1000, 70000}; }
};

TEST_F(SignatureCheck, Sha512AgreesWithLibsodiumWholeAndInPieces) {
  for (size_t length : Lengths()) {
    SCOPED_TRACE(length);
    const TBytes data = testing::RandomBytes(length, static_cast<uint32_t>(length + 1));
    uint8_t expected[64];
    crypto_hash_sha512(expected, data.data(), data.size());
    TSha512 whole;
    whole.Update(data.data(), data.size());
    EXPECT_EQ(Hex(whole.Finish().data(), 64), Hex(expected, 64));
    TSha512 pieces;
    // Piece sizes 1, 3, 7, 15 and so on, each clipped to what remains, so the piece edges land at
    // varying offsets inside and across blocks.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 2 + 1)
      pieces.Update(data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(Hex(pieces.Finish().data(), 64), Hex(expected, 64));
  }
  TSha512 abc;
  abc.Update("abc", 3);
  // A fixed expected digest that does not depend on libsodium.
  EXPECT_EQ(Hex(abc.Finish().data(), 64),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST_F(SignatureCheck, Blake2bAgreesWithLibsodiumForEachDigestSize) {
  for (size_t digestSize : {32u, 64u}) {
    for (size_t length : Lengths()) {
      SCOPED_TRACE(std::to_string(digestSize) + " " + std::to_string(length));
      const TBytes data = testing::RandomBytes(length, static_cast<uint32_t>(length + 7));
      uint8_t expected[64];
      // An unkeyed BLAKE2b (null key, length 0) with the requested output size.
      crypto_generichash(expected, digestSize, data.data(), data.size(), nullptr, 0);
      TBlake2b whole(digestSize);
      whole.Update(data.data(), data.size());
      EXPECT_EQ(Hex(whole.Finish().data(), digestSize), Hex(expected, digestSize));
      TBlake2b pieces(digestSize);
      // Piece sizes grow as 1, 4, 13, 40 and so on, a different split from the SHA-512 test.
      for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
        pieces.Update(data.data() + at, std::min(step, data.size() - at));
      EXPECT_EQ(Hex(pieces.Finish().data(), digestSize), Hex(expected, digestSize));
    }
  }
}

TEST_F(SignatureCheck, AcceptsLibsodiumSignaturesAndRefusesEveryTampering) {
  for (size_t length : {0u, 1u, 64u, 1000u}) {
    SCOPED_TRACE(length);
    TEd25519PublicKey key;
    uint8_t secret[crypto_sign_SECRETKEYBYTES];
    // A fresh key pair for each length, written straight into the public key under test.
    crypto_sign_keypair(key.data(), secret);
    const TBytes message = testing::RandomBytes(length, static_cast<uint32_t>(length + 3));
    TEd25519Signature signature;
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret);
    ASSERT_TRUE(Ed25519Verify(signature, message.data(), message.size(), key));

    // One bit changed in R, in S, in the key, in the message: refused, as libsodium refuses it.
    for (size_t bit : {0u, 7u, 100u, 255u, 256u, 300u, 503u, 511u}) {
      SCOPED_TRACE(bit);
      TEd25519Signature changed = signature;
      // Bits 0 to 255 fall in R, the first 32 bytes, and 256 to 511 in S.
      changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(Ed25519Verify(changed, message.data(), message.size(), key));
      // libsodium is checked too, so both verifiers agree on every tampered signature.
      EXPECT_NE(crypto_sign_verify_detached(changed.data(), message.data(), message.size(), key.data()), 0);
      if (bit < 256) {
        TEd25519PublicKey otherKey = key;
        otherKey[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_FALSE(Ed25519Verify(signature, message.data(), message.size(), otherKey));
      }
    }
    // An empty message has no byte to flip.
    if (length > 0) {
      TBytes changed = message;
      changed[length / 2] ^= 1;
      EXPECT_FALSE(Ed25519Verify(signature, changed.data(), changed.size(), key));
    }
    // S + L names the same point but is not below the order.
    TEd25519Signature malleable = signature;
    const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds the order to S as little-endian bytes, carrying from each byte into the next.
    for (int i = 0, carry = 0; i < 32; ++i) {
      const int sum = malleable[32 + i] + order[i] + carry;
      malleable[32 + i] = static_cast<uint8_t>(sum), carry = sum >> 8;
    }
    EXPECT_FALSE(Ed25519Verify(malleable, message.data(), message.size(), key));
  }
}

// The first test vector of RFC 8032 (an empty message), and keys that are no point or of small
// order (the identity's encoding).
TEST_F(SignatureCheck, KnownVectorAndKeysThatAreNoKeys) {
  auto bytes = [](const std::string& hex) {
    std::vector<uint8_t> out;
    // Turns each pair of hex digits into one byte.
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  TEd25519PublicKey key;
  TEd25519Signature signature;
  const auto k = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto s = bytes("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  std::copy(k.begin(), k.end(), key.begin());
  std::copy(s.begin(), s.end(), signature.begin());
  EXPECT_TRUE(Ed25519Verify(signature, "", 0, key));

  TEd25519PublicKey identity{};
  // The identity's encoding: byte 0 is 1 and every other byte is zero.
  identity[0] = 1;
  EXPECT_FALSE(Ed25519Verify(signature, "", 0, identity));
  TEd25519PublicKey notBelowP;
  notBelowP.fill(0xff);
  // Every bit is set except the top one.
  notBelowP[31] = 0x7f;
  EXPECT_FALSE(Ed25519Verify(signature, "", 0, notBelowP));
}

}  // namespace
}  // namespace mirvo
