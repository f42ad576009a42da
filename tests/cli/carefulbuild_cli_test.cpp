// Builds that take care of their users, run as a user runs them: a build never writes over what it
// packs, does not need the temporary folder to hold the installer, warns at build time about what
// would fail at install time, and takes the files a user means (--exclude, --files-from); and
// installers that take makeself's spellings and install a file listed twice.
#include <gtest/gtest.h>

// Mounting a small tmpfs and making hard links (tests only).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "app/core/project.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TBytes;

class CarefulBuild : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(CreateDirectory(Path("ov")));
    testing::WriteText(Path("ov/notes.txt"), "my notes\n");
    testing::WriteText(Path("ov/b.txt"), "b\n");
  }
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  TProcessResult Shell(const std::string& command) { return RunProcess("/bin/sh", {"-c", command}, Root); }
  // The paths an installer writes its files to, in byte order.
  std::vector<std::string> Listed(const std::string& installer) {
    const auto list = Mirvo({"list", "--sha256", installer});
    EXPECT_EQ(list.ExitCode, 0) << list.Errors;
    std::vector<std::string> names;
    std::istringstream lines(list.Output);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 66) names.push_back(line.substr(66));
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names beside the output other than those expected: what a build may have left behind.
  std::vector<std::string> HiddenLeftovers(const std::string& folder) {
    std::vector<TDirectoryEntry> entries;
    std::vector<std::string> names;
    ListDirectory(Path(folder), entries);
    for (const auto& e : entries)
      if (e.Name.starts_with(".mirvo-") || e.Name.starts_with("ZLB")) names.push_back(e.Name);
    return names;
  }
};

// The output may be a listed file under another name or a hard link of it; so may its project
// file and its signature file, which every build writes or removes.
struct TOwnSource {
  const char* Name;
  std::vector<std::string> Arguments;
  const char* Named;  // what the message names as replaced
};

class BuildOntoItsSource : public CarefulBuild, public ::testing::WithParamInterface<TOwnSource> {};

TEST_P(BuildOntoItsSource, IsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(::link(Path("ov/notes.txt").c_str(), Path("ov/linked.txt").c_str()), 0);
  testing::WriteText(Path("ov/x.Mirvoproj"), "[Setup]\r\n");
  testing::WriteText(Path("ov/x.run.minisig"), "signature\n");
  std::vector<std::string> args = {"build", "-q"};
  args.insert(args.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  const auto build = Mirvo(args);
  EXPECT_EQ(build.ExitCode, 2) << build.Errors;
  EXPECT_NE(build.Errors.find(std::string("would replace ") + GetParam().Named + ", one of the files to pack"),
            std::string::npos)
      << build.Errors;
  EXPECT_EQ(testing::ReadText(Path("ov/notes.txt")), "my notes\n");
  EXPECT_EQ(testing::ReadText(Path("ov/x.Mirvoproj")), "[Setup]\r\n");
  EXPECT_EQ(testing::ReadText(Path("ov/x.run.minisig")), "signature\n");
  EXPECT_FALSE(PathExists(Path("ov/notes.Mirvoproj")));
  EXPECT_FALSE(PathExists(Path("ov/x.run")));
  EXPECT_TRUE(HiddenLeftovers("ov").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildOntoItsSource,
    ::testing::Values(TOwnSource{"TheOutputItself", {"-o", "ov/notes.txt", "ov/notes.txt", "ov/b.txt"}, "ov/notes.txt"},
                      TOwnSource{"AnotherSpelling", {"-o", "ov/./notes.txt", "ov/b.txt", "ov/../ov/notes.txt"},
                                 "ov/../ov/notes.txt"},
                      TOwnSource{"AHardLinkOfIt", {"-o", "ov/linked.txt", "ov/notes.txt"}, "ov/notes.txt"},
                      TOwnSource{"ItsProjectFile", {"-o", "ov/x.run", "ov/b.txt", "ov/x.Mirvoproj"},
                                 "ov/x.Mirvoproj (its project file)"},
                      TOwnSource{"ItsSignatureFile", {"-o", "ov/x.run", "ov/x.run.minisig"},
                                 "ov/x.run.minisig (its signature file)"}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// A temporary folder far smaller than the installer: the work file lives beside the output.
TEST_F(CarefulBuild, ASmallTemporaryFolderDoesNotLimitTheInstaller) {
  const std::string small = Path("small-tmp");
  ASSERT_TRUE(CreateDirectory(small));
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (it needs root)";
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{small};
  const TBytes big = testing::RandomBytes(5 * 1000 * 1000, 5);
  testing::WriteBytes(Path("ov/big.bin"), big);
  ASSERT_TRUE(CreateDirectory(Path("out")));

  const auto build = RunProcess("/usr/bin/env", {"TMPDIR=" + small, MIRVO_PROGRAM, "build", "-q", "-r", "-o",
                                                 "ov/setup.run", "ov"},
                                Root);
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  const auto installed = RunProcess(Path("ov/setup.run"), {"--quiet", "--target", Path("out")}, Root);
  ASSERT_EQ(installed.ExitCode, 0) << installed.Errors;
  EXPECT_EQ(testing::ReadBytes(Path("out/ov/big.bin")), big);
  // The private folder beside the output, inside the folder being packed, went neither into the
  // installer nor stayed behind; the small folder holds nothing of the build.
  for (const std::string& name : Listed("ov/setup.run")) EXPECT_EQ(name.find(".mirvo-"), std::string::npos) << name;
  EXPECT_TRUE(HiddenLeftovers("ov").empty());
  std::vector<TDirectoryEntry> inSmall;
  ASSERT_TRUE(ListDirectory(small, inSmall));
  EXPECT_EQ(std::count_if(inSmall.begin(), inSmall.end(), [](const auto& e) { return e.Name != "." && e.Name != ".."; }),
            0);
}

// What would fail when the installer runs is said when it is built, and the build goes on.
struct TSetupCheck {
  const char* Name;
  const char* Script;        // the content of the packed file run.sh
  unsigned Mode;             // its permission bits
  const char* Run;           // the setup command
  const char* Warning;       // a part of the warning, or null: none
  int InstallStatus;         // what the installer's run then comes to
};

class SetupScriptCheck : public CarefulBuild, public ::testing::WithParamInterface<TSetupCheck> {};

TEST_P(SetupScriptCheck, WarnsOfWhatTheInstallWouldMeet) {
  const TSetupCheck& c = GetParam();
  testing::WriteText(Path("ov/run.sh"), c.Script);
  ASSERT_EQ(::chmod(Path("ov/run.sh").c_str(), c.Mode), 0);
  const auto build = Mirvo({"build", "-q", "--no-project", "--run", c.Run, "-o", "setup.run", "ov/run.sh"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  if (c.Warning) {
    EXPECT_NE(build.Errors.find(std::string("warning: ") + "the setup"), std::string::npos) << build.Errors;
    EXPECT_NE(build.Errors.find(c.Warning), std::string::npos) << build.Errors;
    EXPECT_NE(build.Errors.find("run.sh"), std::string::npos) << build.Errors;
  } else {
    EXPECT_EQ(build.Errors.find("warning"), std::string::npos) << build.Errors;
  }
  ASSERT_TRUE(CreateDirectory(Path("in")));
  const auto installed = RunProcess(Path("setup.run"), {"--quiet", "--target", Path("in")}, Root);
  EXPECT_EQ(installed.ExitCode, c.InstallStatus) << installed.Errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupScriptCheck,
    ::testing::Values(
        TSetupCheck{"CrLfScript", "#!/bin/sh\r\necho set up\r\n", 0755, "./run.sh", "ends its lines in CR LF", 127},
        TSetupCheck{"CrLfScriptThroughSh", "true\r\n", 0644, "sh ./run.sh", "ends its lines in CR LF", 127},
        TSetupCheck{"NoExecuteBit", "#!/bin/sh\necho set up\n", 0644, "./run.sh", "has no execute bit (mode 0644)", 126},
        TSetupCheck{"SoundScript", "#!/bin/sh\necho set up\n", 0755, "./run.sh", nullptr, 0},
        TSetupCheck{"ThroughShNeedsNoExecuteBit", "echo set up\n", 0644, "sh ./run.sh", nullptr, 0}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(CarefulBuild, ALatin1LicenseIsShownAsItsLettersAndBytesNoEncodingExplainsAreRefused) {
  testing::WriteText(Path("latin1"), "Licence d\xE9velopp\xE9" "e \x80 5\n");
  const auto build = Mirvo({"build", "-q", "--no-project", "--license", "latin1", "-o", "setup.run", "ov/b.txt"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  EXPECT_NE(build.Errors.find("warning: the license file latin1 is not UTF-8"), std::string::npos) << build.Errors;
  const auto shown = Shell("echo y | LC_ALL=C.UTF-8 ./setup.run --target in");
  EXPECT_EQ(shown.ExitCode, 0) << shown.Errors;
  EXPECT_NE(shown.Output.find("Licence d\xC3\xA9velopp\xC3\xA9" "e \xE2\x82\xAC 5"), std::string::npos) << shown.Output;

  testing::WriteText(Path("undefined"), "Windows-1252 leaves \x81 undefined\n");
  const auto refused = Mirvo({"build", "-q", "--license", "undefined", "-o", "bad.run", "ov/b.txt"});
  EXPECT_EQ(refused.ExitCode, 2) << refused.Errors;
  EXPECT_NE(refused.Errors.find("The license file undefined is not text"), std::string::npos) << refused.Errors;
  EXPECT_FALSE(PathExists(Path("bad.run")));
}

// makeself's spellings of the installer's options.
TEST_F(CarefulBuild, InstallersTakeMakeselfsSpellings) {
  testing::WriteText(Path("ov/run.sh"), "#!/bin/sh\necho the command ran\n");
  ASSERT_EQ(::chmod(Path("ov/run.sh").c_str(), 0755), 0);
  ASSERT_EQ(Mirvo({"build", "-q", "--no-project", "--run", "./run.sh", "-o", "setup.run", "ov/run.sh"}).ExitCode, 0);

  const auto check = Shell("./setup.run --check");
  EXPECT_EQ(check.ExitCode, 0) << check.Errors;
  EXPECT_NE(check.Output.find("1 file(s) tested, all OK"), std::string::npos) << check.Output;
  EXPECT_FALSE(PathExists(Path("run.sh")));

  const auto plain = Shell("./setup.run --nox11 --noprogress --nodiskspace --target plain");
  EXPECT_EQ(plain.ExitCode, 0) << plain.Errors;
  EXPECT_NE(plain.Output.find("the command ran"), std::string::npos) << plain.Output;

  const auto declined = Shell("echo n | ./setup.run --confirm --target declined");
  EXPECT_EQ(declined.ExitCode, 1) << declined.Errors;
  EXPECT_EQ(declined.Output.find("the command ran"), std::string::npos) << declined.Output;
  EXPECT_NE(declined.Errors.find("the setup command was not run"), std::string::npos) << declined.Errors;
  EXPECT_TRUE(FileExists(Path("declined/run.sh")));

  const auto confirmed = Shell("echo y | ./setup.run --confirm --target confirmed");
  EXPECT_EQ(confirmed.ExitCode, 0) << confirmed.Errors;
  EXPECT_NE(confirmed.Output.find("Run the setup command ./run.sh now? [Y/n]"), std::string::npos) << confirmed.Output;
  EXPECT_NE(confirmed.Output.find("the command ran"), std::string::npos) << confirmed.Output;

  const auto help = Shell("./setup.run --help");
  for (const char* name : {"--check", "--confirm", "--nodiskspace", "--noprogress", "--nox11"})
    EXPECT_NE(help.Output.find(name), std::string::npos) << name;
}

// --exclude patterns: a glob on the stored path or its last part; "/" at the end for folders.
struct TExclusion {
  const char* Name;
  std::vector<std::string> Patterns;
  std::vector<std::string> Stored;
};

class Exclusions : public CarefulBuild, public ::testing::WithParamInterface<TExclusion> {
 protected:
  void SetUp() override {
    CarefulBuild::SetUp();
    for (const char* folder : {"app", "app/src", "app/build", "app/doc", "app/doc/build"}) ASSERT_TRUE(CreateDirectory(Path(folder)));
    for (const char* file : {"app/src/a.c", "app/src/a.o", "app/build/x", "app/doc/build/y", "app/doc/readme"})
      testing::WriteText(Path(file), file);
  }
};

TEST_P(Exclusions, LeaveOutWhatTheyMatchAndTheProjectKeepsThem) {
  std::vector<std::string> args = {"build", "-q", "-r", "-o", "setup.run", "app"};
  for (const auto& pattern : GetParam().Patterns) args.insert(args.begin() + 2, {"--exclude", pattern});
  const auto build = Mirvo(args);
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  EXPECT_EQ(Listed("setup.run"), GetParam().Stored);
  EXPECT_EQ(LoadProject(Path("setup.Mirvoproj")).Settings.Exclude.size(), GetParam().Patterns.size());
  // Built again from its project, from another folder: the same files.
  ASSERT_TRUE(CreateDirectory(Path("elsewhere")));
  ASSERT_EQ(RunProcess(MIRVO_PROGRAM, {"build", "-q", Path("setup.Mirvoproj")}, Path("elsewhere")).ExitCode, 0);
  EXPECT_EQ(Listed("setup.run"), GetParam().Stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Exclusions,
    ::testing::Values(
        TExclusion{"None", {}, {"app/build/x", "app/doc/build/y", "app/doc/readme", "app/src/a.c", "app/src/a.o"}},
        TExclusion{"ByLastPart", {"*.o"}, {"app/build/x", "app/doc/build/y", "app/doc/readme", "app/src/a.c"}},
        TExclusion{"FoldersOnly", {"build/"}, {"app/doc/readme", "app/src/a.c", "app/src/a.o"}},
        TExclusion{"AFileOfAFoldersName", {"x", "y"}, {"app/doc/readme", "app/src/a.c", "app/src/a.o"}},
        TExclusion{"ByStoredPath", {"app/doc/*"}, {"app/build/x", "app/src/a.c", "app/src/a.o"}},
        TExclusion{"Sets", {"[ab].?", "read*"}, {"app/build/x", "app/doc/build/y"}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(CarefulBuild, FilesFromAListFileStandardInputOrNulSeparatedNames) {
  testing::WriteText(Path("list.txt"), "ov/notes.txt\r\n\nov/b.txt\n");
  const auto fromFile = Mirvo({"build", "-q", "--files-from", "list.txt", "-o", "one.run"});
  ASSERT_EQ(fromFile.ExitCode, 0) << fromFile.Errors;
  EXPECT_EQ(Listed("one.run"), (std::vector<std::string>{"b.txt", "notes.txt"}));
  const TProject project = LoadProject(Path("one.Mirvoproj"));
  EXPECT_EQ(project.Settings.FilesFrom, "list.txt");
  EXPECT_EQ(project.Files.Count(), 0);
  // The project reads its list again: a name added to it goes into the next build.
  testing::WriteText(Path("ov/c.txt"), "c\n");
  testing::WriteText(Path("list.txt"), "ov/notes.txt\nov/b.txt\nov/c.txt\n");
  ASSERT_TRUE(CreateDirectory(Path("elsewhere")));
  ASSERT_EQ(RunProcess(MIRVO_PROGRAM, {"build", "-q", Path("one.Mirvoproj")}, Path("elsewhere")).ExitCode, 0);
  EXPECT_EQ(Listed("one.run"), (std::vector<std::string>{"b.txt", "c.txt", "notes.txt"}));

  const auto fromInput = Shell(std::string("printf 'ov/b.txt\\0ov/notes.txt\\0' | ") + MIRVO_PROGRAM +
                               " build -q --files-from - --null -o two.run ov/c.txt");
  ASSERT_EQ(fromInput.ExitCode, 0) << fromInput.Errors;
  EXPECT_EQ(Listed("two.run"), (std::vector<std::string>{"b.txt", "c.txt", "notes.txt"}));
  EXPECT_EQ(LoadProject(Path("two.Mirvoproj")).Files.Count(), 3) << "names from standard input are kept in the project";

  const auto missing = Mirvo({"build", "-q", "--files-from", "nolist", "-o", "three.run"});
  EXPECT_NE(missing.ExitCode, 0);
  EXPECT_NE(missing.Errors.find("Cannot open file nolist (the list of files to pack)"), std::string::npos)
      << missing.Errors;
  EXPECT_EQ(Mirvo({"build", "-q", "--null", "-o", "four.run", "ov/b.txt"}).ExitCode, 2);
}

TEST_F(CarefulBuild, AFileListedTwiceInstallsAndAnOlderFileKeepsItsRule) {
  testing::WriteText(Path("ov/run.sh"), "#!/bin/sh\necho the command ran\n");
  ASSERT_EQ(::chmod(Path("ov/run.sh").c_str(), 0755), 0);
  testing::WriteText(Path("dup.Mirvoproj"),
                     "[Setup]\r\nOutput=dup.run\r\nRun=./run.sh\r\n\r\n[Files]\r\nCount=3\r\n1=ov/b.txt\r\n"
                     "2=ov/run.sh\r\n3=ov/b.txt\r\n\r\n");
  const auto build = Mirvo({"build", "-q", "dup.Mirvoproj"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  const auto fresh = Shell("mkdir fresh && cd fresh && ../dup.run");
  EXPECT_EQ(fresh.ExitCode, 0) << fresh.Errors;
  EXPECT_NE(fresh.Output.find("the command ran"), std::string::npos) << fresh.Output;
  EXPECT_EQ(testing::ReadText(Path("fresh/b.txt")), "b\n");
  // Into a folder where the file was before the run: kept, as always.
  const auto again = Shell("cd fresh && ../dup.run");
  EXPECT_EQ(again.ExitCode, 1) << again.Errors;
  EXPECT_NE(again.Errors.find("b.txt: already exists, kept"), std::string::npos) << again.Errors;
}

TEST_F(CarefulBuild, ACommandsHelpIsThatCommandsOwn) {
  const auto list = Mirvo({"list", "--help"});
  EXPECT_EQ(list.ExitCode, 0);
  EXPECT_NE(list.Output.find("List options:"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("Exit status:"), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find("Build options:"), std::string::npos) << list.Output;
  const auto build = Mirvo({"build", "-h"});
  EXPECT_NE(build.Output.find("--files-from FILE"), std::string::npos) << build.Output;
  EXPECT_EQ(build.Output.find("Keygen options:"), std::string::npos) << build.Output;
  EXPECT_NE(Mirvo({"--help"}).Output.find("Keygen options:"), std::string::npos);
}

}  // namespace
}  // namespace mirvo
