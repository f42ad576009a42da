// Making a key pair's files; see keypair.h.
#include "app/core/keypair.h"

#include "platform/exception.h"
#include "platform/filereplacement.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

// Empty names are refused first, before any path is resolved or any key is generated.
TKeyId MakeKeyPair(const std::string& publicKeyFile, const std::string& secretKeyFile,
                   const std::optional<std::string>& password, bool force) {
  if (publicKeyFile.empty() || secretKeyFile.empty())
    throw Exception("a key pair needs a name for each of its two files", TErrorKind::Usage);
  const std::string current = GetCurrentDirectory();
  // Both names are made absolute against the current directory, so "key" and "./key" count as one
  // file. Writing both there would leave only whichever file was committed last.
  if (AbsolutePathFrom(current, publicKeyFile) == AbsolutePathFrom(current, secretKeyFile))
    throw Exception("the public and the secret key cannot share the file " + publicKeyFile, TErrorKind::Usage);
  // Existence is checked before the key is generated, so a refusal writes nothing at all.
  if (!force)
    for (const std::string& name : {publicKeyFile, secretKeyFile})
      if (PathExists(name)) throw Exception(name + " exists already (use --force to replace it)", TErrorKind::Usage);
  const TKeyPairTexts texts = GenerateKeyPair(password);
  // Both replacements are open before either is committed, so neither final name changes until
  // both contents are fully written.
  TFileReplacement secret(secretKeyFile, TLinkAtName::Replace);
  TFileReplacement publicKey(publicKeyFile, TLinkAtName::Replace);
  secret.Stream().WriteBuffer(texts.SecretKey.data(), static_cast<int64_t>(texts.SecretKey.size()));
  publicKey.Stream().WriteBuffer(texts.PublicKey.data(), static_cast<int64_t>(texts.PublicKey.size()));
  // The secret key gets mode 0600, which is read and write for the owner only; the public key gets
  // 0644.
  secret.Commit(0600, false);
  publicKey.Commit(0644, false);
  return texts.KeyId;
}

}  // namespace mirvo
