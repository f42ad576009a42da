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
       "setup.exe", "setup.exe.minisig", "trusted comment"},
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
