// minisign's formats as this program reads and writes them: key pairs that decrypt only with their
// password, signatures that hold only for their message, key and comment, and parsers that refuse
// anything else naming the file. (tests/cli checks the same files against minisign itself.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"
#include "trust/secretkey.h"
#include "trust/signature.h"

namespace mirvo {
namespace {

// The whole message goes through a single Update. The two-hash test below checks that splitting
// the input gives the same result.
TDigest DigestOf(const std::string& message) {
  TMessageHash hash;
  hash.Update(message.data(), message.size());
  return hash.Final();
}

// The message of the Exception that action throws, or "" when it throws none.
template <class TAction>
std::string FailureOf(TAction action) {
  // Only Exception is caught; anything else propagates. An empty result means nothing was thrown,
  // so a test that compares against an expected message fails visibly.
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

TEST(Signature, AKeyPairDecryptsWithItsPasswordOnly) {
  // A password makes the secret key encrypted. The public-key text begins with the 39-character
  // "untrusted comment: minisign public key " and then the key id text, so the first 40 characters
  // include the id's first character.
  const TKeyPairTexts pair = GenerateKeyPair(std::string("s3cret"));
  const TPublicKey publicKey = ParsePublicKey(pair.PublicKey, "k.pub");
  const TSecretKeyFile secretFile = TSecretKeyFile::Parse(pair.SecretKey, "k.key");
  EXPECT_TRUE(secretFile.Encrypted());
  EXPECT_EQ(pair.PublicKey.substr(0, 40), "untrusted comment: minisign public key " + KeyIdText(pair.KeyId).substr(0, 1));
  const TSecretKey key = secretFile.Decrypt("s3cret");
  EXPECT_EQ(key.KeyId, publicKey.KeyId);
  EXPECT_EQ(key.PublicKey().Key, publicKey.Key);
  // "secret" differs from "s3cret" by one letter. The failure names the key file and reports a
  // checksum mismatch.
  EXPECT_EQ(FailureOf([&] { secretFile.Decrypt("secret"); }),
            "wrong password for the secret key k.key (checksum mismatch)");

  // With no password the key is stored unencrypted, and Decrypt with "" recovers the same public
  // key. Two generated pairs have different key ids.
  const TKeyPairTexts open = GenerateKeyPair(std::nullopt);
  const TSecretKeyFile openFile = TSecretKeyFile::Parse(open.SecretKey, "open.key");
  EXPECT_FALSE(openFile.Encrypted());
  EXPECT_EQ(openFile.Decrypt("").PublicKey().Key, ParsePublicKey(open.PublicKey, "open.pub").Key);
  EXPECT_NE(open.KeyId, pair.KeyId);
}

TEST(Signature, HoldsOnlyForItsMessageKeyAndTrustedComment) {
  const TKeyPairTexts pair = GenerateKeyPair(std::nullopt);
  const TSecretKey key = TSecretKeyFile::Parse(pair.SecretKey, "k.key").Decrypt("");
  const TPublicKey publicKey = key.PublicKey();
  // The trusted comment's tabs come back unchanged. The untrusted comment is the default that
  // SignDigest writes.
  const std::string text = SignDigest(key, DigestOf("the message"), "timestamp:1\tfile:x\thashed");
  const TSignature signature = ParseSignature(text, "x.minisig");
  EXPECT_EQ(signature.TrustedComment, "timestamp:1\tfile:x\thashed");
  EXPECT_EQ(signature.UntrustedComment, "signature from minisign secret key");
  EXPECT_NO_THROW(VerifySignature(signature, publicKey, DigestOf("the message"), "x.minisig"));

  // A message changed in one letter fails the signature check, and the message still names the
  // file.
  EXPECT_NE(FailureOf([&] { VerifySignature(signature, publicKey, DigestOf("the messagE"), "x.minisig"); })
                .find("x.minisig: the signature does not match"),
            std::string::npos);
  // Changing only the trusted comment fails its own global signature, which is a separate check
  // from the message signature.
  TSignature otherComment = signature;
  otherComment.TrustedComment = "timestamp:2\tfile:x\thashed";
  EXPECT_EQ(FailureOf([&] { VerifySignature(otherComment, publicKey, DigestOf("the message"), "x.minisig"); }),
            "x.minisig: the trusted comment does not match its signature");
  // A key with a different id is refused as "signed with another key" before any signature check.
  const TSecretKey other = TSecretKeyFile::Parse(GenerateKeyPair(std::nullopt).SecretKey, "o.key").Decrypt("");
  EXPECT_NE(FailureOf([&] { VerifySignature(signature, other.PublicKey(), DigestOf("the message"), "x.minisig"); })
                .find("signed with another key"),
            std::string::npos);
  // Same key id, another key: the signature itself fails.
  TPublicKey impostor = other.PublicKey();
  impostor.KeyId = publicKey.KeyId;
  EXPECT_NE(FailureOf([&] { VerifySignature(signature, impostor, DigestOf("the message"), "x.minisig"); })
                .find("does not match"),
            std::string::npos);
}

// Copying a TMessageHash midway copies its state, so each copy continues from the shared prefix
// independently.
TEST(Signature, AHashCopiedMidwayContinuesFromThere) {
  TMessageHash prefix;
  prefix.Update("common ", 7);
  TMessageHash first = prefix, second = prefix;
  first.Update("one", 3);
  second.Update("two", 3);
  EXPECT_EQ(first.Final(), DigestOf("common one"));
  EXPECT_EQ(second.Final(), DigestOf("common two"));
}

// As minisign reads a signature file: lines after the fourth are not read, a CR before a line's
// LF is the line end, and a trusted comment that holds a CR anywhere else is refused (minisign cuts
// the line there, so its global signature never checks out).
TEST(Signature, LinesAreReadAsMinisignReadsThem) {
  const TKeyPairTexts pair = GenerateKeyPair(std::nullopt);
  const TSecretKey key = TSecretKeyFile::Parse(pair.SecretKey, "k.key").Decrypt("");
  const std::string text = SignDigest(key, DigestOf("m"), "timestamp:1\tfile:x\thashed");
  // Every LF is replaced by separator. The search then steps past the inserted text, so a CRLF is
  // not found again.
  auto withLines = [&](const std::string& separator) {
    std::string lines = text;
    for (size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += separator.size()) lines.replace(at, 1, separator);
    return lines;
  };
  EXPECT_NO_THROW(VerifySignature(ParseSignature(text + "a fifth line\n", "x.minisig"), key.PublicKey(), DigestOf("m"), "x"));
  EXPECT_NO_THROW(VerifySignature(ParseSignature(withLines("\r\n"), "x.minisig"), key.PublicKey(), DigestOf("m"), "x"));
  std::string carriageReturn = text;
  // A CR placed inside the trusted comment is refused by the parser, whereas a CR just before an
  // LF is accepted.
  carriageReturn.insert(carriageReturn.find("\thashed"), "\r");
  const std::string failure = FailureOf([&] { ParseSignature(carriageReturn, "x.minisig"); });
  EXPECT_NE(failure.find("the trusted comment holds a carriage return"), std::string::npos) << failure;
}

TEST(Signature, ParsersRefuseWhatIsNotTheirFormatNamingTheFile) {
  const TKeyPairTexts pair = GenerateKeyPair(std::nullopt);
  // The second line of each generated text is its base64 key line, used below to build malformed
  // inputs.
  const std::string publicLine = pair.PublicKey.substr(pair.PublicKey.find('\n') + 1);
  const std::string secretLine = pair.SecretKey.substr(pair.SecretKey.find('\n') + 1);
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Says;
  };
  // "SecretKeyLine" is valid base64 but not 42 bytes long. "MoreBytes" drops the key line's last
  // character and appends "AA==". "ThreeLines" adds a line after a valid key.
  const std::vector<TCase> publicCases = {
      {"Empty", "", "untrusted comment"},
      {"NoComment", publicLine, "untrusted comment"},
      {"NoKey", "untrusted comment: x\n", "no key"},
      {"NotBase64", "untrusted comment: x\n!!!!\n", "not base64"},
      {"SecretKeyLine", "untrusted comment: x\n" + secretLine, "not base64 of 42 bytes"},
      {"ThreeLines", pair.PublicKey + "more\n", "more than two lines"},
      {"MoreBytes", "untrusted comment: x\n" + publicLine.substr(0, publicLine.size() - 1) + "AA==\n", "not base64"},
  };
  for (const TCase& c : publicCases) {
    SCOPED_TRACE(c.Name);
    const std::string failure = FailureOf([&] { ParsePublicKey(c.Text, "dir/k.pub"); });
    // Every public-key failure starts with the path given, separator included.
    EXPECT_TRUE(failure.starts_with("dir/k.pub: ")) << failure;
    EXPECT_NE(failure.find(c.Says), std::string::npos) << failure;
  }
  std::string unknownKdf = secretLine;
  unknownKdf[3] = 'B';  // the third byte, the kdf's first: 1 for 0
  // A public-key file read as a secret key fails on length, since 158 bytes are expected. The
  // altered key-derivation field is reported as an unknown way.
  const std::vector<TCase> secretCases = {
      {"PublicKeyFile", pair.PublicKey, "not base64 of 158 bytes"},
      {"UnknownKdf", "untrusted comment: x\n" + unknownKdf, "unknown way"},
  };
  for (const TCase& c : secretCases) {
    SCOPED_TRACE(c.Name);
    const std::string failure = FailureOf([&] { TSecretKeyFile::Parse(c.Text, "dir/k.key"); });
    EXPECT_TRUE(failure.starts_with("dir/k.key: ")) << failure;
    EXPECT_NE(failure.find(c.Says), std::string::npos) << failure;
  }
  // A signature needs four lines. A public key given twice has four lines, but its second line is
  // not 74 bytes.
  const std::vector<TCase> signatureCases = {
      {"TwoLines", "untrusted comment: x\nAAAA\n", "four lines"},
      {"KeyFile", pair.PublicKey + pair.PublicKey, "not base64 of 74 bytes"},
  };
  for (const TCase& c : signatureCases) {
    SCOPED_TRACE(c.Name);
    const std::string failure = FailureOf([&] { ParseSignature(c.Text, "x.minisig"); });
    // Signature failures share the prefix "x.minisig: not a minisign signature", with the specific
    // reason after it.
    EXPECT_TRUE(failure.starts_with("x.minisig: not a minisign signature")) << failure;
    EXPECT_NE(failure.find(c.Says), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace mirvo
