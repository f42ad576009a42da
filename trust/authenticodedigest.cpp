// The Authenticode digest check; see authenticodedigest.h.
//
// The table's first certificate is a WIN_CERTIFICATE (length, revision 0x0200, type 2 for PKCS#7
// SignedData) holding, in DER:
//   ContentInfo ::= SEQUENCE { contentType OID signedData, [0] EXPLICIT SignedData }
//   SignedData  ::= SEQUENCE { version INTEGER, digestAlgorithms SET, contentInfo SEQUENCE {
//                     contentType OID SPC_INDIRECT_DATA, [0] EXPLICIT SpcIndirectDataContent }, ... }
//   SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest DigestInfo }
//   DigestInfo ::= SEQUENCE { digestAlgorithm SEQUENCE { algorithm OID, parameters ANY OPTIONAL },
//                             digest OCTET STRING }
#include "trust/authenticodedigest.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trust/authenticode.h"
#include "trust/sha256.h"

namespace mirvo {

namespace {

constexpr int64_t MaxCertificateTable = 1 << 20;
constexpr int64_t WinCertificateHeader = 8;
constexpr uint16_t PkcsSignedData = 2;

// DER encodings of the object identifiers met on the way.
constexpr std::string_view SignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);     // 1.2.840.113549.1.7.2
constexpr std::string_view IndirectDataOid("\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10);  // 1.3.6.1.4.1.311.2.1.4
constexpr std::string_view Sha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);           // 2.16.840.1.101.3.4.2.1

constexpr uint8_t Sequence = 0x30, Set = 0x31, ObjectId = 0x06, OctetString = 0x04, Integer = 0x02, Context0 = 0xA0;

// One DER element after another within bytes; nullopt where the encoding is not what DER allows.
class TDerReader {
 public:
  explicit TDerReader(std::string_view bytes) : FBytes(bytes) {}
  bool AtEnd() const { return FBytes.empty(); }
  // The next element's content when its tag is tag.
  std::optional<std::string_view> Next(uint8_t tag) {
    if (FBytes.size() < 2 || static_cast<uint8_t>(FBytes[0]) != tag) return std::nullopt;
    size_t length = static_cast<uint8_t>(FBytes[1]);
    size_t header = 2;
    if (length & 0x80) {
      const size_t bytes = length & 0x7F;
      if (bytes == 0 || bytes > 4 || FBytes.size() < 2 + bytes) return std::nullopt;  // indefinite or too long
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<uint8_t>(FBytes[2 + i]);
      header += bytes;
    }
    if (length > FBytes.size() - header) return std::nullopt;
    const std::string_view content = FBytes.substr(header, length);
    FBytes.remove_prefix(header + length);
    return content;
  }
  // Passes over the next element, whatever its tag.
  bool Skip() {
    if (FBytes.empty()) return false;
    return Next(static_cast<uint8_t>(FBytes[0])).has_value();
  }

 private:
  std::string_view FBytes;
};

// The dotted form of an encoded object identifier, for a message.
std::string OidText(std::string_view oid) {
  if (oid.empty()) return "?";
  std::string text = std::to_string(static_cast<uint8_t>(oid[0]) / 40) + "." + std::to_string(static_cast<uint8_t>(oid[0]) % 40);
  uint64_t value = 0;
  for (size_t i = 1; i < oid.size(); ++i) {
    value = value << 7 | (static_cast<uint8_t>(oid[i]) & 0x7F);
    if (!(static_cast<uint8_t>(oid[i]) & 0x80)) {
      text += "." + std::to_string(value);
      value = 0;
    }
  }
  return text;
}

struct TSignedDigest {
  std::string_view Algorithm;  // encoded object identifier
  std::string_view Digest;
};

// The DigestInfo of the SignedData in a WIN_CERTIFICATE's content, or nullopt.
std::optional<TSignedDigest> SignedDigest(std::string_view pkcs7) {
  TDerReader outer(pkcs7);
  auto contentInfo = outer.Next(Sequence);
  if (!contentInfo) return std::nullopt;
  TDerReader info(*contentInfo);
  if (info.Next(ObjectId) != SignedDataOid) return std::nullopt;
  auto explicitSigned = info.Next(Context0);
  if (!explicitSigned) return std::nullopt;
  auto signedData = TDerReader(*explicitSigned).Next(Sequence);
  if (!signedData) return std::nullopt;
  TDerReader fields(*signedData);
  if (!fields.Next(Integer) || !fields.Next(Set)) return std::nullopt;
  auto content = fields.Next(Sequence);
  if (!content) return std::nullopt;
  TDerReader contentFields(*content);
  if (contentFields.Next(ObjectId) != IndirectDataOid) return std::nullopt;
  auto explicitIndirect = contentFields.Next(Context0);
  if (!explicitIndirect) return std::nullopt;
  auto indirect = TDerReader(*explicitIndirect).Next(Sequence);
  if (!indirect) return std::nullopt;
  TDerReader indirectFields(*indirect);
  if (!indirectFields.Next(Sequence)) return std::nullopt;  // the SpcAttributeTypeAndOptionalValue
  auto digestInfo = indirectFields.Next(Sequence);
  if (!digestInfo) return std::nullopt;
  TDerReader digestFields(*digestInfo);
  auto algorithm = digestFields.Next(Sequence);
  auto digest = digestFields.Next(OctetString);
  if (!algorithm || !digest) return std::nullopt;
  auto oid = TDerReader(*algorithm).Next(ObjectId);
  if (!oid) return std::nullopt;
  return TSignedDigest{*oid, *digest};
}

}  // namespace

TAuthenticodeCheck CheckAuthenticodeDigest(TStream& file) {
  TAuthenticodeCheck check;
  const TAuthenticodeLayout layout = ReadAuthenticodeLayout(file);
  if (!layout.PortableExecutable || (layout.CertificateTableOffset == 0 && layout.CertificateTableSize == 0)) return check;
  auto unreadable = [&check](const std::string& problem) {
    check.State = TAuthenticodeState::Unreadable;
    check.Problem = problem;
    return check;
  };
  if (!layout.CertificateTableEndsFile) return unreadable("its certificate table does not lie at the end of the file");
  if (layout.CertificateTableSize > MaxCertificateTable) return unreadable("its certificate table is larger than 1 MiB");

  std::string table(static_cast<size_t>(layout.CertificateTableSize), '\0');
  if (file.ReadAt(layout.CertificateTableOffset, table.data(), layout.CertificateTableSize) != layout.CertificateTableSize)
    return unreadable("its certificate table is cut short");
  auto word = [&table](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(table[at]) | static_cast<uint8_t>(table[at + 1]) << 8);
  };
  const uint32_t length = word(0) | word(2) << 16;
  if (length < WinCertificateHeader || length > table.size()) return unreadable("its first certificate's length is wrong");
  if (word(6) != PkcsSignedData) return unreadable("its first certificate is not a PKCS#7 signature");
  const auto signedDigest = SignedDigest(std::string_view(table).substr(WinCertificateHeader, length - WinCertificateHeader));
  if (!signedDigest) return unreadable("its signature holds no Authenticode digest");

  if (signedDigest->Algorithm != Sha256Oid) {
    check.State = TAuthenticodeState::Unchecked;
    check.Algorithm = OidText(signedDigest->Algorithm);
    return check;
  }
  check.Algorithm = "SHA-256";
  TSha256 hash;
  std::vector<char> block(1 << 16);
  for (const TByteRange& range : AuthenticodeRanges(layout, layout.HashEnd)) {
    for (int64_t at = range.Start; at < range.End;) {
      const int64_t count = std::min<int64_t>(range.End - at, static_cast<int64_t>(block.size()));
      if (file.ReadAt(at, block.data(), count) != count) return unreadable("the file is cut short");
      hash.Update(block.data(), static_cast<size_t>(count));
      at += count;
    }
  }
  const TSha256Digest digest = hash.Finish();
  const bool same = signedDigest->Digest == std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  check.State = same ? TAuthenticodeState::Matches : TAuthenticodeState::Differs;
  return check;
}

}  // namespace mirvo
