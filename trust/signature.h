// Ed25519 signatures in minisign's formats, so that keys made by `minisign -G` sign installers and
// `minisign -V` checks what we sign: the checking half (public keys, signature files, the digest);
// secret keys and signing are in secretkey.h, on libsodium. This half needs no library: its
// BLAKE2b and Ed25519 checks are our own (ed25519.h), so the installer stub carries it.
//
// The formats (every file is text: a comment line, then a line of standard base64 with padding):
//   public key   "untrusted comment: ..." / base64("Ed" | key id (8) | Ed25519 public key (32))
//   secret key   "untrusted comment: ..." / base64("Ed" | kdf (2) | "B2" | salt (32) |
//                opslimit (u64 LE) | memlimit (u64 LE) | key id (8) | secret key (64) |
//                checksum (32)), where kdf is "Sc" when the last 104 bytes are XORed with a
//                stream that scrypt (libsodium's crypto_pwhash_scryptsalsa208sha256) derives from
//                the password, salt and limits, and two zero bytes when they are not; the checksum
//                is BLAKE2b-256("Ed" | key id | secret key)
//   signature    "untrusted comment: ..." / base64("ED" | key id (8) | signature (64)) /
//                "trusted comment: TEXT" / base64(global signature (64))
// "ED" marks a prehashed signature: the Ed25519 signature is over the BLAKE2b-512 digest of the
// message, not the message itself; the global signature is over the 64 signature bytes followed
// by TEXT, so the trusted comment cannot be changed without the key. Only prehashed signatures
// are made and checked here (minisign's legacy "Ed" signatures are refused as such).
//
// Key files and signatures come from outside: every parser is strict (exact lengths, the
// algorithm tags, one base64 line with nothing after it, bounded sizes; as minisign, lines after a
// signature's fourth are ignored and a trusted comment holding a CR is refused) and every failure names
// the file and what is wrong with it (Exception of kind Usage for key files the user gave, kind
// Corrupt for a signature that does not check out).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "trust/ed25519.h"

namespace mirvo {

inline constexpr size_t KeyIdSize = 8;
inline constexpr size_t PublicKeySize = 32;
inline constexpr size_t SecretKeySize = 64;
inline constexpr size_t SignatureSize = 64;
inline constexpr size_t DigestSize = 64;
// What minisign itself accepts: comments of up to 1,024 bytes, trusted comments of up to 8,192.
inline constexpr size_t MaxCommentSize = 1024;
inline constexpr size_t MaxTrustedCommentSize = 8192;
// The most a key or signature file may hold before it is refused unread.
inline constexpr int64_t MaxSignatureFileSize = 16384;

using TKeyId = std::array<uint8_t, KeyIdSize>;
using TDigest = std::array<uint8_t, DigestSize>;

// The key id as minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case hex
// digits.
std::string KeyIdText(const TKeyId& id);

struct TPublicKey {
  TKeyId KeyId{};
  TEd25519PublicKey Key{};
};

// Reads a public key file (Exception of kind Usage or Missing naming path when it is not one).
TPublicKey ReadPublicKeyFile(const std::string& path);
// The same for the text of a file, source naming it in messages.
TPublicKey ParsePublicKey(const std::string& text, const std::string& source);

// BLAKE2b-512, fed piece by piece: the digest that prehashed signatures sign. A copy carries the
// state on, so one pass over a common prefix serves two messages.
class TMessageHash {
 public:
  TMessageHash();
  void Update(const void* bytes, size_t count);
  TDigest Final();

 private:
  TBlake2b FState{DigestSize};
};

// A parsed signature file.
struct TSignature {
  TKeyId KeyId{};
  TEd25519Signature Signature{};
  std::string UntrustedComment;
  std::string TrustedComment;
  TEd25519Signature GlobalSignature{};
};

// Parses a signature file's text; Exception (kind Corrupt) naming source when it is not one.
TSignature ParseSignature(const std::string& text, const std::string& source);

// Throws Exception (kind Corrupt) naming source when the signature is another key's (the key ids
// differ): a check that needs no message.
void CheckSignedBy(const TSignature& signature, const TPublicKey& key, const std::string& source);

// Checks a parsed signature against key and the message's digest. Throws Exception (kind Corrupt)
// naming source: signed with another key (the key ids differ), a signature that does not match
// the message, a trusted comment that does not match its signature.
void VerifySignature(const TSignature& signature, const TPublicKey& key, const TDigest& digest,
                     const std::string& source);

}  // namespace mirvo
