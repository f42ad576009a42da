// Signed installers as a publisher and a user meet them: keys from Debian's minisign and from
// `mirvo keygen`, installers signed with `mirvo build --sign`, and every checker (minisign -V on the
// .minisig, `mirvo verify --key`, the installer's own --verify-key) run as a process on the real
// files. minisign is the independent implementation of the format.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <functional>

#include "archive/crc32.h"
#include "archive/format.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TBytes;

constexpr const char* MinisignProgram = "/usr/bin/minisign";
constexpr const char* Marker = "MARKER: the bytes of the one file this test changes";
constexpr const char* Password = "correct horse battery";
// Whether the installers this build makes check signatures themselves (--verify-key).
constexpr bool StubVerifies = MIRVO_STUB_VERIFIES;

// Where the last archive starts: from its footer (the registry is compressed).
size_t ArchiveStartOf(const TBytes& file) {
  const TArchiveFooter footer = TArchiveFooter::Decode(file.data() + file.size() - ArchiveFooterSize);
  return file.size() - ArchiveFooterSize - static_cast<size_t>(footer.RegistrySize) -
         static_cast<size_t>(footer.RegistryOffset);
}

size_t Find(const TBytes& bytes, const std::string& text, size_t from = 0) {
  auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// Makes a changed installer consistent again as a forger would: every stored-raw entry's FileCRC
// recomputed from its body (after mutate has had its say on the records), the registry
// recompressed and ArchiveCRC recomputed. Only a signature can tell the result from an original.
void ForgeCRCs(TBytes& file, const std::function<void(std::vector<TArchiveEntry>&)>& mutate = {}) {
  const size_t start = ArchiveStartOf(file);
  const TArchiveFooter footer = TArchiveFooter::Decode(file.data() + file.size() - ArchiveFooterSize);
  const size_t registryStart = start + static_cast<size_t>(footer.RegistryOffset);
  uLongf inflatedSize = static_cast<uLongf>(footer.EntryCount) * ArchiveEntrySize;
  TBytes records(inflatedSize);
  ASSERT_EQ(uncompress(records.data(), &inflatedSize, file.data() + registryStart,
                       static_cast<uLong>(footer.RegistrySize)),
            Z_OK);
  std::vector<TArchiveEntry> entries;
  for (int32_t i = 0; i < footer.EntryCount; ++i)
    entries.push_back(TArchiveEntry::Decode(records.data() + static_cast<size_t>(i) * ArchiveEntrySize));
  if (mutate) mutate(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    TArchiveEntry& entry = entries[i];
    if (entry.StoredRaw == 1)
      entry.FileCRC = Crc32(0, file.data() + start + static_cast<size_t>(entry.DataOffset),
                            static_cast<size_t>(entry.StoredSize));
    entry.EncodeTo(records.data() + i * ArchiveEntrySize);
  }
  uLongf compressedSize = compressBound(static_cast<uLong>(records.size()));
  TBytes compressed(compressedSize);
  ASSERT_EQ(compress2(compressed.data(), &compressedSize, records.data(), static_cast<uLong>(records.size()), 9), Z_OK);
  compressed.resize(compressedSize);
  file.resize(registryStart);
  file.insert(file.end(), compressed.begin(), compressed.end());
  TArchiveFooter forged = footer;
  forged.RegistrySize = static_cast<int32_t>(compressed.size());
  forged.ArchiveCRC = Crc32(0, file.data() + start, file.size() - start);
  const TArchiveFooterBytes bytes = forged.Encode();
  file.insert(file.end(), bytes.begin(), bytes.end());
}

// An independent writer of the format, for the two forgeries below: an archive from bodies and
// records given as they are, its registry compressed, its footer and CRC computed.
TBytes WriteArchive(const TBytes& dataArea, const std::vector<TArchiveEntry>& entries) {
  TBytes records(entries.size() * ArchiveEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].EncodeTo(records.data() + i * ArchiveEntrySize);
  uLongf size = compressBound(static_cast<uLong>(records.size()));
  TBytes compressed(size);
  EXPECT_EQ(compress2(compressed.data(), &size, records.data(), static_cast<uLong>(records.size()), 9), Z_OK);
  compressed.resize(size);
  TBytes archive = testing::Concatenate({dataArea, compressed});
  TArchiveFooter footer;
  footer.EntryCount = static_cast<int32_t>(entries.size());
  footer.FormatVersion = 1;
  footer.RegistrySize = static_cast<int32_t>(compressed.size());
  footer.RegistryOffset = static_cast<int32_t>(dataArea.size());
  footer.RegistryCompressed = 1;
  footer.ArchiveCRC = Crc32(0, archive.data(), archive.size());
  const TArchiveFooterBytes bytes = footer.Encode();
  archive.insert(archive.end(), bytes.begin(), bytes.end());
  return archive;
}

// file followed by an archive that holds one entry, ".mirvo-signature", whose body is signature:
// a detached signature replayed as an embedded one.
TBytes WithSignatureEntry(const TBytes& file, const std::string& signature) {
  TArchiveEntry entry;
  entry.FileName = ".mirvo-signature";
  entry.UncompressedSize = entry.StoredSize = static_cast<int32_t>(signature.size());
  entry.StoredRaw = 1;
  entry.FileCRC = Crc32(0, signature.data(), signature.size());
  return testing::Concatenate({file, WriteArchive(TBytes(signature.begin(), signature.end()), {entry})});
}

// The signed installer with the first count records of its archive moved into the data area, just
// before the signature's body: the bytes before the body grow by exactly what the records that
// follow it lose, so a message made of the two reads the same.
TBytes ShiftRecords(const TBytes& file, size_t count) {
  const size_t start = ArchiveStartOf(file);
  const TArchiveFooter footer = TArchiveFooter::Decode(file.data() + file.size() - ArchiveFooterSize);
  uLongf inflated = static_cast<uLongf>(footer.EntryCount) * ArchiveEntrySize;
  TBytes records(inflated);
  EXPECT_EQ(uncompress(records.data(), &inflated, file.data() + start + static_cast<size_t>(footer.RegistryOffset),
                       static_cast<uLong>(footer.RegistrySize)),
            Z_OK);
  std::vector<TArchiveEntry> entries;
  for (int32_t i = 0; i < footer.EntryCount; ++i)
    entries.push_back(TArchiveEntry::Decode(records.data() + static_cast<size_t>(i) * ArchiveEntrySize));
  TArchiveEntry signature = entries.back();
  const auto body = file.begin() + static_cast<std::ptrdiff_t>(start + static_cast<size_t>(signature.DataOffset));
  TBytes dataArea(file.begin() + static_cast<std::ptrdiff_t>(start), body);
  dataArea.insert(dataArea.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count * ArchiveEntrySize));
  signature.DataOffset = static_cast<int32_t>(dataArea.size());
  dataArea.insert(dataArea.end(), body, body + signature.StoredSize);
  std::vector<TArchiveEntry> kept(entries.begin() + static_cast<std::ptrdiff_t>(count), entries.end() - 1);
  kept.push_back(signature);
  return testing::Concatenate({TBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start)),
                               WriteArchive(dataArea, kept)});
}

bool SaysGoodSignature(const TProcessResult& result) {
  std::string all = result.Output + result.Errors;
  for (char& c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return all.find("good signature") != std::string::npos;
}

class Signing : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(CreateDirectory(Path("src")));
    testing::WriteText(Path("src/marker.txt"), Marker);
    testing::WriteBytes(Path("src/noise.bin"), testing::RandomBytes(3000));
    ASSERT_EQ(::chmod(Path("src/marker.txt").c_str(), 0644), 0);
    testing::WriteText(Path("password"), std::string(Password) + "\n");
    testing::WriteText(Path("wrong-password"), "not the password\n");
  }
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  TProcessResult Minisign(const std::vector<std::string>& args) { return RunProcess(MinisignProgram, args, Root); }
  // A command with standard input from a file: how minisign reads a password without a terminal.
  TProcessResult WithInput(const std::string& input, const std::vector<std::string>& command) {
    std::string line;
    for (const auto& word : command) line += "'" + word + "' ";
    return RunProcess("/bin/sh", {"-c", line + "< '" + input + "'"}, Root);
  }
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProcess(Path(program), args, Root);
  }

  // A key pair name.pub / name.key, made by minisign or by mirvo keygen, encrypted with Password
  // or not.
  void MakeKeys(const std::string& name, bool byMinisign, bool encrypted) {
    TProcessResult made;
    if (byMinisign) {
      testing::WriteText(Path("twice"), std::string(Password) + "\n" + Password + "\n");
      std::vector<std::string> command = {MinisignProgram, "-G", "-p", name + ".pub", "-s", name + ".key"};
      if (!encrypted) command.push_back("-W");
      made = WithInput("twice", command);
    } else {
      std::vector<std::string> command = {"keygen", "-q", "-p", name + ".pub", "-s", name + ".key"};
      const std::vector<std::string> password =
          encrypted ? std::vector<std::string>{"--password-file", "password"} : std::vector<std::string>{"--no-password"};
      command.insert(command.end(), password.begin(), password.end());
      made = Mirvo(command);
    }
    ASSERT_EQ(made.ExitCode, 0) << made.Errors << made.Output;
    ASSERT_TRUE(FileExists(Path(name + ".pub")));
    ASSERT_TRUE(FileExists(Path(name + ".key")));
  }

  // Builds output from the two sources, stored (so bodies can be found), signed with key.key when
  // a key is given.
  TProcessResult Build(const std::string& output, const std::string& key = {},
                       const std::string& passwordFile = "password") {
    std::vector<std::string> args = {"build", "-q", "-l", "none", "--no-project", "-o", output};
    if (!key.empty()) args.insert(args.end(), {"--sign", key + ".key", "--password-file", passwordFile});
    args.insert(args.end(), {"src/marker.txt", "src/noise.bin"});
    return Mirvo(args);
  }
};

struct TKeyCase {
  const char* Name;
  bool ByMinisign;
  bool Encrypted;
};

class SigningKeys : public Signing, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(SigningKeys, SignedInstallerIsAcceptedByMinisignByMirvoAndByItself) {
  const TKeyCase& keys = GetParam();
  MakeKeys("k", keys.ByMinisign, keys.Encrypted);
  auto build = Build("setup.exe", "k");
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  ASSERT_TRUE(FileExists(Path("setup.exe.minisig")));
  EXPECT_NE(testing::ReadText(Path("setup.exe.minisig")).find("\thashed"), std::string::npos);

  auto minisign = Minisign({"-V", "-p", "k.pub", "-m", "setup.exe"});
  EXPECT_EQ(minisign.ExitCode, 0) << minisign.Errors << minisign.Output;
  auto verify = Mirvo({"verify", "--key", "k.pub", "setup.exe"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  EXPECT_NE(verify.Output.find("good signature"), std::string::npos) << verify.Output;
  std::vector<std::string> installArgs = {"--target", "out", "-q"};
  if (StubVerifies) installArgs.insert(installArgs.begin(), {"--verify-key", "k.pub"});
  auto install = Run("setup.exe", installArgs);
  EXPECT_EQ(install.ExitCode, 0) << install.Errors;
  EXPECT_EQ(testing::ReadText(Path("out/marker.txt")), Marker);
  // The signature is the archive's own: never listed, never extracted.
  EXPECT_EQ(Mirvo({"list", "setup.exe"}).Output.find(".mirvo-signature"), std::string::npos);
  EXPECT_EQ(testing::Tree(Path("out")), (std::set<std::string>{"marker.txt", "noise.bin"}));

  // The key works with minisign's own signing too: its signature checks with the public key.
  std::vector<std::string> sign = {MinisignProgram, "-S", "-s", "k.key", "-m", "src/noise.bin", "-x", "noise.minisig"};
  if (!keys.Encrypted) sign.push_back("-W");
  auto signedByMinisign = WithInput("password", sign);
  ASSERT_EQ(signedByMinisign.ExitCode, 0) << signedByMinisign.Errors << signedByMinisign.Output;
  EXPECT_EQ(Minisign({"-V", "-p", "k.pub", "-m", "src/noise.bin", "-x", "noise.minisig"}).ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, SigningKeys,
                         ::testing::Values(TKeyCase{"MinisignEncrypted", true, true},
                                           TKeyCase{"MinisignUnencrypted", true, false},
                                           TKeyCase{"KeygenEncrypted", false, true},
                                           TKeyCase{"KeygenUnencrypted", false, false}),
                         [](const ::testing::TestParamInfo<TKeyCase>& keys) { return std::string(keys.param.Name); });

TEST_F(Signing, ChangingAnyPartIsRefusedByEveryChecker) {
  MakeKeys("a", false, false);
  MakeKeys("b", true, false);
  ASSERT_EQ(Build("setup.exe", "a").ExitCode, 0);
  ASSERT_EQ(Build("other.exe", "b").ExitCode, 0);
  ASSERT_EQ(Build("unsigned.exe").ExitCode, 0);
  const TBytes original = testing::ReadBytes(Path("setup.exe"));
  const size_t start = ArchiveStartOf(original);

  struct TCase {
    const char* Name;
    std::function<void(TBytes&)> Change;  // empty: the file as built, from Source
    const char* Source;
    const char* Signature;  // the .minisig minisign is given
    const char* Says;       // what `mirvo verify --key` says
  };
  const std::vector<TCase> cases = {
      {"a byte of the stub (a section name, so it still runs)",
       [&](TBytes& file) { file[Find(file, ".shstrtab") + 1] ^= 0x20; }, "setup.exe", "setup.exe.minisig",
       "does not match"},
      {"a byte of a body, CRCs forged",
       [&](TBytes& file) {
         file[Find(file, Marker, start)] ^= 0x01;
         ForgeCRCs(file);
       },
       "setup.exe", "setup.exe.minisig", "does not match"},
      {"a byte of a body, CRCs as they were", [&](TBytes& file) { file[Find(file, Marker, start)] ^= 0x01; },
       "setup.exe", "setup.exe.minisig", ""},
      {"a mode in the tree, CRCs forged",
       [&](TBytes& file) {
         const size_t mode = Find(file, "[Tree]\nf 0 644 ", start);
         ASSERT_NE(mode, std::string::npos);
         file[mode + 12] = '6';  // 664
         ForgeCRCs(file);
       },
       "setup.exe", "setup.exe.minisig", "does not match"},
      {"a name in a registry record, CRCs forged",
       [&](TBytes& file) { ForgeCRCs(file, [](std::vector<TArchiveEntry>& entries) { entries[0].FileName[0] = 'n'; }); },
       "setup.exe", "setup.exe.minisig", "does not match"},
      {"the trusted comment of the signature inside, CRCs forged",
       [&](TBytes& file) {
         const size_t comment = Find(file, "trusted comment: timestamp:", start);
         ASSERT_NE(comment, std::string::npos);
         file[comment + 27] = file[comment + 27] == '9' ? '8' : '9';
         ForgeCRCs(file);
       },
       "setup.exe", "setup.exe.minisig", "does not match"},
      {"the footer's version", [&](TBytes& file) { file[file.size() - ArchiveFooterSize + 8] = 2; }, "setup.exe",
       "setup.exe.minisig", "footer"},
      {"a reserved byte of the footer", [&](TBytes& file) { file[file.size() - 1] = 1; }, "setup.exe",
       "setup.exe.minisig", "footer"},
      {"signed by another key", {}, "other.exe", "other.exe.minisig", "another key"},
      {"not signed at all", {}, "unsigned.exe", "unsigned.exe.minisig", "not signed"},
  };
  // The installer as built passes every checker, so each refusal below is the change's.
  EXPECT_EQ(Minisign({"-V", "-p", "a.pub", "-m", "setup.exe"}).ExitCode, 0);
  EXPECT_EQ(Mirvo({"verify", "--key", "a.pub", "setup.exe"}).ExitCode, 0);
  EXPECT_EQ(Run("setup.exe", {"--verify-key", "a.pub", "--test", "-q"}).ExitCode, StubVerifies ? 0 : 2);

  int number = 0;
  for (const TCase& change : cases) {
    SCOPED_TRACE(change.Name);
    const std::string name = "changed" + std::to_string(++number) + ".exe";
    TBytes bytes = testing::ReadBytes(Path(change.Source));
    if (change.Change) change.Change(bytes);
    if (::testing::Test::HasFatalFailure()) return;
    testing::WriteBytes(Path(name), bytes);
    ASSERT_EQ(::chmod(Path(name).c_str(), 0755), 0);

    auto minisign = Minisign({"-V", "-p", "a.pub", "-m", name, "-x", change.Signature});
    EXPECT_NE(minisign.ExitCode, 0) << minisign.Output;
    auto verify = Mirvo({"verify", "--key", "a.pub", name});
    EXPECT_EQ(verify.ExitCode, 3) << verify.Errors;
    EXPECT_NE(verify.Errors.find(change.Says), std::string::npos) << verify.Errors;
    // The installer refuses before it writes anything: the target folder is never made. (One
    // built without signature checks refuses the option itself.)
    const std::string target = "out" + std::to_string(number);
    auto install = Run(name, {"--verify-key", "a.pub", "--target", target, "-q"});
    EXPECT_EQ(install.ExitCode, StubVerifies ? 3 : 2) << install.Errors;
    if (!StubVerifies) {
      EXPECT_NE(install.Errors.find("--verify-key is not available"), std::string::npos) << install.Errors;
    }
    EXPECT_FALSE(PathExists(Path(target)));
  }
}

// The two forgeries of a message without a fixed meaning: a detached signature (minisign's over
// any file, or the .minisig of an installer) replayed as an installer's own behind that file, and
// records moved into the data area. Every checker refuses them and none says "good signature",
// also when the untrusted comment, which nothing signs, is made to look like an embedded one's.
TEST_F(Signing, ReplayedAndShiftedSignaturesAreRefusedByEveryChecker) {
  MakeKeys("k", false, false);
  ASSERT_EQ(Build("setup.exe", "k").ExitCode, 0);
  // An unsigned installer that the publisher signed with minisign alone.
  ASSERT_EQ(Build("plain.exe").ExitCode, 0);
  auto signedPlain = Minisign({"-S", "-W", "-s", "k.key", "-m", "plain.exe"});
  ASSERT_EQ(signedPlain.ExitCode, 0) << signedPlain.Errors;
  const TBytes installer = testing::ReadBytes(Path("setup.exe")), plain = testing::ReadBytes(Path("plain.exe"));
  const std::string installerSignature = testing::ReadText(Path("setup.exe.minisig"));
  const std::string plainSignature = testing::ReadText(Path("plain.exe.minisig"));
  auto asEmbedded = [](std::string signature) {
    return "untrusted comment: mirvo installer signature v2" + signature.substr(signature.find('\n'));
  };
  struct TCase {
    const char* Name;
    TBytes Bytes;
    const char* Says;
  };
  const std::vector<TCase> cases = {
      {"the installer's .minisig replayed", WithSignatureEntry(installer, installerSignature), "older form"},
      {"the installer's .minisig replayed as v2", WithSignatureEntry(installer, asEmbedded(installerSignature)),
       "not an installer's own"},
      {"minisign's own signature replayed", WithSignatureEntry(plain, plainSignature), "older form"},
      {"minisign's own signature replayed as v2", WithSignatureEntry(plain, asEmbedded(plainSignature)),
       "not an installer's own"},
      {"one record shifted", ShiftRecords(installer, 1), "does not match"},
      {"two records shifted", ShiftRecords(installer, 2), "does not match"},
  };
  int number = 0;
  for (const TCase& forged : cases) {
    SCOPED_TRACE(forged.Name);
    const std::string name = "forged" + std::to_string(++number) + ".exe";
    testing::WriteBytes(Path(name), forged.Bytes);
    ASSERT_EQ(::chmod(Path(name).c_str(), 0755), 0);
    auto verify = Mirvo({"verify", "--key", "k.pub", name});
    EXPECT_EQ(verify.ExitCode, 3) << verify.Output << verify.Errors;
    EXPECT_NE(verify.Errors.find(forged.Says), std::string::npos) << verify.Errors;
    EXPECT_FALSE(SaysGoodSignature(verify)) << verify.Output;
    if (!StubVerifies) continue;
    const std::string target = "out" + std::to_string(number);
    auto install = Run(name, {"--verify-key", "k.pub", "--target", target});
    EXPECT_EQ(install.ExitCode, 3) << install.Output << install.Errors;
    EXPECT_NE(install.Errors.find(forged.Says), std::string::npos) << install.Errors;
    EXPECT_FALSE(SaysGoodSignature(install)) << install.Output;
    EXPECT_FALSE(PathExists(Path(target)));
  }
  EXPECT_EQ(Mirvo({"verify", "--key", "k.pub", "setup.exe"}).ExitCode, 0);
}

// The embedded signature and the .minisig do not stand in for each other: the .minisig checks the
// file as minisign does, and the signature inside, taken out, does not check the file with minisign.
TEST_F(Signing, EmbeddedAndDetachedSignaturesAreNotInterchangeable) {
  MakeKeys("k", false, false);
  ASSERT_EQ(Build("setup.exe", "k").ExitCode, 0);
  const TBytes installer = testing::ReadBytes(Path("setup.exe"));
  const size_t at = Find(installer, "untrusted comment: mirvo installer signature v2", ArchiveStartOf(installer));
  ASSERT_NE(at, std::string::npos);
  const size_t end = Find(installer, "\n", Find(installer, "trusted comment: timestamp:", at) + 1);
  const size_t bodyEnd = Find(installer, "\n", end + 1) + 1;
  std::string embedded(installer.begin() + static_cast<std::ptrdiff_t>(at), installer.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
  EXPECT_NE(embedded.find("\tembedded\n"), std::string::npos) << embedded;
  EXPECT_NE(embedded.find("file:setup.exe\t"), std::string::npos) << embedded;
  testing::WriteText(Path("embedded.minisig"), embedded);
  EXPECT_NE(Minisign({"-V", "-p", "k.pub", "-m", "setup.exe", "-x", "embedded.minisig"}).ExitCode, 0);
  EXPECT_EQ(Minisign({"-V", "-p", "k.pub", "-m", "setup.exe"}).ExitCode, 0);
}

// A Windows installer signed with --sign and then with Authenticode (osslsigncode) still passes
// `mirvo verify --key`: the signature inside leaves out exactly what Authenticode changes. Any
// other change fails it; the .minisig, over the file as written, holds for that file only.
TEST_F(Signing, TheSignatureInsideSurvivesAuthenticodeAndNothingElse) {
  const std::string program = MIRVO_PROGRAM;
  const std::string windowsStub = program.substr(0, program.rfind('/')) + "/stub-win64.exe";
  if (!FileExists(windowsStub) || !FileExists("/usr/bin/osslsigncode") || !FileExists("/usr/bin/openssl"))
    GTEST_SKIP() << "needs stub-win64.exe (the windows-stub preset), osslsigncode and openssl";
  MakeKeys("k", false, false);
  auto build = Mirvo({"build", "-q", "--windows", "--no-project", "-o", "setup.exe", "--sign", "k.key",
                      "--password-file", "password", "src/marker.txt", "src/noise.bin"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  auto certificate = RunProcess("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                                     "-subj", "/CN=Mirvo test", "-keyout", "cert.key", "-out", "cert.pem"},
                                Root);
  ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  auto authenticode = RunProcess("/usr/bin/osslsigncode", {"sign", "-certs", "cert.pem", "-key", "cert.key", "-n",
                                                          "Mirvo test", "-in", "setup.exe", "-out", "signed.exe"},
                                 Root);
  ASSERT_EQ(authenticode.ExitCode, 0) << authenticode.Output << authenticode.Errors;
  const TBytes signedBytes = testing::ReadBytes(Path("signed.exe"));
  ASSERT_GT(signedBytes.size(), testing::ReadBytes(Path("setup.exe")).size());

  auto verify = Mirvo({"verify", "--key", "k.pub", "signed.exe"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  EXPECT_NE(verify.Output.find("good signature"), std::string::npos) << verify.Output;
  EXPECT_EQ(RunProcess("/usr/bin/osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", "signed.exe"}, Root).ExitCode, 0);
  EXPECT_EQ(Minisign({"-V", "-p", "k.pub", "-m", "setup.exe"}).ExitCode, 0);
  EXPECT_NE(Minisign({"-V", "-p", "k.pub", "-m", "signed.exe", "-x", "setup.exe.minisig"}).ExitCode, 0);

  const size_t pe = signedBytes[0x3C] | signedBytes[0x3D] << 8;
  struct TCase {
    const char* Name;
    size_t At;
  };
  const std::vector<TCase> changes = {
      {"the PE header's time stamp", pe + 8},
      {"the optional header's size of code", pe + 24 + 4},
      {"the byte before the checksum", pe + 24 + 63},
      {"the byte behind the certificate-table entry", pe + 24 + 144 + 8},
      {"a byte of the stub's first section", 0x400 + 16},
  };
  for (const TCase& change : changes) {
    SCOPED_TRACE(change.Name);
    TBytes bytes = signedBytes;
    bytes[change.At] ^= 0x01;
    testing::WriteBytes(Path("changed.exe"), bytes);
    auto changed = Mirvo({"verify", "--key", "k.pub", "changed.exe"});
    EXPECT_EQ(changed.ExitCode, 3) << changed.Output;
    EXPECT_NE(changed.Errors.find("does not match"), std::string::npos) << changed.Errors;
  }
}

TEST_F(Signing, AFailedSignedBuildWritesNothingAndKeepsTheOldFiles) {
  MakeKeys("k", false, true);
  ASSERT_EQ(Build("setup.exe", "k").ExitCode, 0);
  const TBytes installer = testing::ReadBytes(Path("setup.exe"));
  const TBytes signature = testing::ReadBytes(Path("setup.exe.minisig"));
  testing::WriteText(Path("damaged.key"), "untrusted comment: minisign encrypted secret key\nRWRTY0Iy\n");
  testing::WriteText(Path("public-as-secret.key"), testing::ReadText(Path("k.pub")));
  const std::set<std::string> before = testing::Tree(Root);

  struct TCase {
    const char* Name;
    std::vector<std::string> Sign;
    const char* Says;
  };
  const std::vector<TCase> cases = {
      {"a wrong password", {"--sign", "k.key", "--password-file", "wrong-password"}, "wrong password for the secret key k.key (checksum mismatch)"},
      {"a damaged key file", {"--sign", "damaged.key", "--password-file", "password"}, "damaged.key: not a minisign secret key"},
      {"a public key for a secret one", {"--sign", "public-as-secret.key", "--password-file", "password"}, "public-as-secret.key: not a minisign secret key"},
      {"a key file that does not exist", {"--sign", "none.key", "--password-file", "password"}, "none.key"},
      {"a password file that does not exist", {"--sign", "k.key", "--password-file", "none"}, "none"},
  };
  for (const TCase& failure : cases) {
    SCOPED_TRACE(failure.Name);
    std::vector<std::string> args = {"build", "-q", "--no-project", "-o", "setup.exe"};
    args.insert(args.end(), failure.Sign.begin(), failure.Sign.end());
    args.insert(args.end(), {"src/marker.txt", "src/noise.bin"});
    auto build = Mirvo(args);
    EXPECT_NE(build.ExitCode, 0);
    EXPECT_NE(build.Errors.find(failure.Says), std::string::npos) << build.Errors;
    EXPECT_EQ(testing::ReadBytes(Path("setup.exe")), installer);
    EXPECT_EQ(testing::ReadBytes(Path("setup.exe.minisig")), signature);
    EXPECT_EQ(testing::Tree(Root), before);
  }
  EXPECT_EQ(Build("setup.exe", "k", "wrong-password").ExitCode, 2);  // the user's to fix, not a damaged file
}

TEST_F(Signing, PasswordsNeverComeFromTheCommandLineNorGoIntoTheProject) {
  MakeKeys("k", false, true);
  EXPECT_EQ(Mirvo({"build", "-o", "setup.exe", "--sign", "k.key", "--password", Password, "src/marker.txt"}).ExitCode, 2);
  EXPECT_EQ(Mirvo({"keygen", "--password", Password}).ExitCode, 2);
  // The project keeps the key's path; a build from it signs again, with the password from a file.
  auto build = Mirvo({"build", "-q", "-o", "setup.exe", "--sign", "k.key", "--password-file", "password", "src/marker.txt"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  const std::string project = testing::ReadText(Path("setup.Mirvoproj"));
  EXPECT_NE(project.find("SignKey=k.key\r\n"), std::string::npos) << project;
  EXPECT_EQ(project.find(Password), std::string::npos);
  ASSERT_TRUE(DeleteFile(Path("setup.exe.minisig")));
  auto rebuild = Mirvo({"build", "-q", "setup.Mirvoproj", "--password-file", "password"});
  ASSERT_EQ(rebuild.ExitCode, 0) << rebuild.Errors;
  EXPECT_EQ(Minisign({"-V", "-p", "k.pub", "-m", "setup.exe"}).ExitCode, 0);
}

TEST_F(Signing, AnUnsignedBuildLeavesNoStaleSignatureAndNoSignKeepsTheProjectsKey) {
  MakeKeys("k", false, true);
  auto build = Mirvo({"build", "-o", "setup.exe", "--sign", "k.key", "--password-file", "password", "src/marker.txt"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  ASSERT_TRUE(FileExists(Path("setup.exe.minisig")));
  const std::string project = testing::ReadText(Path("setup.Mirvoproj"));

  // From the project, unsigned: no password is asked, the installer carries no signature, the old
  // .minisig (which could only call the new installer forged) is gone, and the project still
  // names the key.
  auto unsignedBuild = Mirvo({"build", "setup.Mirvoproj", "--no-sign"});
  ASSERT_EQ(unsignedBuild.ExitCode, 0) << unsignedBuild.Errors;
  EXPECT_NE(unsignedBuild.Errors.find("setup.exe.minisig: it signed the installer this build replaced"), std::string::npos) << unsignedBuild.Errors;
  EXPECT_EQ(unsignedBuild.Errors.find("and setup.exe.minisig"), std::string::npos) << unsignedBuild.Errors;
  EXPECT_FALSE(FileExists(Path("setup.exe.minisig")));
  EXPECT_EQ(Mirvo({"verify", "--key", "k.pub", "setup.exe"}).ExitCode, 3);
  EXPECT_EQ(Mirvo({"verify", "setup.exe"}).ExitCode, 0);
  EXPECT_EQ(testing::ReadText(Path("setup.Mirvoproj")), project);

  // A signature file beside the sources is the output's own: never packed, even by a build that
  // does not sign.
  ASSERT_EQ(Mirvo({"build", "-q", "-o", "src/setup.exe", "--sign", "k.key", "--password-file", "password", "-r",
                   "src"}).ExitCode, 0);
  ASSERT_EQ(Mirvo({"build", "-q", "-o", "src/setup.exe", "--no-project", "-r", "src"}).ExitCode, 0);
  EXPECT_FALSE(FileExists(Path("src/setup.exe.minisig")));
  EXPECT_EQ(Mirvo({"list", "src/setup.exe"}).Output.find("minisig"), std::string::npos);

  EXPECT_EQ(Mirvo({"build", "-o", "setup.exe", "--sign", "k.key", "--no-sign", "src/marker.txt"}).ExitCode, 2);
}

TEST_F(Signing, KeygenReplacesNoFileWithoutForceAndKeepsTheSecretPrivate) {
  MakeKeys("k", false, false);
  TFileStamp secret;
  ASSERT_TRUE(GetFileStamp(Path("k.key"), secret));
  EXPECT_EQ(secret.Mode & 0777, 0600u);
  const TBytes publicKey = testing::ReadBytes(Path("k.pub"));
  const TBytes secretKey = testing::ReadBytes(Path("k.key"));

  auto again = Mirvo({"keygen", "--no-password", "-p", "k.pub", "-s", "other.key"});
  EXPECT_EQ(again.ExitCode, 2);
  EXPECT_NE(again.Errors.find("k.pub exists already (use --force to replace it)"), std::string::npos) << again.Errors;
  EXPECT_FALSE(PathExists(Path("other.key")));
  EXPECT_EQ(testing::ReadBytes(Path("k.pub")), publicKey);

  auto forced = Mirvo({"keygen", "-q", "--no-password", "--force", "-p", "k.pub", "-s", "k.key"});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Errors;
  EXPECT_NE(testing::ReadBytes(Path("k.pub")), publicKey);
  EXPECT_NE(testing::ReadBytes(Path("k.key")), secretKey);
  EXPECT_EQ(Mirvo({"keygen", "--no-password", "--password-file", "password"}).ExitCode, 2);
  EXPECT_EQ(Mirvo({"keygen", "-p", "same", "-s", "same", "--no-password"}).ExitCode, 2);
}

}  // namespace
}  // namespace mirvo
