// What the two halves of the signature code share: minisign's constants and the reading of its
// files' lines. Internal to archive/signature.cpp and archive/secretkey.cpp.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/signature.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filestream.h"

namespace mirvo::minisign {

inline constexpr const char* CommentPrefix = "untrusted comment: ";
inline constexpr const char* TrustedCommentPrefix = "trusted comment: ";
inline constexpr uint8_t KeyAlgorithm[2] = {'E', 'd'};
inline constexpr uint8_t PrehashedAlgorithm[2] = {'E', 'D'};
inline constexpr uint8_t ScryptKdf[2] = {'S', 'c'};
inline constexpr uint8_t NoKdf[2] = {0, 0};
inline constexpr uint8_t ChecksumAlgorithm[2] = {'B', '2'};
inline constexpr size_t ChecksumSize = 32;
inline constexpr size_t SaltSize = 32;
inline constexpr size_t SecretKeyFileBytes = 2 + 2 + 2 + SaltSize + 8 + 8 + KeyIdSize + SecretKeySize + ChecksumSize;
inline constexpr size_t PublicKeyFileBytes = 2 + KeyIdSize + PublicKeySize;
inline constexpr size_t SignatureFileBytes = 2 + KeyIdSize + SignatureSize;
// The most memory a key's password derivation may ask for: minisign's own default.
inline constexpr uint64_t MaxKdfMemory = uint64_t{1} << 30;
inline constexpr uint64_t MaxKdfOps = uint64_t{1} << 32;
// What keys made here ask of scrypt: libsodium's interactive limits raised fourfold (64 MiB), a
// fraction of a second; minisign reads whatever a key file says.
inline constexpr uint64_t NewKeyOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE * 4;
inline constexpr uint64_t NewKeyMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE * 4;

[[noreturn]] inline void Fail(const std::string& source, const std::string& what, TErrorKind kind) {
  throw Exception(source + ": " + what, kind);
}

inline uint64_t ReadLE64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

inline void WriteLE64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::string Base64(const uint8_t* bytes, size_t count) {
  std::string text(sodium_base64_encoded_len(count, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, count, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The bytes of a base64 line that must decode to exactly size bytes; false when it does not.
inline bool DecodeBase64(const std::string& text, uint8_t* bytes, size_t size) {
  if (text.empty()) return false;
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return length == size && end == text.data() + text.size();
}

// The lines of a key or signature file: split at LF, a CR before it dropped, the empty line that a
// final LF leaves taken away.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The comment of a line that must start with prefix, or false.
inline bool CommentOf(const std::string& line, const char* prefix, std::string& comment) {
  if (!line.starts_with(prefix)) return false;
  comment = line.substr(std::strlen(prefix));
  return true;
}

inline std::string ReadSmallFile(const std::string& path, const char* what) {
  if (!FileExists(path))
    throw Exception(path + ": no such " + std::string(what) + " file",
                    PathExists(path) ? TErrorKind::Usage : TErrorKind::Missing);
  TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
  const int64_t size = file.Size();
  if (size > MaxSignatureFileSize)
    Fail(path, "not a " + std::string(what) + " file (larger than " + std::to_string(MaxSignatureFileSize) + " bytes)",
         TErrorKind::Usage);
  std::string text(static_cast<size_t>(size), '\0');
  file.ReadBuffer(text.data(), size);
  return text;
}

// A key file's two lines: the comment, then the base64 of exactly size bytes into bytes.
inline void ParseKeyLines(const std::string& text, const std::string& source, const char* what, uint8_t* bytes,
                   size_t size) {
  const std::vector<std::string> lines = Lines(text);
  std::string comment;
  if (lines.empty() || !CommentOf(lines[0], CommentPrefix, comment))
    Fail(source, std::string("not a minisign ") + what + " (its first line must start with \"untrusted comment: \")",
         TErrorKind::Usage);
  if (lines.size() < 2 || lines[1].empty())
    Fail(source, std::string("not a minisign ") + what + " (no key after the comment line)", TErrorKind::Usage);
  if (lines.size() > 2) Fail(source, std::string("not a minisign ") + what + " (more than two lines)", TErrorKind::Usage);
  if (!DecodeBase64(lines[1], bytes, size))
    Fail(source, std::string("not a minisign ") + what + " (its key line is not base64 of " + std::to_string(size) +
                     " bytes)",
         TErrorKind::Usage);
}


}  // namespace mirvo::minisign
