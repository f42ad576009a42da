// minisign's public keys and signature files; see signature.h.
#include "trust/signature.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/exception.h"
#include "trust/minisignformat.h"

namespace mirvo {

using namespace minisign;

std::string KeyIdText(const TKeyId& id) {
  char text[17];
  // ReadLE64 reads the 8 id bytes as a little-endian number, and "%016llX" prints it zero-padded
  // to 16 upper-case digits, so the text needs 17 chars with the terminator. For example, bytes 01
  // 00 00 00 00 00 00 00 print as 0000000000000001.
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(ReadLE64(id.data())));
  return text;
}

TPublicKey ReadPublicKeyFile(const std::string& path) { return ParsePublicKey(ReadSmallFile(path, "public key"), path); }

TPublicKey ParsePublicKey(const std::string& text, const std::string& source) {
  // The decoded bytes are laid out as the algorithm tag (2), the key id (8), then the Ed25519 key
  // (32).
  std::array<uint8_t, PublicKeyFileBytes> bytes{};
  ParseKeyLines(text, source, "public key", bytes.data(), bytes.size());
  if (std::memcmp(bytes.data(), KeyAlgorithm, 2) != 0) Fail(source, "not an Ed25519 public key", TErrorKind::Usage);
  TPublicKey key;
  // The key id is copied from offsets 2–9 and the key from offsets 10–41.
  std::memcpy(key.KeyId.data(), bytes.data() + 2, KeyIdSize);
  std::memcpy(key.Key.data(), bytes.data() + 2 + KeyIdSize, PublicKeySize);
  return key;
}

TMessageHash::TMessageHash() = default;

void TMessageHash::Update(const void* bytes, size_t count) { FState.Update(bytes, count); }

// Ends the current BLAKE2b-512 digest, which is what the prehashed signature signs and what
// VerifySignature takes as digest.
TDigest TMessageHash::Final() { return FState.Finish(); }

TSignature ParseSignature(const std::string& text, const std::string& source) {
  // Every format fault is reported through this helper, so each one is kind Corrupt and names
  // source.
  auto bad = [&source](const std::string& what) { Fail(source, "not a minisign signature (" + what + ")", TErrorKind::Corrupt); };
  const std::vector<std::string> lines = Lines(text);
  TSignature parsed;
  // minisign reads four lines and ignores whatever follows them.
  if (lines.size() < 4) bad("it must have four lines");
  if (!CommentOf(lines[0], CommentPrefix, parsed.UntrustedComment)) bad("no untrusted comment line");
  std::array<uint8_t, SignatureFileBytes> bytes{};
  // The 74 bytes are the tag (2), the key id (8) and the signature (64).
  if (!DecodeBase64(lines[1], bytes.data(), bytes.size())) bad("its signature line is not base64 of 74 bytes");
  // The legacy "Ed" tag is tested before the prehashed one, so it gets its own message rather than
  // "unknown algorithm".
  if (std::memcmp(bytes.data(), KeyAlgorithm, 2) == 0)
    Fail(source, "a legacy signature over the whole message, not a prehashed one (\"ED\")", TErrorKind::Corrupt);
  if (std::memcmp(bytes.data(), PrehashedAlgorithm, 2) != 0) bad("an unknown signature algorithm");
  if (!CommentOf(lines[2], TrustedCommentPrefix, parsed.TrustedComment)) bad("no trusted comment line");
  if (parsed.TrustedComment.size() > MaxTrustedCommentSize) bad("the trusted comment is too long");
  // minisign cuts a line at its first CR, so a comment holding one never checks out there.
  if (parsed.TrustedComment.find('\r') != std::string::npos) bad("the trusted comment holds a carriage return");
  if (!DecodeBase64(lines[3], parsed.GlobalSignature.data(), parsed.GlobalSignature.size()))
    bad("its global signature line is not base64 of 64 bytes");
  // The key id is copied from offsets 2–9 and the signature from offsets 10–73.
  std::memcpy(parsed.KeyId.data(), bytes.data() + 2, KeyIdSize);
  std::memcpy(parsed.Signature.data(), bytes.data() + 2 + KeyIdSize, SignatureSize);
  return parsed;
}

void CheckSignedBy(const TSignature& signature, const TPublicKey& key, const std::string& source) {
  // Comparing key ids first gives a clear error before any Ed25519 work is done.
  if (signature.KeyId != key.KeyId)
    Fail(source, "signed with another key (key id " + KeyIdText(signature.KeyId) + ", the public key's is " +
                     KeyIdText(key.KeyId) + ")",
         TErrorKind::Corrupt);
}

void VerifySignature(const TSignature& signature, const TPublicKey& key, const TDigest& digest,
                     const std::string& source) {
  CheckSignedBy(signature, key, source);
  if (!Ed25519Verify(signature.Signature, digest.data(), digest.size(), key.Key))
    Fail(source, "the signature does not match (the file was changed after it was signed)", TErrorKind::Corrupt);
  // The global message is the 64 signature bytes followed by the trusted comment, so a comment
  // "abc" makes 67 bytes.
  std::vector<uint8_t> global(signature.Signature.begin(), signature.Signature.end());
  global.insert(global.end(), signature.TrustedComment.begin(), signature.TrustedComment.end());
  if (!Ed25519Verify(signature.GlobalSignature, global.data(), global.size(), key.Key))
    Fail(source, "the trusted comment does not match its signature", TErrorKind::Corrupt);
}

}  // namespace mirvo
