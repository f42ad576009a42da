// What the two halves of the signature code share: minisign's constants and the reading of its
// files' lines. Internal to trust/signature.cpp and trust/secretkey.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "trust/signature.h"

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
// What keys made here ask of scrypt: libsodium's interactive limits (crypto_pwhash_scryptsalsa208sha256's
// 524,288 operations and 16 MiB) raised fourfold (64 MiB), a fraction of a second; minisign reads
// whatever a key file says.
inline constexpr uint64_t NewKeyOpsLimit = uint64_t{524288} * 4;
inline constexpr uint64_t NewKeyMemLimit = (uint64_t{16} << 20) * 4;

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

inline constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding.
inline std::string Base64(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve((count + 2) / 3 * 4);
  for (size_t at = 0; at < count; at += 3) {
    const size_t left = count - at;
    const uint32_t group = uint32_t{bytes[at]} << 16 | (left > 1 ? uint32_t{bytes[at + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[at + 2]} : 0);
    text += Base64Digits[group >> 18];
    text += Base64Digits[(group >> 12) & 63];
    text += left > 1 ? Base64Digits[(group >> 6) & 63] : '=';
    text += left > 2 ? Base64Digits[group & 63] : '=';
  }
  return text;
}

// The bytes of a base64 line that must decode to exactly size bytes; false when it does not: only
// the standard digits, padded to whole groups of four, the bits behind the last byte zero.
inline bool DecodeBase64(const std::string& text, uint8_t* bytes, size_t size) {
  if (text.empty() || text.size() != (size + 2) / 3 * 4) return false;
  size_t written = 0;
  for (size_t at = 0; at < text.size(); at += 4) {
    uint32_t group = 0;
    int digits = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      const char* digit = c ? std::strchr(Base64Digits, c) : nullptr;
      if (digit) {
        if (digits != static_cast<int>(i)) return false;  // a digit after padding
        group = group << 6 | static_cast<uint32_t>(digit - Base64Digits);
        ++digits;
      } else if (c != '=' || at + 4 != text.size() || i < 2) {
        return false;
      }
    }
    group <<= 6 * (4 - digits);
    const int take = digits - 1;  // 4 digits give 3 bytes, 3 give 2, 2 give 1
    for (int i = 0; i < take; ++i) {
      if (written == size) return false;
      bytes[written++] = static_cast<uint8_t>(group >> (16 - 8 * i));
    }
    if (take < 3 && (group & ((1u << (24 - 8 * take)) - 1)) != 0) return false;  // stray bits
  }
  return written == size;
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
