// Secret keys, key pairs and signing in minisign's formats, on libsodium; see secretkey.h.
#include "trust/secretkey.h"

#include <cstring>
#include <vector>

#include "platform/exception.h"
#include "trust/minisignformat.h"

namespace mirvo {

// Ties the new-key limits in minisignformat.h to libsodium's interactive constants, so the build
// fails if either side changes and the fourfold stated there stops holding.
static_assert(minisign::NewKeyOpsLimit == crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE * 4);
static_assert(minisign::NewKeyMemLimit == crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE * 4);

using namespace minisign;

namespace {

// BLAKE2b with a 32-byte output and no key, over the algorithm tag, then the key id, then the
// secret key. GenerateKeyPair stores it beside the key before any encryption, and Decrypt
// recomputes it, so wrong or damaged bytes show as a mismatch. The state has seen the secret key,
// so it is wiped.
std::array<uint8_t, ChecksumSize> SecretKeyChecksum(const TKeyId& id, const uint8_t* key) {
  std::array<uint8_t, ChecksumSize> checksum{};
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, ChecksumSize);
  crypto_generichash_blake2b_update(&state, KeyAlgorithm, sizeof KeyAlgorithm);
  crypto_generichash_blake2b_update(&state, id.data(), id.size());
  crypto_generichash_blake2b_update(&state, key, SecretKeySize);
  crypto_generichash_blake2b_final(&state, checksum.data(), checksum.size());
  sodium_memzero(&state, sizeof state);
  return checksum;
}

// The stream that encrypts a secret key's 104 bytes under password.
void DeriveKeyStream(uint8_t* stream, size_t size, const std::string& password, const uint8_t* salt, uint64_t ops,
                     uint64_t memory, const std::string& source) {
  // Scrypt's output is used as a key stream that is XORed over the key bytes, so the same call
  // encrypts in GenerateKeyPair and decrypts in Decrypt. A nonzero return becomes a General error
  // naming source.
  if (crypto_pwhash_scryptsalsa208sha256(stream, size, password.data(), password.size(), salt, ops,
                                         static_cast<size_t>(memory)) != 0)
    Fail(source, "the password's key could not be derived (out of memory?)", TErrorKind::General);
}

// Signature files are read line by line, so a comment holding CR or LF would add or shift lines;
// SignDigest refuses such comments.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace

void InitSodium() {
  if (sodium_init() < 0) throw Exception("libsodium could not be initialised", TErrorKind::General);
}

TPublicKey TSecretKey::PublicKey() const {
  TPublicKey key;
  key.KeyId = KeyId;
  std::memcpy(key.Key.data(), Key.data() + 32, PublicKeySize);
  return key;
}

// The text holds the key bytes in base64, unencrypted when the file has no password, so it is
// wiped once Parse has copied what it needs.
TSecretKeyFile TSecretKeyFile::Read(const std::string& path) {
  std::string text = ReadSmallFile(path, "secret key");
  TSecretKeyFile file = Parse(text, path);
  sodium_memzero(text.data(), text.size());
  return file;
}

// The decoded bytes are: algorithm tag at 0, KDF tag at 2, checksum tag at 4, salt at 6 (32
// bytes), ops and memory limits as little-endian 64-bit numbers at 38 and 46, then key id, secret
// key and checksum, possibly encrypted, from 54. Only "Ed", then "Sc" or two zero bytes, then "B2"
// are accepted.
TSecretKeyFile TSecretKeyFile::Parse(const std::string& text, const std::string& source) {
  std::array<uint8_t, SecretKeyFileBytes> bytes{};
  ParseKeyLines(text, source, "secret key", bytes.data(), bytes.size());
  TSecretKeyFile file;
  file.FSource = source;
  const uint8_t* at = bytes.data();
  if (std::memcmp(at, KeyAlgorithm, 2) != 0) Fail(source, "not an Ed25519 secret key", TErrorKind::Usage);
  if (std::memcmp(at + 2, ScryptKdf, 2) == 0) file.FEncrypted = true;
  else if (std::memcmp(at + 2, NoKdf, 2) != 0) Fail(source, "the secret key is encrypted in an unknown way", TErrorKind::Usage);
  if (std::memcmp(at + 4, ChecksumAlgorithm, 2) != 0) Fail(source, "the secret key has an unknown checksum", TErrorKind::Usage);
  std::memcpy(file.FSalt.data(), at + 6, SaltSize);
  file.FOpsLimit = ReadLE64(at + 6 + SaltSize);
  file.FMemLimit = ReadLE64(at + 14 + SaltSize);
  std::memcpy(file.FKeyBytes.data(), at + 22 + SaltSize, file.FKeyBytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  // Checked only for an encrypted key, since an unencrypted one never runs scrypt; this keeps a
  // key file from making Decrypt ask for more than 1 GiB or 2^32 operations.
  if (file.FEncrypted && (file.FMemLimit > MaxKdfMemory || file.FOpsLimit > MaxKdfOps))
    Fail(source, "the secret key's password derivation asks for more than 1 GiB of memory or 2^32 operations",
         TErrorKind::Usage);
  return file;
}

TSecretKey TSecretKeyFile::Decrypt(const std::string& password) const {
  std::array<uint8_t, KeyIdSize + SecretKeySize + ChecksumSize> plain = FKeyBytes;
  if (FEncrypted) {
    std::array<uint8_t, KeyIdSize + SecretKeySize + ChecksumSize> stream{};
    DeriveKeyStream(stream.data(), stream.size(), password, FSalt.data(), FOpsLimit, FMemLimit, FSource);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  TSecretKey key;
  std::memcpy(key.KeyId.data(), plain.data(), KeyIdSize);
  std::memcpy(key.Key.data(), plain.data() + KeyIdSize, SecretKeySize);
  const std::array<uint8_t, ChecksumSize> checksum = SecretKeyChecksum(key.KeyId, key.Key.data());
  const uint8_t* stored = plain.data() + KeyIdSize + SecretKeySize;
  // minisign leaves the checksum of an unencrypted key zero; one that is there must hold.
  const bool sound = sodium_memcmp(checksum.data(), stored, ChecksumSize) == 0 ||
                     (!FEncrypted && sodium_is_zero(stored, ChecksumSize));
  sodium_memzero(plain.data(), plain.size());
  // XOR with a wrong password's stream gives bytes whose checksum does not match, hence the
  // wrong-password message for an encrypted key; an unencrypted key can only be damaged.
  if (!sound) {
    if (FEncrypted) throw Exception("wrong password for the secret key " + FSource + " (checksum mismatch)", TErrorKind::Usage);
    Fail(FSource, "the secret key is damaged (checksum mismatch)", TErrorKind::Usage);
  }
  return key;
}

// The key id is random, and libsodium's Ed25519 secret key already carries the public half. The
// file bytes follow the layout Parse reads: with a password the salt is random and the limits are
// the New* constants; without one, salt and limits stay zero and the KDF tag is two zero bytes.
// The checksum is over the plain key and is encrypted with it.
TKeyPairTexts GenerateKeyPair(const std::optional<std::string>& password) {
  InitSodium();
  TSecretKey key;
  TPublicKey publicKey;
  randombytes_buf(key.KeyId.data(), key.KeyId.size());
  crypto_sign_ed25519_keypair(publicKey.Key.data(), key.Key.data());
  publicKey.KeyId = key.KeyId;

  std::array<uint8_t, SecretKeyFileBytes> bytes{};
  uint8_t* at = bytes.data();
  std::memcpy(at, KeyAlgorithm, 2);
  std::memcpy(at + 2, password ? ScryptKdf : NoKdf, 2);
  std::memcpy(at + 4, ChecksumAlgorithm, 2);
  uint8_t* keyBytes = at + 22 + SaltSize;
  std::memcpy(keyBytes, key.KeyId.data(), KeyIdSize);
  std::memcpy(keyBytes + KeyIdSize, key.Key.data(), SecretKeySize);
  const std::array<uint8_t, ChecksumSize> checksum = SecretKeyChecksum(key.KeyId, key.Key.data());
  std::memcpy(keyBytes + KeyIdSize + SecretKeySize, checksum.data(), ChecksumSize);
  if (password) {
    randombytes_buf(at + 6, SaltSize);
    WriteLE64(at + 6 + SaltSize, NewKeyOpsLimit);
    WriteLE64(at + 14 + SaltSize, NewKeyMemLimit);
    std::array<uint8_t, KeyIdSize + SecretKeySize + ChecksumSize> stream{};
    DeriveKeyStream(stream.data(), stream.size(), *password, at + 6, NewKeyOpsLimit, NewKeyMemLimit, "the new key");
    for (size_t i = 0; i < stream.size(); ++i) keyBytes[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }

  TKeyPairTexts texts;
  texts.KeyId = key.KeyId;
  std::array<uint8_t, PublicKeyFileBytes> publicBytes{};
  std::memcpy(publicBytes.data(), KeyAlgorithm, 2);
  std::memcpy(publicBytes.data() + 2, key.KeyId.data(), KeyIdSize);
  std::memcpy(publicBytes.data() + 2 + KeyIdSize, publicKey.Key.data(), PublicKeySize);
  texts.PublicKey = std::string(CommentPrefix) + "minisign public key " + KeyIdText(key.KeyId) + "\n" +
                    Base64(publicBytes.data(), publicBytes.size()) + "\n";
  texts.SecretKey = std::string(CommentPrefix) + (password ? "minisign encrypted secret key" : "minisign secret key") +
                    "\n" + Base64(bytes.data(), bytes.size()) + "\n";
  sodium_memzero(bytes.data(), bytes.size());
  return texts;
}

// The first signature covers only the digest, marked by the prehashed tag "ED"; the global
// signature covers that signature followed by the trusted comment, binding the comment to it. The
// result is four lines: untrusted comment, base64 of tag, key id and signature, trusted comment,
// base64 of the global signature.
std::string SignDigest(const TSecretKey& key, const TDigest& digest, const std::string& trustedComment,
                       const std::string& untrustedComment) {
  if (!OneLine(trustedComment) || trustedComment.size() > MaxTrustedCommentSize || !OneLine(untrustedComment) ||
      untrustedComment.size() > MaxCommentSize)
    throw Exception("a signature's comments must be one line each, and not too long", TErrorKind::Usage);
  std::array<uint8_t, SignatureFileBytes> bytes{};
  std::memcpy(bytes.data(), PrehashedAlgorithm, 2);
  std::memcpy(bytes.data() + 2, key.KeyId.data(), KeyIdSize);
  uint8_t* signature = bytes.data() + 2 + KeyIdSize;
  crypto_sign_ed25519_detached(signature, nullptr, digest.data(), digest.size(), key.Key.data());

  std::vector<uint8_t> global(signature, signature + SignatureSize);
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<uint8_t, SignatureSize> globalSignature{};
  crypto_sign_ed25519_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.Key.data());

  return std::string(CommentPrefix) + untrustedComment + "\n" + Base64(bytes.data(), bytes.size()) + "\n" +
         TrustedCommentPrefix + trustedComment + "\n" + Base64(globalSignature.data(), globalSignature.size()) + "\n";
}

// Adds up the pieces SignDigest concatenates: both prefixes, both comments, four line feeds and
// two base64 lines of padded length (bytes + 2) / 3 * 4, so 64 bytes give 66 / 3 * 4 = 88
// characters. It must change with SignDigest; SignInstaller checks the two agree.
size_t SignatureFileSize(const std::string& trustedComment, const std::string& untrustedComment) {
  auto base64 = [](size_t bytes) { return (bytes + 2) / 3 * 4; };
  return std::strlen(CommentPrefix) + untrustedComment.size() + 1 + base64(SignatureFileBytes) + 1 +
         std::strlen(TrustedCommentPrefix) + trustedComment.size() + 1 + base64(SignatureSize) + 1;
}


}  // namespace mirvo
