// Trees that come out as they were packed: the real `mirvo build -r` over a tree of every kind of
// path, extracted by the real installer and by `mirvo extract`, as root and as another user, and
// compared with find's listing of both sides (type, mode, link text, modification time, name).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "archive/archivereader.h"
#include "archive/treeinfo.h"
#include "loweredlimits.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testutil.h"

#if !defined(MIRVO_PROGRAM) || !defined(MIRVO_LIMITED_PROGRAM)
#error "MIRVO_PROGRAM and MIRVO_LIMITED_PROGRAM must name the built mirvo and mirvo-limited"
#endif

namespace mirvo {
namespace {

// Seconds since 1970 of the times the fixture's paths get: all in the past, one with nanoseconds.
constexpr time_t Past = 1577934245;  // 2020-01-02 03:04:05 UTC

class TreeRoundTrip : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(SetFileMode(Root, 0755));
    MakeTree(Path("src/app"), false);
  }

  // The fixture: files of many modes, a script without "#!" that is executable and a 644 one
  // with it, links to a file, to a folder, absolute and dangling, a hard link pair, a private
  // folder, an empty 0750 folder and nested empty folders. reversed creates the same tree in
  // another order, so that the system lists its folders in another order.
  void MakeTree(const std::string& top, bool reversed) {
    ASSERT_TRUE(CreateDirectory(ExtractFilePath(top))) << top;
    ASSERT_TRUE(CreateDirectory(top));
    struct TFile {
      const char* Name;
      unsigned Mode;
      const char* Content;
    };
    std::vector<TFile> files = {
        {"key", 0600, "secret\n"},          {"group", 0640, "group\n"},       {"readonly", 0444, "ro\n"},
        {"bin/run", 0700, "#!/bin/sh\n"},   {"bin/tool", 0755, "no magic\n"}, {"bin/setuid", 04755, "s\n"},
        {"script", 0644, "#!/bin/sh\necho not executable\n"},   {"lib/libfoo.so.1.2", 0644, "library\n"},
        {"private/data", 0600, "p\n"},      {"hard1", 0644, "hard\n"},
    };
    std::vector<std::string> folders = {"bin", "lib", "private", "logs", "var", "var/run", "var/run/empty"};
    if (reversed) {
      std::reverse(files.begin(), files.end());
      std::reverse(folders.begin(), folders.end());
    }
    for (const auto& folder : folders) {
      for (size_t end = 0; end != std::string::npos;) {
        end = folder.find('/', end + 1);
        ::mkdir((top + "/" + folder.substr(0, end)).c_str(), 0755);
      }
      ASSERT_TRUE(DirectoryExists(top + "/" + folder)) << folder;
    }
    for (const auto& file : files) {
      testing::WriteText(top + "/" + file.Name, file.Content);
      ASSERT_EQ(::chmod((top + "/" + file.Name).c_str(), file.Mode), 0) << file.Name;
    }
    ASSERT_EQ(::link((top + "/hard1").c_str(), (top + "/hard2").c_str()), 0);
    ASSERT_EQ(::symlink("libfoo.so.1.2", (top + "/lib/libfoo.so.1").c_str()), 0);
    ASSERT_EQ(::symlink("libfoo.so.1", (top + "/lib/libfoo.so").c_str()), 0);
    ASSERT_EQ(::symlink("lib", (top + "/libdir").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", (top + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (top + "/dangling").c_str()), 0);
    ASSERT_EQ(::chmod((top + "/private").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((top + "/logs").c_str(), 0750), 0);
    // Times last, the deepest first, links themselves included.
    auto listing = RunProcess("/usr/bin/find", {".", "-depth"}, top);
    ASSERT_EQ(listing.ExitCode, 0);
    std::istringstream names(listing.Output);
    for (std::string name; std::getline(names, name);) {
      struct timespec times[2] = {{Past, 0}, {Past, name == "./key" ? 123456789 : 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (top + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
  }

  // find's view of a tree: type, mode, link text, time (seconds with fraction), name; sorted by
  // name. modes, when given, turns each mode into the one expected.
  std::string Listing(const std::string& top, unsigned (*modes)(char, unsigned) = nullptr) {
    auto found = RunProcess("/usr/bin/find", {".", "-printf", "%y %m %l %T@ %p\n"}, top);
    EXPECT_EQ(found.ExitCode, 0) << found.Errors;
    std::vector<std::string> lines;
    std::istringstream in(found.Output);
    for (std::string line; std::getline(in, line);) {
      if (modes) {
        std::istringstream fields(line);
        std::string type, mode, rest;
        fields >> type >> mode;
        std::getline(fields, rest);
        char text[16];
        std::snprintf(text, sizeof text, "%o", modes(type[0], static_cast<unsigned>(std::stoul(mode, nullptr, 8))));
        line = type + " " + text + rest;
      }
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.rfind(' ')) < b.substr(b.rfind(' '));
    });
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  TProcessResult Mirvo(const std::vector<std::string>& args, const std::string& folder = "") {
    return RunProcess(MIRVO_PROGRAM, args, folder.empty() ? Path("src") : folder);
  }

  std::string Build(const std::string& name = "app.run", const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"build", "-q", "--no-project", "-r", "-o", Path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("app");
    auto built = Mirvo(args);
    EXPECT_EQ(built.ExitCode, 0) << built.Errors;
    return Path(name);
  }

  // The installer run as nobody with the umask 027 in a folder nobody may write to.
  TProcessResult RunAsNobody(const std::string& installer, const std::string& target) {
    return RunProcess("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                       "umask 027 && exec \"$0\" --quiet --target \"$1\"", installer, target},
                      Root);
  }
};

TEST_F(TreeRoundTrip, RootGetsEveryPathExactlyAsPacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string installer = Build();
  const std::string expected = Listing(Path("src/app"));
  ASSERT_NE(expected.find("f 4755 "), std::string::npos) << expected;  // the fixture is what it says

  struct TCase {
    const char* Name;
    std::function<TProcessResult(const std::string& target)> Extract;
  } cases[] = {
      {"installer", [&](const std::string& target) { return RunProcess(installer, {"--quiet", "--target", target}, Root); }},
      {"mirvo extract", [&](const std::string& target) { return Mirvo({"extract", "-q", installer, "-C", target}, Root); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target = Path(std::string("out-") + (c.Name[0] == 'i' ? "installer" : "extract"));
    auto run = c.Extract(target);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(Listing(target + "/app"), expected);
    struct stat first {}, second {};
    ASSERT_EQ(::stat((target + "/app/hard1").c_str(), &first), 0);
    ASSERT_EQ(::stat((target + "/app/hard2").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << "a hard link pair comes out as one file";
  }
}

TEST_F(TreeRoundTrip, AnotherUserGetsTheModesLessItsUmaskAndNoSetUserId) {
  if (::geteuid() != 0 || !FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const std::string installer = Build();
  ASSERT_TRUE(SetFileMode(installer, 0755));
  ASSERT_TRUE(CreateDirectory(Path("shared")));
  ASSERT_TRUE(SetFileMode(Path("shared"), 0777));
  auto run = RunAsNobody(installer, Path("shared/out"));
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  auto lessUmask = [](char type, unsigned mode) { return type == 'l' ? mode : mode & ~027u & ~06000u; };
  EXPECT_EQ(Listing(Path("shared/out/app")), Listing(Path("src/app"), lessUmask));
}

TEST_F(TreeRoundTrip, TheSameTreeGivesTheSameBytesAndTimesStayWithinSourceDateEpoch) {
  MakeTree(Path("other/app"), true);
  const std::string first = Build("first.run");
  auto second = Mirvo({"build", "-q", "--no-project", "-r", "-o", Path("second.run"), "app"}, Path("other"));
  ASSERT_EQ(second.ExitCode, 0) << second.Errors;
  EXPECT_EQ(testing::ReadBytes(first), testing::ReadBytes(Path("second.run")));

  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  const std::string clamped = Build("clamped.run");
  unsetenv("SOURCE_DATE_EPOCH");
  auto listed = Mirvo({"list", "-l", clamped});
  EXPECT_EQ(listed.ExitCode, 0) << listed.Errors;
  EXPECT_EQ(listed.Output.find("2020-01-02"), std::string::npos) << listed.Output;
  EXPECT_NE(listed.Output.find("-rw------- "), std::string::npos) << listed.Output;
  EXPECT_NE(listed.Output.find(" 2001-09-09 01:46:40 app/key\n"), std::string::npos) << listed.Output;
}

// A payload past the format's limit (lowered to 4 MiB) is written as several archives behind the
// stub: the installer and `mirvo list`, `verify` and `extract` read them as one, a file past the
// limit once at its true size, and every path comes out as it was packed.
TEST_F(TreeRoundTrip, APayloadOfSeveralArchivesComesOutAsPacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::WriteBytes(Path("src/app/big.bin"), testing::RandomBytes(5 << 20, 7));
  testing::WriteBytes(Path("src/app/lib/data.txt"), testing::TextBytes(3 << 20, 8));
  testing::WriteBytes(Path("src/app/noise.bin"), testing::RandomBytes(3 << 20, 9));
  const std::string installer = Path("app.run");
  {
    testing::TLoweredLimits limits({.FormatLimit = 4 << 20, .SplitSize = 2 << 20});
    auto built = RunProcess(MIRVO_LIMITED_PROGRAM,
                            {"build", "-q", "--no-project", "-r", "-l", "fastest", "-o", installer, "app"}, Path("src"));
    ASSERT_EQ(built.ExitCode, 0) << built.Errors;
  }
  {
    // big.bin's parts (2 MiB of random bytes each) take an archive each: a part opens one.
    TArchiveReader reader;
    reader.Open(installer);
    EXPECT_GE(reader.ArchiveCount(), 3u);
    const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
    ASSERT_TRUE(tree);
    bool partOpensAnArchive = false;
    for (size_t i = 1; i < reader.Entries().size(); ++i)
      partOpensAnArchive = partOpensAnArchive || (tree->Of(i).Kind == TTreeKind::Part &&
                                                  reader.Entries().ArchiveOf(i) != reader.Entries().ArchiveOf(i - 1));
    EXPECT_TRUE(partOpensAnArchive);
  }

  auto list = Mirvo({"list", installer}, Root);
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("     5242880 "), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find(".part0"), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find(".mirvo-"), std::string::npos) << list.Output;
  auto verify = Mirvo({"verify", installer}, Root);
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  auto installerList = RunProcess(installer, {"--list"}, Root);
  EXPECT_EQ(installerList.ExitCode, 0) << installerList.Errors;
  EXPECT_NE(installerList.Output.find("     5242880 "), std::string::npos) << installerList.Output;
  auto test = RunProcess(installer, {"--test"}, Root);
  EXPECT_EQ(test.ExitCode, 0) << test.Errors;

  const std::string expected = Listing(Path("src/app"));
  for (const char* how : {"installer", "mirvo extract"}) {
    SCOPED_TRACE(how);
    const std::string target = Path(std::string("out-") + (how[0] == 'i' ? "installer" : "extract"));
    auto run = how[0] == 'i' ? RunProcess(installer, {"--quiet", "--target", target}, Root)
                             : Mirvo({"extract", "-q", installer, "-C", target}, Root);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(Listing(target + "/app"), expected);
    EXPECT_TRUE(testing::ReadBytes(target + "/app/big.bin") == testing::ReadBytes(Path("src/app/big.bin")));
  }
}

TEST_F(TreeRoundTrip, LongListingsShowModesTimesAndLinks) {
  const std::string installer = Build();
  auto listed = Mirvo({"list", "-l", installer});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Errors;
  for (const char* line : {"drwxr-x---            0 2020-01-02 03:04:05 app/logs/\n",
                           "drwxr-xr-x            0 2020-01-02 03:04:05 app/var/run/empty/\n",
                           "-rwsr-xr-x            2 2020-01-02 03:04:05 app/bin/setuid\n",
                           "lrwxrwxrwx            0 2020-01-02 03:04:05 app/absolute -> /etc/hostname\n",
                           "lrwxrwxrwx            0 2020-01-02 03:04:05 app/dangling -> nowhere\n",
                           "-rw-r--r--            0 2020-01-02 03:04:05 app/hard2 link to app/hard1\n"})
    EXPECT_NE(listed.Output.find(line), std::string::npos) << line << listed.Output;
  // The installer's own listing says the same.
  auto stub = RunProcess(installer, {"--list", "-l"}, Root);
  EXPECT_EQ(stub.ExitCode, 0) << stub.Errors;
  EXPECT_EQ(stub.Output, listed.Output);
  // The links' bodies are their texts: a library and its two links cost one library.
  auto plain = Mirvo({"list", installer});
  EXPECT_NE(plain.Output.find("          11           11 stored  "), std::string::npos) << plain.Output;
  EXPECT_EQ(plain.Output.find("library"), std::string::npos);
}

TEST_F(TreeRoundTrip, FollowStoresWhatLinksPointToAndNamesWhatCannotBeStored) {
  ASSERT_EQ(::symlink("..", Path("src/app/lib/up").c_str()), 0);  // a loop once followed
  ASSERT_EQ(::mkfifo(Path("src/app/pipe").c_str(), 0644), 0);
  auto built = Mirvo({"build", "-q", "--no-project", "-r", "-L", "-o", Path("followed.run"), "app"});
  EXPECT_EQ(built.ExitCode, 1) << built.Errors;
  // The loop is met twice: through lib and through the link to lib.
  for (const std::string& said : {Path("src/app/lib/up") + ": the link leads back into a folder above it",
                                  Path("src/app/libdir/up") + ": the link leads back into a folder above it",
                                  Path("src/app/dangling") + "): the link leads to nothing",
                                  Path("src/app/pipe") + "): it is a named pipe, not a file",
                                  std::string("4 files were left out")})
    EXPECT_NE(built.Errors.find(said), std::string::npos) << said << "\n" << built.Errors;
  auto run = RunProcess(Path("followed.run"), {"--quiet", "--target", Path("out")}, Root);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_FALSE(IsSymbolicLink(Path("out/app/lib/libfoo.so")));
  EXPECT_EQ(testing::ReadText(Path("out/app/lib/libfoo.so")), "library\n");
  EXPECT_EQ(testing::ReadText(Path("out/app/libdir/libfoo.so.1.2")), "library\n");

  // Without --follow the same pipe is named as well, and the links go in as links.
  built = Mirvo({"build", "-q", "--no-project", "-r", "-o", Path("kept.run"), "app"});
  EXPECT_EQ(built.ExitCode, 1) << built.Errors;
  EXPECT_NE(built.Errors.find("it is a named pipe, not a file"), std::string::npos) << built.Errors;
  EXPECT_NE(built.Errors.find("1 file was left out"), std::string::npos) << built.Errors;
}

// Names from the tree reach the terminal escaped, whatever message quotes them: a file named to
// retitle the terminal, left out as a pipe, and one named with a C1 control that a Windows
// installer would refuse.
TEST_F(TreeRoundTrip, NamesInMessagesCannotDriveTheTerminal) {
  const std::string hostile = "t\x1B]0;PWNED\x07";
  ASSERT_EQ(::mkfifo(Path("src/app/" + hostile).c_str(), 0644), 0);
  testing::WriteText(Path("src/app/c1\xC2\x9B "), "x");
  auto built = Mirvo({"build", "--no-project", "--windows", "-r", "-o", Path("hostile.exe"), "app"});
  EXPECT_EQ(built.ExitCode, 1) << built.Errors;
  for (const auto& text : {built.Errors, built.Output}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  }
  EXPECT_NE(built.Errors.find("t\\x1B]0;PWNED\\x07): it is a named pipe"), std::string::npos) << built.Errors;
  EXPECT_NE(built.Errors.find("c1\\xC2\\x9B : the Windows installer would refuse it"), std::string::npos) << built.Errors;
}

}  // namespace
}  // namespace mirvo
