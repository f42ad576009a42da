// The SHA-256 of every file, as users meet it: `mirvo list --sha256` checked by Debian's own
// `sha256sum -c` in an extracted tree, the same lines whether the installer records the digests
// (`build --sha256`) or not, and an installer that records them, whose file body was exchanged for
// another with a forged CRC-32 (everything CRC-wise consistent), refused by the installer's --test
// and extraction, `mirvo verify` and `mirvo extract`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "archive/zlbarchive.h"
#include "common/archivebuilder.h"
#include "common/crcforgery.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stringlist.h"
#include "testutil.h"

#ifndef MIRVO_PROGRAM
#error "MIRVO_PROGRAM must name the built mirvo"
#endif

namespace mirvo {
namespace {

using testing::TBytes;

class Sha256Cli : public testing::TempDirTest {
 protected:
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  // An installer of the folder app (below Root), with its tree, recording the files' SHA-256s
  // when digests.
  std::string Build(const std::string& name = "app.run", bool digests = true) {
    std::vector<std::string> args = {"build", "-q", "--no-project", "-r", "-o", name, "app"};
    if (digests) args.push_back("--sha256");
    auto built = Mirvo(args);
    EXPECT_EQ(built.ExitCode, 0) << built.Errors;
    return Path(name);
  }
};

TEST_F(Sha256Cli, ListSha256IsWhatSha256SumChecksInTheExtractedTree) {
  for (const char* folder : {"app", "app/sub", "app/sub/deeper"}) ASSERT_TRUE(CreateDirectory(Path(folder)));
  testing::WriteText(Path("app/readme.txt"), "read me\n");
  testing::WriteBytes(Path("app/empty"), {});
  testing::WriteBytes(Path("app/sub/big.bin"), testing::RandomBytes(5 << 20, 1));  // several pieces
  testing::WriteText(Path("app/sub/deeper/two  blanks"), "x\n");
  testing::WriteText(Path("app/*star"), "star\n");
  testing::WriteText(Path("app/line\nbreak"), "escaped\n");  // sha256sum escapes the line
  ASSERT_EQ(::link(Path("app/readme.txt").c_str(), Path("app/sub/also-readme").c_str()), 0);
  ASSERT_EQ(::symlink("readme.txt", Path("app/link").c_str()), 0);
  const std::string installer = Build();
  // Without recorded digests the listing makes them from the files' contents: the same lines.
  const std::string plain = Build("plain.run", false);
  // Six files carry a digest of 32 bytes that no compression takes away (the second name of a
  // file shares its first's).
  EXPECT_LT(testing::ReadBytes(plain).size() + 6 * 32, testing::ReadBytes(installer).size());

  auto list = Mirvo({"list", "--sha256", "app.run"});
  ASSERT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_TRUE(list.Errors.empty()) << list.Errors;
  auto made = Mirvo({"list", "--sha256", "plain.run"});
  ASSERT_EQ(made.ExitCode, 0) << made.Errors;
  EXPECT_TRUE(made.Errors.empty()) << made.Errors;
  EXPECT_EQ(made.Output, list.Output);
  std::vector<std::string> lines;
  std::istringstream in(list.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Every file and the further name of the hard link; not the symbolic link.
  EXPECT_EQ(lines.size(), 7u) << list.Output;
  EXPECT_EQ(list.Output.find("link\n"), std::string::npos) << list.Output;
  // Only the line of the name with a line break is escaped, with a backslash in front.
  for (const auto& line : lines) {
    const bool escaped = line.find("  app/line\\nbreak") != std::string::npos;
    EXPECT_EQ(line.rfind('\\', 0) == 0, escaped) << line;
    const size_t hash = escaped ? 1 : 0;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef", hash), hash + 64) << line;
    EXPECT_EQ(line.compare(hash + 64, 2, "  "), 0) << line;
  }
  EXPECT_NE(list.Output.find("  app/line\\nbreak\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("  app/sub/deeper/two  blanks\n"), std::string::npos) << list.Output;
  testing::WriteText(Path("sums"), list.Output);

  ASSERT_TRUE(CreateDirectory(Path("target")));
  auto install = RunProcess(installer, {"--quiet", "--target", Path("target")}, Root);
  ASSERT_EQ(install.ExitCode, 0) << install.Errors;
  auto check = RunProcess("/usr/bin/sha256sum", {"--strict", "-c", Path("sums")}, Path("target"));
  EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
  EXPECT_NE(check.Output.find("app/sub/big.bin: OK"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("app/sub/also-readme: OK"), std::string::npos) << check.Output;
  size_t oks = 0;
  for (size_t at = 0; (at = check.Output.find(": OK\n", at)) != std::string::npos; ++at) ++oks;
  EXPECT_EQ(oks, 7u) << check.Output;

  // And it is a check: a changed file fails it.
  testing::WriteText(Path("target/app/sub/deeper/two  blanks"), "y\n");
  check = RunProcess("/usr/bin/sha256sum", {"-c", Path("sums")}, Path("target"));
  EXPECT_EQ(check.ExitCode, 1);
  EXPECT_NE(check.Output.find("app/sub/deeper/two  blanks: FAILED"), std::string::npos) << check.Output;
}

TEST_F(Sha256Cli, ListSha256OfAnArchiveWithoutATreeListsEveryFileAndReportsDamage) {
  testing::WriteText(Path("a.txt"), "a\n");
  testing::WriteText(Path("b.txt"), std::string(1000, 'b'));
  auto archiveOf = [&](const std::string& name) {
    // The archive component without a tree, as any older writer made archives.
    TZLBArchive archive;
    archive.CreateArchive(Path(name));
    TStringList files;
    files.Add(Path("a.txt"));
    files.Add(Path("b.txt"));
    archive.AddFiles(files);
  };
  archiveOf("plain.zlb");
  auto list = Mirvo({"list", "--sha256", "plain.zlb"});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  auto sums = RunProcess("/usr/bin/sha256sum", {"a.txt", "b.txt"}, Root);
  ASSERT_EQ(sums.ExitCode, 0);
  EXPECT_EQ(list.Output, sums.Output);

  // A body that fails its CRC-32 is named, and the others listed.
  testing::TArchiveBuilder damaged;
  damaged.Add("a.txt", "a\n").FileCRC = 1;
  damaged.Add("b.txt", std::string(1000, 'b'));
  testing::WriteBytes(Path("damaged.zlb"), damaged.Build());
  list = Mirvo({"list", "--sha256", "damaged.zlb"});
  EXPECT_EQ(list.ExitCode, 3);
  EXPECT_NE(list.Errors.find("a.txt"), std::string::npos) << list.Errors;
  EXPECT_EQ(list.Output, sums.Output.substr(sums.Output.find('\n') + 1));

  auto both = Mirvo({"list", "-l", "--sha256", "plain.zlb"});
  EXPECT_EQ(both.ExitCode, 2);
  EXPECT_NE(both.Errors.find("--long and --sha256 cannot be combined"), std::string::npos) << both.Errors;
}

// A file's body exchanged for other bytes of its stored size whose CRC-32 is forged to the
// recorded one: the entry's CRC-32 and the archive's both still hold, so only the SHA-256 finds it.
// The bodies are random bytes, which the build stores as they are; the large one is streamed
// through a temporary file when extracted.
TEST_F(Sha256Cli, ABodyExchangedWithAForgedCrc32IsRefusedByEveryReader) {
  ASSERT_TRUE(CreateDirectory(Path("app")));
  const TBytes small = testing::RandomBytes(4096, 1), large = testing::RandomBytes(3 << 20, 2);
  testing::WriteBytes(Path("app/small.bin"), small);
  testing::WriteBytes(Path("app/large.bin"), large);
  testing::WriteText(Path("app/other.txt"), "other\n");
  const std::string installer = Build();
  const TBytes original = testing::ReadBytes(installer);
  struct TCase {
    const char* Name;
    const TBytes* Body;
  } cases[] = {{"small.bin", &small}, {"large.bin", &large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes forged = testing::RandomBytes(c.Body->size(), 99);
    const auto crc = static_cast<uint32_t>(::crc32(0, c.Body->data(), static_cast<uInt>(c.Body->size())));
    testing::ForgeCrc32Tail(forged, crc);
    ASSERT_EQ(::crc32(0, forged.data(), static_cast<uInt>(forged.size())), crc);
    TBytes tampered = original;
    const auto at = std::search(tampered.begin(), tampered.end(), c.Body->begin(), c.Body->end());
    ASSERT_NE(at, tampered.end());
    std::copy(forged.begin(), forged.end(), at);
    const std::string path = Path("tampered.run");
    testing::WriteBytes(path, tampered);
    ASSERT_TRUE(SetFileMode(path, 0755));
    const std::string said = std::string("app/") + c.Name + ": the content is damaged (SHA-256 mismatch)";

    auto test = RunProcess(path, {"--test"}, Root);
    auto install = RunProcess(path, {"--quiet", "--target", Path("installed")}, Root);
    auto verify = Mirvo({"verify", "tampered.run"});
    auto extract = Mirvo({"extract", "tampered.run", "-C", "extracted"});
    for (const auto* result : {&test, &install, &verify, &extract}) {
      EXPECT_EQ(result->ExitCode, 3) << result->Errors;
      EXPECT_NE(result->Errors.find(said), std::string::npos) << result->Errors;
      EXPECT_EQ(result->Errors.find("CRC-32"), std::string::npos) << result->Errors;
    }
    // The installer and mirvo extract both remove the folder they made.
    EXPECT_FALSE(PathExists(Path("installed")));
    EXPECT_FALSE(PathExists(Path("extracted")));
    EXPECT_TRUE(TmpEntries().empty());
  }
  // The installer as it was built passes every check.
  EXPECT_EQ(RunProcess(installer, {"--test"}, Root).ExitCode, 0);
  EXPECT_EQ(Mirvo({"verify", "app.run"}).ExitCode, 0);
}

}  // namespace
}  // namespace mirvo
