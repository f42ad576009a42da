// Secret keys in minisign's format, key pairs and signing: the half of signature.h that only the
// programs that build installers link. Secret key bytes are wiped when their owner goes.
#pragma once

#include <sodium.h>

#include <optional>
#include <string>

#include "trust/signature.h"

namespace mirvo {

// Initialises libsodium (its random generator, and its choice of routines for this processor).
// Making a key pair calls it. Hashing, signing and checking do not: they work without it, and the
// choice it makes is not always faster (on an AVX2 machine here its BLAKE2b took 0.81 s for
// 400 MiB, the portable one 0.51 s). Throws Exception when libsodium cannot start.
void InitSodium();

// A decrypted secret key. Its bytes are wiped when it goes.
class TSecretKey {
 public:
  TSecretKey() = default;
  TSecretKey(const TSecretKey& other) = default;
  TSecretKey& operator=(const TSecretKey& other) = default;
  ~TSecretKey() { sodium_memzero(Key.data(), Key.size()); }

  // The public half, which an Ed25519 secret key of libsodium's form carries in its last 32 bytes.
  TPublicKey PublicKey() const;

  TKeyId KeyId{};
  std::array<uint8_t, SecretKeySize> Key{};
};

// A secret key file as read, before any password: its 104 key bytes possibly encrypted.
class TSecretKeyFile {
 public:
  ~TSecretKeyFile() { sodium_memzero(FKeyBytes.data(), FKeyBytes.size()); }

  // Reads and checks the file at path. Throws Exception (kind Usage, kind Missing when there is no
  // such file) naming path: not a minisign secret key, an unknown algorithm, a bad length, limits
  // of the password's derivation past what this program allows (1 GiB of memory).
  static TSecretKeyFile Read(const std::string& path);
  // The same for the text of a file, source naming it in messages.
  static TSecretKeyFile Parse(const std::string& text, const std::string& source);

  bool Encrypted() const { return FEncrypted; }
  const std::string& Source() const { return FSource; }

  // The key, decrypted with password when it is encrypted (the password is ignored otherwise).
  // Throws Exception (kind Usage) naming the file when the checksum does not hold: "wrong password
  // for the secret key FILE (checksum mismatch)" for an encrypted key, a damaged file otherwise.
  TSecretKey Decrypt(const std::string& password) const;

 private:
  std::string FSource;
  bool FEncrypted = false;
  std::array<uint8_t, 32> FSalt{};
  uint64_t FOpsLimit = 0;
  uint64_t FMemLimit = 0;
  std::array<uint8_t, KeyIdSize + SecretKeySize + 32> FKeyBytes{};  // key id, key, checksum
};

// The texts of a new key pair's two files. password: the secret key is encrypted with it; none:
// it is stored unencrypted (as `minisign -G -W` does).
struct TKeyPairTexts {
  std::string PublicKey;
  std::string SecretKey;
  TKeyId KeyId{};
  ~TKeyPairTexts() { sodium_memzero(SecretKey.data(), SecretKey.size()); }
};
TKeyPairTexts GenerateKeyPair(const std::optional<std::string>& password);

// The text of a signature file over a message whose digest is given, with key; the comments must
// be one line each.
std::string SignDigest(const TSecretKey& key, const TDigest& digest, const std::string& trustedComment,
                       const std::string& untrustedComment = "signature from minisign secret key");

// The length of the text SignDigest returns for these comments, known before the digest is.
size_t SignatureFileSize(const std::string& trustedComment, const std::string& untrustedComment);

}  // namespace mirvo
