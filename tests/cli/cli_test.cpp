// The command line as a user runs it: arguments in; the installer it writes, stdout, stderr and
// the exit status out. Installers are extracted by running them.
#include <gtest/gtest.h>

// Starting, stopping and waiting for a process (tests only).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/core/project.h"
#include "cli/commandline.h"
#include "loweredlimits.h"
#include "platform/filestream.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TBytes;

// Fixture for every process-level test: after the base SetUp, it writes a small source tree under
// src, and Sources maps each relative name to the bytes written there, so later tests can compare
// extracted files against it.
class Cli : public testing::TempDirTest {
 protected:
  // The base SetUp runs first, and src/sub is made before the loop, because WriteBytes needs the
  // folders that src/sub/deep.txt lands in.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(CreateDirectory(Path("src")));
    ASSERT_TRUE(CreateDirectory(Path("src/sub")));
    // The four inputs are 30,000 bytes of text, which the level test relies on to shrink by more
    // than 20,000 bytes; 5,000 random bytes; a nested 700-byte file that only shows up under
    // recursion; and a zero-length file.
    Sources = {{"src/readme.txt", testing::TextBytes(30000)},
               {"src/noise.bin", testing::RandomBytes(5000)},
               {"src/sub/deep.txt", testing::TextBytes(700)},
               {"src/empty", {}}};
    for (auto& [name, bytes] : Sources) testing::WriteBytes(Path(name), bytes);
  }
  // Runs the mirvo program with Root as its working folder, so relative arguments such as
  // "src/readme.txt" resolve inside the test's folder. Run does the same for a program inside that
  // folder, such as a freshly built installer.
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProcess(Path(program), args, Root);
  }
  // Checks each extracted file against its source bytes. With withPaths, "src/sub/deep.txt" is
  // looked for at folder/src/sub/deep.txt; without it, at folder/deep.txt. The landed path is
  // streamed so a failure names the file.
  void ExpectExtracted(const std::string& folder, const std::vector<std::string>& names, bool withPaths) {
    for (const auto& name : names) {
      std::string landed = folder + "/" + (withPaths ? name : ExtractFileName(name));
      EXPECT_EQ(testing::ReadBytes(Path(landed)), Sources[name]) << landed;
    }
  }
  // Source name to bytes, filled by SetUp and read by ExpectExtracted and by direct comparisons
  // after extraction.
  std::map<std::string, TBytes> Sources;
};

// Without --no-project, the build also writes setup.Mirvoproj beside setup.exe. The test loads
// that project, then rebuilds from it and expects the same bytes as the first build.
TEST_F(Cli, BuildsAnInstallerThatExtractsEveryFileAndRebuildsIdentically) {
  auto build = Mirvo({"build", "-q", "-o", "setup.exe", "src/readme.txt", "src/noise.bin", "src/empty"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  EXPECT_EQ(Mirvo({"verify", "setup.exe"}).ExitCode, 0);
  auto list = Mirvo({"list", "setup.exe"});
  EXPECT_NE(list.Output.find("readme.txt"), std::string::npos);
  // The listing must show the word "stored" for at least one entry.
  EXPECT_NE(list.Output.find("stored"), std::string::npos);

  // The installer runs itself to extract. The files were given one by one, so they land directly
  // in out, without their src/ folder.
  auto extract = Run("setup.exe", {"--target", "out", "--quiet"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
  ExpectExtracted("out", {"src/readme.txt", "src/noise.bin", "src/empty"}, false);

  TProject project = LoadProject(Path("setup.Mirvoproj"));
  EXPECT_EQ(project.Output, "setup.exe");
  EXPECT_EQ(project.Files.Count(), 3);

  // The first build's bytes are kept so the rebuild from the project can be compared byte for
  // byte.
  TBytes first = testing::ReadBytes(Path("setup.exe"));
  ASSERT_EQ(Mirvo({"build", "-q", "setup.Mirvoproj"}).ExitCode, 0);
  EXPECT_EQ(testing::ReadBytes(Path("setup.exe")), first);
}

TEST_F(Cli, RecursionInstallsAFoldersTreeAsATree) {
  // --no-project suppresses the project file that a build would otherwise write beside tree.exe,
  // which the next line checks.
  auto build = Mirvo({"build", "-q", "--recurse", "--level", "fastest", "--no-project", "-o", "tree.exe", "src"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  EXPECT_FALSE(FileExists(Path("tree.Mirvoproj")));
  auto extract = Mirvo({"extract", "tree.exe", "-C", "out"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
  // Recursing keeps each file's path from the named folder on, so the nested deep.txt lands at
  // out/src/sub/deep.txt.
  ExpectExtracted("out", {"src/readme.txt", "src/noise.bin", "src/sub/deep.txt", "src/empty"}, true);
}

// Three input problems are checked in turn: a missing file gives status 1 but the installer is
// still written, and --keep-going turns that status into 0; a duplicate name only warns; a folder
// given without recursion is left out with a warning and status 0.
TEST_F(Cli, SkippedFilesAreReportedAndSetTheStatusDuplicatesOnlyWarn) {
  auto skipped = Mirvo({"build", "-q", "-o", "a.exe", "src/readme.txt", "missing.txt"});
  EXPECT_EQ(skipped.ExitCode, 1);
  EXPECT_NE(skipped.Errors.find("Unable to open file (missing.txt)"), std::string::npos) << skipped.Errors;
  EXPECT_TRUE(FileExists(Path("a.exe")));
  EXPECT_EQ(Mirvo({"build", "-q", "--keep-going", "-o", "a.exe", "src/readme.txt", "missing.txt"}).ExitCode, 0);

  auto duplicate = Mirvo({"build", "-q", "-o", "b.exe", "src/readme.txt", "src/readme.txt"});
  EXPECT_EQ(duplicate.ExitCode, 0);
  EXPECT_NE(duplicate.Errors.find("warning: src/readme.txt already exists in the archive"), std::string::npos);

  auto folder = Mirvo({"build", "-q", "-o", "c.exe", "src/readme.txt", "src"});
  EXPECT_EQ(folder.ExitCode, 0);
  EXPECT_NE(folder.Errors.find("folder src left out"), std::string::npos);

  // A named pipe, given or met in a folder, is left out at once: nothing writes to it.
  ASSERT_EQ(::mkfifo(Path("src/sub/pipe").c_str(), 0600), 0);
  // The pipe is reached two ways: named directly, and met while recursing through src. Each way
  // must name the pipe, give status 1 and still write d.exe.
  for (const std::vector<std::string>& inputs : {std::vector<std::string>{"src/readme.txt", "src/sub/pipe"},
                                                 std::vector<std::string>{"-r", "src"}}) {
    std::vector<std::string> args = {"build", "-q", "-o", "d.exe"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    auto pipe = Mirvo(args);  // "Unable to open file (...src/sub/pipe)", the path as it was met
    EXPECT_EQ(pipe.ExitCode, 1) << pipe.Errors;
    EXPECT_NE(pipe.Errors.find("src/sub/pipe)"), std::string::npos) << pipe.Errors;
    EXPECT_TRUE(FileExists(Path("d.exe")));
  }
}

// One row of the failure table: label names the test, args are passed to mirvo, exitCode is the
// expected status, and message is a substring that stderr must contain.
struct TFailureCase {
  const char* label;
  std::vector<std::string> args;
  int exitCode;
  const char* message;
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const TFailureCase& c, std::ostream* out) { *out << c.label; }

// Derives from Cli so each table row runs with the same source tree and temporary folder.
class CliFailures : public Cli, public ::testing::WithParamInterface<TFailureCase> {};

// Every row gets all four fixtures, whether it uses them or not: 500 random bytes as a damaged
// archive, a project with an unknown level, a project without a [Setup] section, and a project
// with LF-only line ends. The last check demands exactly one newline on stderr, so each failure is
// one line.
TEST_P(CliFailures, OneClearLineAndADistinctStatus) {
  testing::WriteBytes(Path("damaged.exe"), testing::RandomBytes(500));
  testing::WriteText(Path("odd.Mirvoproj"), "[Setup]\r\nOutput=odd.exe\r\nCompressionLevel=best\r\n");
  testing::WriteText(Path("bare.Mirvoproj"), "[Files]\r\nCount=1\r\n1=src/empty\r\n");
  testing::WriteText(Path("unix.Mirvoproj"), "[Setup]\nOutput=unix.exe\n\n[Files]\nCount=1\n1=src/empty\n");
  auto result = Mirvo(GetParam().args);
  EXPECT_EQ(result.ExitCode, GetParam().exitCode) << result.Errors;
  EXPECT_NE(result.Errors.find(GetParam().message), std::string::npos) << result.Errors;
  EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1) << result.Errors;
}

// In this table, status 2 covers usage and project-content errors, 3 a damaged archive, and 4 a
// file that cannot be opened or created. ProjectWithoutOutput's message ends in "\n" so that the
// LF hint of the next row must not follow it. The name generator turns each label into the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, CliFailures,
    ::testing::Values(
        TFailureCase{"NoCommand", {}, 2, "no command given"},
        TFailureCase{"UnknownCommand", {"pack"}, 2, "unknown command 'pack'"},
        TFailureCase{"UnknownLevel", {"build", "-l", "best", "-o", "x.exe"}, 2, "unknown compression level 'best'"},
        TFailureCase{"BuildWithoutOutput", {"build", "a", "b"}, 2, "build needs a project file"},
        TFailureCase{"MissingProject", {"build", "nothing.Mirvoproj"}, 4, "Cannot open file nothing.Mirvoproj"},
        TFailureCase{"MissingStub", {"build", "-o", "x.exe", "--stub", "nostub", "src/empty"}, 4,
                     "Cannot open file nostub (the installer stub): No such file or directory"},
        TFailureCase{"OutputFolderMissing", {"build", "-o", "no/x.exe", "src/empty"}, 4,
                     "Cannot create file no/x.exe: No such file or directory"},
        TFailureCase{"OutputIsAFolder", {"build", "-o", "src", "src/empty"}, 4, "Cannot create file src: Is a directory"},
        TFailureCase{"OutputNamedAsItsProject", {"build", "-o", "setup.Mirvoproj", "src/empty"}, 2,
                     "setup.Mirvoproj would be replaced by its own project file"},
        TFailureCase{"UnknownProjectSetting", {"build", "odd.Mirvoproj"}, 2,
                     "has a value this version does not know: CompressionLevel=best"},
        TFailureCase{"ProjectWithoutOutput", {"build", "bare.Mirvoproj"}, 2,
                     "the project bare.Mirvoproj names no output file\n"},
        TFailureCase{"ProjectWithUnixLineEnds", {"build", "unix.Mirvoproj"}, 2,
                     "unix.Mirvoproj names no output file (its lines end in LF alone; a project's lines end in CR LF)"},
        TFailureCase{"DamagedList", {"list", "damaged.exe"}, 3, "damaged.exe"},
        TFailureCase{"DamagedVerify", {"verify", "damaged.exe"}, 3, "damaged.exe"},
        TFailureCase{"MissingArchive", {"extract", "absent.exe"}, 4, "absent.exe"},
        TFailureCase{"BuildOptionForList", {"list", "--temp", "damaged.exe"}, 2, "unknown option '--temp' for list"},
        TFailureCase{"UnknownLetterInBundle", {"build", "-rzo", "x.exe", "src"}, 2, "unknown option '-z' for build"},
        TFailureCase{"ValueMissing", {"build", "src", "--label"}, 2, "option '--label' needs a value"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Skips the heading line, then takes the text after the last space of each line as the entry name.
// For example, a line ending "2147483649 big.bin" gives "big.bin".
std::vector<std::string> ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) names.push_back(line.substr(line.rfind(' ') + 1));
  return names;
}

// The same folder is given four ways: absolute, bare, as "./src/" with a trailing slash, and as
// "src/sub/..". Each way must list exactly the four names under src/, in the order given in tree.
TEST_F(Cli, AFolderIsStoredUnderItsOwnNameHoweverItIsGiven) {
  const std::vector<std::string> tree = {"src/sub/deep.txt", "src/empty", "src/noise.bin", "src/readme.txt"};
  for (const std::string& given : {Path("src"), std::string("src"), std::string("./src/"), Path("src/sub/..")}) {
    SCOPED_TRACE(given);
    auto build = Mirvo({"build", "-q", "-r", "-o", "tree.exe", given});
    ASSERT_EQ(build.ExitCode, 0) << build.Errors;
    EXPECT_EQ(ListedNames(Mirvo({"list", "tree.exe"}).Output), tree);
  }
  // Run from inside src with ".", the names carry no folder prefix. "../top.exe" puts the
  // installer in Root, which is why the listing is run from there.
  auto dot = RunProcess(MIRVO_PROGRAM, {"build", "-q", "-r", "-o", "../top.exe", "."}, Path("src"));
  ASSERT_EQ(dot.ExitCode, 0) << dot.Errors;
  EXPECT_EQ(ListedNames(Mirvo({"list", "top.exe"}).Output),
            (std::vector<std::string>{"sub/deep.txt", "empty", "noise.bin", "readme.txt"}));
}

// Builds with level none and checks that the project records fcNone. A rebuild with -l maximum
// must shrink the installer and store fcMaximum in the project. A plain rebuild afterwards must
// keep that size, proving the new level was saved.
TEST_F(Cli, ALevelGivenWithAProjectReplacesTheProjectsLevel) {
  ASSERT_EQ(Mirvo({"build", "-q", "-l", "none", "-o", "setup.exe", "src/readme.txt"}).ExitCode, 0);
  const int64_t stored = GetFileSize(Path("setup.exe"));
  ASSERT_EQ(LoadProject(Path("setup.Mirvoproj")).Settings.Level, fcNone);

  auto rebuild = Mirvo({"build", "-q", "-l", "maximum", "setup.Mirvoproj"});
  ASSERT_EQ(rebuild.ExitCode, 0) << rebuild.Errors;
  const int64_t packed = GetFileSize(Path("setup.exe"));
  // With no compression the 30,000 text bytes go in as they are; maximum must save more than
  // 20,000 of them.
  EXPECT_LT(packed, stored - 20000);  // 30,000 bytes of text
  EXPECT_EQ(LoadProject(Path("setup.Mirvoproj")).Settings.Level, fcMaximum);

  ASSERT_EQ(Mirvo({"build", "-q", "setup.Mirvoproj"}).ExitCode, 0);
  EXPECT_EQ(GetFileSize(Path("setup.exe")), packed);
}

// Each case builds once, then rebuilds from the project's absolute path with three different
// working folders, expecting identical bytes each time. The Windows case is skipped when
// stub-win64.exe is not beside the mirvo program.
TEST_F(Cli, AProjectRebuildsTheSameBytesFromAnyFolder) {
  const bool haveWindowsStub = FileExists(ExtractFilePath(MIRVO_PROGRAM) + "stub-win64.exe");
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
  } cases[] = {
      {"Linux", {"-r", "-l", "fastest"}},
      {"Windows", {"-r", "-l", "default", "--windows"}},
  };
  ASSERT_TRUE(CreateDirectory(Path("out")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Name) == "Windows" && !haveWindowsStub) continue;
    std::vector<std::string> args = {"build", "-q"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    for (const char* rest : {"-o", "out/x.exe", "src"}) args.push_back(rest);
    auto build = Mirvo(args);
    ASSERT_EQ(build.ExitCode, 0) << build.Errors;
    const TBytes first = testing::ReadBytes(Path("out/x.exe"));
    for (const std::string& folder : {Tmp, Path("out"), std::string("/")}) {
      // The installer is deleted before each rebuild, so a file left over from an earlier run
      // cannot pass the comparison.
      DeleteFile(Path("out/x.exe"));
      auto rebuild = RunProcess(MIRVO_PROGRAM, {"build", "-q", Path("out/x.Mirvoproj")}, folder);
      ASSERT_EQ(rebuild.ExitCode, 0) << folder << ": " << rebuild.Errors;
      EXPECT_EQ(testing::ReadBytes(Path("out/x.exe")), first) << folder;
    }
  }
}

// Run 0 creates src/setup.exe and src/setup.Mirvoproj inside the packed folder. Run 1 meets both
// while recursing and must leave them out with a warning, so the listing stays the four source
// files. The warnings are only checked on run 1, because on run 0 neither file exists yet.
TEST_F(Cli, BuildingIntoThePackedFolderNeverPacksTheInstallerOrItsProject) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto build = Mirvo({"build", "-q", "-r", "-o", "src/setup.exe", "src"});
    ASSERT_EQ(build.ExitCode, 0) << build.Errors;
    EXPECT_EQ(ListedNames(Mirvo({"list", "src/setup.exe"}).Output),
              (std::vector<std::string>{"src/sub/deep.txt", "src/empty", "src/noise.bin", "src/readme.txt"}));
    if (run == 1) {
      // The warning names the file by its absolute path, hence Path(...) in the expected text.
      EXPECT_NE(build.Errors.find("warning: " + Path("src/setup.exe") + ": it is the installer being built"),
                std::string::npos)
          << build.Errors;
      EXPECT_NE(build.Errors.find("warning: " + Path("src/setup.Mirvoproj") + ": it is the installer being built"),
                std::string::npos)
          << build.Errors;
    }
  }
}

// Copies the shipped examples folder into the temporary tree and makes build/example, where
// hello.Mirvoproj's output is expected to land. The project is then built from three working
// folders, and the resulting installer is run with --test.
TEST_F(Cli, TheShippedExampleCompilesFromAnyFolder) {
  // A copy of the example beside the folder its output goes to, as in a checkout.
  namespace fs = std::filesystem;
  fs::copy(std::string(MIRVO_SOURCE_DIR) + "/examples", Path("examples"), fs::copy_options::recursive);
  ASSERT_TRUE(CreateDirectory(Path("build")) && CreateDirectory(Path("build/example")));
  for (const std::string& folder : {Root, Tmp, Path("examples")}) {
    // The installer is deleted before each build, so each run of --test checks a freshly written
    // file.
    DeleteFile(Path("build/example/hello-installer.exe"));
    auto build = RunProcess(MIRVO_PROGRAM, {"build", "-q", Path("examples/hello.Mirvoproj")}, folder);
    ASSERT_EQ(build.ExitCode, 0) << folder << ": " << build.Errors;
    auto test = Run("build/example/hello-installer.exe", {"--test"});
    EXPECT_EQ(test.ExitCode, 0) << test.Output << test.Errors;
  }
}

TEST_F(Cli, AnInstallerThatWouldHoldNoFileIsNotWritten) {
  testing::WriteText(Path("a.exe"), "previous installer");
  for (const std::vector<std::string>& inputs : {std::vector<std::string>{"missing.txt"}, {"src"}}) {
    std::vector<std::string> args = {"build", "-q", "--keep-going", "-o", "a.exe"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    auto result = Mirvo(args);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    EXPECT_NE(result.Errors.find("No file of the list went into a.exe, so it was not written"), std::string::npos)
        << result.Errors;
    EXPECT_EQ(testing::ReadText(Path("a.exe")), "previous installer");
    EXPECT_FALSE(FileExists(Path("a.Mirvoproj")));
  }
}

// None of the three argument lists leaves a file to pack. The first names none, the second only
// recurses, and in the third --label takes "src/readme.txt" as its value. Each must exit 2 with
// the usage hint and create no output.
TEST_F(Cli, ABuildWithoutFilesIsRefusedWithTheUsageAndWritesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "--no-project", "-o", "out.run"},
        {"build", "-r", "-o", "x.run"},
        {"build", "-o", "x.run", "--label", "src/readme.txt"}}) {
    auto result = Mirvo(args);
    EXPECT_EQ(result.ExitCode, 2) << result.Errors;
    EXPECT_NE(result.Errors.find("needs the files to pack (usage: mirvo build -o OUTPUT"), std::string::npos)
        << result.Errors;
  }
  EXPECT_FALSE(FileExists(Path("out.run")));
  EXPECT_FALSE(FileExists(Path("x.run")));
}

// Each --run value ends in a character that changes how arguments appended to it would be read,
// except the last, which must leave stderr empty. "./setup.sh & " still reports '&', so trailing
// spaces are not taken as the end.
TEST_F(Cli, ASetupCommandWhoseEndChangesItsArgumentsIsWarnedAbout) {
  struct TCase {
    const char* Run;
    const char* Said;
  } cases[] = {
      {"./setup.sh;", "ends in ';': arguments given to the installer would run as a command of their own"},
      {"./setup.sh & ", "ends in '&'"},
      {"./setup.sh |", "ends in '|'"},
      {"./setup.sh #", "would be a comment, never passed on"},
      {"./setup.sh \\", "would be joined to the command"},
      {"./setup.sh --now", nullptr},
  };
  // setup.sh is packed and made executable so that the command names a real packed file.
  testing::WriteText(Path("setup.sh"), "exit 0\n");
  ASSERT_EQ(::chmod(Path("setup.sh").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Run);
    auto result = Mirvo({"build", "-q", "--no-project", "--run", c.Run, "-o", "w.run", "src/readme.txt", "setup.sh"});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    if (c.Said) {
      // rfind with position 0 is a starts-with test: the warning must be the first text on stderr.
      EXPECT_EQ(result.Errors.rfind("mirvo: warning: the setup command ends in '", 0), 0u) << result.Errors;
      EXPECT_NE(result.Errors.find(c.Said), std::string::npos) << result.Errors;
    } else {
      EXPECT_TRUE(result.Errors.empty()) << result.Errors;
    }
  }
}

// The command runs in the target folder: a relative path that names no packed file is named at
// build time, with the stored name that ends the same way.
TEST_F(Cli, ASetupCommandNamingNoPackedFileIsWarnedAbout) {
  // myapp is packed with -r, so its files are stored as myapp/start.sh and myapp/bin/tool. A
  // command that names "./start.sh" therefore names no packed file, and the warning suggests the
  // stored name.
  ASSERT_TRUE(CreateDirectory(Path("myapp")));
  ASSERT_TRUE(CreateDirectory(Path("myapp/bin")));
  testing::WriteText(Path("myapp/start.sh"), "exit 0\n");
  testing::WriteText(Path("myapp/bin/tool"), "exit 0\n");
  ASSERT_EQ(::chmod(Path("myapp/start.sh").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path("myapp/bin/tool").c_str(), 0755), 0);
  struct TCase {
    const char* Run;
    const char* Said;  // nullptr: no warning
  } cases[] = {
      {"./start.sh", "warning: the setup command runs ./start.sh, which is no file of the installer (the command "
                     "runs in the folder the files are extracted into); it is stored as myapp/start.sh: did you "
                     "mean ./myapp/start.sh?"},
      {"'./start.sh' --now", "did you mean ./myapp/start.sh?"},
      {"bin/missing arg", "warning: the setup command runs bin/missing, which is no file of the installer"},
      {"./myapp/start.sh --now", nullptr},
      {"myapp/bin/tool", nullptr},
      {"sh start.sh", nullptr},        // a program found on the PATH, not a path
      {"/bin/true", nullptr},          // absolute
      {"$USER_PWD/x.sh", nullptr},     // the shell makes it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Run);
    // --no-project keeps project files out of Root between cases, and -q keeps stderr free of
    // anything but warnings, so the no-warning cases can demand an empty stderr.
    auto result = Mirvo({"build", "-q", "-r", "--no-project", "--run", c.Run, "-o", "w.run", "myapp"});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    if (c.Said) EXPECT_NE(result.Errors.find(c.Said), std::string::npos) << result.Errors;
    else EXPECT_TRUE(result.Errors.empty()) << result.Errors;
  }
}

// A folder named through a symbolic link and ".." is the folder the system finds: with
// work/lnk -> ../other/dir, "work/lnk/.." is other, packed under its own name; the project keeps
// the name as the user wrote it.
TEST_F(Cli, AFolderNamedThroughALinkAndDotDotIsTheOneTheSystemFinds) {
  // work/b.txt and other/b.txt differ so the two folders hold different content. The listing must
  // show other/..., the folder the system reaches through the link, not work/..., which a purely
  // textual ".." would give.
  for (const char* folder : {"work", "other", "other/dir"}) ASSERT_TRUE(CreateDirectory(Path(folder)));
  testing::WriteText(Path("other/b.txt"), "OTHER");
  testing::WriteText(Path("other/dir/c.txt"), "c");
  testing::WriteText(Path("work/b.txt"), "hello");
  ASSERT_EQ(::symlink("../other/dir", Path("work/lnk").c_str()), 0);
  auto build = Mirvo({"build", "-q", "-r", "-o", "x.exe", "work/lnk/.."});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  auto list = Mirvo({"list", "x.exe"});
  std::vector<std::string> names = ListedNames(list.Output);
  // The names are sorted before comparing, because this test checks which files were packed, not
  // their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other/b.txt", "other/dir/c.txt"})) << list.Output;
  // The project records the input exactly as typed, link and ".." included.
  EXPECT_EQ(LoadProject(Path("x.Mirvoproj")).Files, TStringList{"work/lnk/.."});
}

// Sizes and offsets in an archive are signed 32-bit: a payload past the limit goes into several
// archives. What even they cannot hold (more archives than a chain names, more entries than the
// readers take) is refused with one line that names the file and the limit, and nothing is
// written. The limits are lowered through mirvo-limited, so a few MiB of sparse files meet them.
TEST_F(Cli, PayloadsPastWhatSeveralArchivesHoldAreRefusedAndNothingIsWritten) {
  // Each case pairs lowered limits with the files that cross them and with the one line mirvo must
  // print. Level none is used so the sizes stay as given.
  constexpr int64_t MiB = int64_t{1} << 20;
  struct TCase {
    testing::TLimits limits;
    std::vector<std::pair<std::string, int64_t>> files;
    std::string message;
  } cases[] = {
      {{.FormatLimit = 4 * MiB, .MaxArchives = 2}, {{"half1.bin", 3 * MiB}, {"half2.bin", 3 * MiB}, {"third.bin", MiB}},
       "third.bin would take the payload past 2 archives, the most that one payload of several holds"},
      {{.MaxEntries = 3}, {{"one.bin", 10}, {"two.bin", 10}, {"three.bin", 10}},
       "three.bin would take the archive past 3 entries, the most that its readers take"},
  };
  testing::WriteText(Path("big.exe"), "previous installer");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"build", "-l", "none", "-o", "big.exe", "src/readme.txt"};
    for (const auto& [name, size] : c.files) {
      // Each file is created empty, then extended by truncate, so it reaches its size without any
      // data being written.
      testing::WriteBytes(Path(name), {});
      ASSERT_EQ(::truncate(Path(name).c_str(), size), 0);
      args.push_back(name);
    }
    // The lowered limits live until the end of this case's iteration and apply to the runs of the
    // limited program below.
    testing::TLoweredLimits limits(c.limits);
    for (bool recurse : {false, true}) {
      std::vector<std::string> run = args;
      // "-r" goes right after "build". With recursion, the file is named by its absolute path, so
      // the expected message is built with Path(c.message).
      if (recurse) run.insert(run.begin() + 1, "-r");
      auto result = RunProcess(MIRVO_LIMITED_PROGRAM, run, Root);
      EXPECT_EQ(result.ExitCode, 4) << result.Errors;
      // As given, or as the absolute name of a file packed with its folder.
      EXPECT_EQ(result.Errors, "mirvo: " + (recurse ? Path(c.message) : c.message) + "\n");
      EXPECT_EQ(testing::ReadText(Path("big.exe")), "previous installer");
      EXPECT_FALSE(FileExists(Path("big.Mirvoproj")));
      // The checks that follow require that nothing is left behind: no entry in the temporary
      // folder, no file starting ".big.exe" beside the output, and the old big.exe unchanged.
      EXPECT_EQ(TmpEntries(), std::vector<std::string>{});
      std::vector<TDirectoryEntry> entries;
      ListDirectory(Root, entries);
      for (const auto& e : entries) EXPECT_NE(e.Name.rfind(".big.exe", 0), 0u) << "partial file left: " << e.Name;
    }
    // The case's sparse files are removed before the next case writes its own.
    for (const auto& file : c.files) DeleteFile(Path(file.first));
  }
}

// On real sizes: a file one byte past 2 GiB (sparse, with random bytes inside its first part and
// across the last boundary) goes into an installer in parts, is listed and verified as the one
// file it is, and comes out whole. Its last part is one byte long.
TEST_F(Cli, AFilePast2GiBGoesInInPartsAndComesOutWhole) {
  // 2^31 + 1 = 2,147,483,649 bytes. The tail's 8,192 bytes start at 2,147,475,457 and run to the
  // end, so they cross 2^31 = 2,147,483,648. The last byte's offset, 2^31, is the first one a
  // signed 32-bit value cannot hold.
  const int64_t size = (int64_t{1} << 31) + 1;
  const TBytes head = testing::RandomBytes(4096, 1), tail = testing::RandomBytes(8192, 2);
  const int64_t headAt = 5000000, tailAt = size - static_cast<int64_t>(tail.size());
  {
    // The block closes the stream, so the file is complete on disk before mirvo reads it.
    TFileStream file(Path("big.bin"), TFileMode::Create);
    file.SetSize(size);
    file.SetPosition(headAt);
    file.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    file.SetPosition(tailAt);
    file.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  }
  auto build = Mirvo({"build", "-q", "-l", "fastest", "-o", "big.exe", "big.bin"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  EXPECT_EQ(build.Errors, "");
  DeleteFile(Path("big.bin"));
  // Most of the file is sparse zeros, so even at level fastest the installer must stay under 64
  // MiB.
  EXPECT_LT(GetFileSize(Path("big.exe")), int64_t{64} << 20);

  auto list = Mirvo({"list", "big.exe"});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_EQ(ListedNames(list.Output), std::vector<std::string>{"big.bin"}) << list.Output;
  // The full size must appear in the listing, preceded by two spaces, proving the parts are shown
  // as one file.
  EXPECT_NE(list.Output.find("  2147483649 "), std::string::npos) << list.Output;
  auto verify = Mirvo({"verify", "big.exe"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  EXPECT_NE(verify.Output.find("OK, 1 file verified"), std::string::npos) << verify.Output;

  auto extract = Mirvo({"extract", "-q", "big.exe", "-C", "out"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
  const std::string out = Path("out/big.bin");
  EXPECT_EQ(GetFileSize(out), size);
  // The tail is read back first, then the head, both compared with the random bytes written before
  // the build.
  TFileStream back(out, TFileMode::OpenReadShareDenyWrite);
  TBytes bytes(tail.size());
  back.SetPosition(tailAt);
  back.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(bytes == tail);
  bytes.resize(head.size());
  back.SetPosition(headAt);
  back.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(bytes == head);
  back.Close();
  DeleteFile(out);
}

// Starts mirvo without waiting for it; its output goes nowhere.
pid_t StartMirvo(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> all = {MIRVO_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0 || ::dup2(nowhere, 1) < 0 || ::dup2(nowhere, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execv(MIRVO_PROGRAM, argv.data());
    ::_exit(127);
  }
  return child;
}

// Two 48 MiB random files make the build take long enough to be stopped part way. Each of SIGINT,
// SIGTERM and SIGHUP is tried in turn against the same previous big.exe.
TEST_F(Cli, ASignalStopsABuildRemovesItsWorkAndSetsTheStatus) {
  testing::WriteBytes(Path("big1.bin"), testing::RandomBytes(48 << 20, 1));
  testing::WriteBytes(Path("big2.bin"), testing::RandomBytes(48 << 20, 2));
  testing::WriteText(Path("big.exe"), "previous installer");
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    pid_t child = StartMirvo({"build", "-o", "big.exe", "big1.bin", "big2.bin"}, Root);
    ASSERT_GT(child, 0);
    // The run's private folder beside the output shows that it is under way; waiting for a
    // condition, never for a time.
    auto privateFolders = [&] {
      std::vector<TDirectoryEntry> entries;
      ListDirectory(Root, entries);
      return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.Name.starts_with(".mirvo-"); });
    };
    int status = 0;
    bool ended = false;
    while (privateFolders() == 0 && !ended) ended = ::waitpid(child, &status, WNOHANG) == child;
    ASSERT_FALSE(ended) << "the build ended before it could be stopped";
    ASSERT_EQ(::kill(child, number), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED means mirvo caught the signal and exited by itself rather than being killed by it.
    // The status is then 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15), 129
    // for SIGHUP (1).
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + number);
    EXPECT_EQ(TmpEntries(), std::vector<std::string>{}) << "nothing of the build lands in TMPDIR";
    EXPECT_EQ(privateFolders(), 0) << "work files and the private folder are removed";
    EXPECT_EQ(testing::ReadText(Path("big.exe")), "previous installer");
    std::vector<TDirectoryEntry> entries;
    ListDirectory(Root, entries);
    for (const auto& e : entries) EXPECT_FALSE(e.Name.rfind(".big.exe", 0) == 0) << "partial file left: " << e.Name;
    EXPECT_FALSE(FileExists(Path("big.Mirvoproj")));
  }
}

// --help must print the usage, which mentions "mirvo build", and --version must print a line
// starting with "mirvo ". Both must exit 0.
TEST_F(Cli, HelpAndVersionExitZero) {
  auto help = Mirvo({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("mirvo build"), std::string::npos);
  auto version = Mirvo({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output.rfind("mirvo ", 0), 0u);
}

// Extracting over an existing out/readme.txt must give status 1 and keep the user's "mine". With
// --overwrite the status is 0 and the file gets the source bytes.
TEST_F(Cli, ExtractKeepsExistingFilesUnlessAskedToOverwrite) {
  ASSERT_EQ(Mirvo({"build", "-q", "--no-project", "-o", "s.exe", "src/readme.txt"}).ExitCode, 0);
  ASSERT_TRUE(CreateDirectory(Path("out")));
  testing::WriteText(Path("out/readme.txt"), "mine");
  auto kept = Mirvo({"extract", "s.exe", "-C", "out"});
  EXPECT_EQ(kept.ExitCode, 1);
  EXPECT_EQ(testing::ReadText(Path("out/readme.txt")), "mine");
  EXPECT_EQ(Mirvo({"extract", "s.exe", "-C", "out", "--overwrite"}).ExitCode, 0);
  EXPECT_EQ(testing::ReadBytes(Path("out/readme.txt")), Sources["src/readme.txt"]);
}

// getopt_long's conventions as a user types them: bundled flags with the value last, --opt=value,
// and "--" before a file whose name starts with "-".
TEST_F(Cli, OptionsFollowGetoptLongConventions) {
  testing::WriteText(Path("-dash.txt"), "dash");
  // In "-rqo b.exe", -o comes last in the bundle and takes the next argument as its value. An
  // empty stderr shows that -q took effect.
  auto bundled = Mirvo({"build", "-rqo", "b.exe", "--level=none", "--no-project", "src"});
  ASSERT_EQ(bundled.ExitCode, 0) << bundled.Errors;
  EXPECT_TRUE(bundled.Errors.empty()) << bundled.Errors;  // -q was taken from the bundle
  // The installer accepts the same conventions: -q bundled with -C, whose value "out" is attached.
  // Recursion kept paths, hence out/src/sub/deep.txt.
  auto extracted = Run("b.exe", {"-qCout"});
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.Errors;
  EXPECT_EQ(testing::ReadBytes(Path("out/src/sub/deep.txt")), Sources["src/sub/deep.txt"]);

  // "--" ends the options, so "-dash.txt" is read as a file name and not as options.
  auto dashed = Mirvo({"build", "--output=d.exe", "--quiet", "--no-project", "--", "-dash.txt"});
  ASSERT_EQ(dashed.ExitCode, 0) << dashed.Errors;
  auto listed = Mirvo({"list", "--", "d.exe"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Errors;
  EXPECT_NE(listed.Output.find("-dash.txt"), std::string::npos) << listed.Output;

  // A flag given a value with "=" is a usage error: status 2, and no output is written.
  auto flagWithValue = Mirvo({"build", "--recurse=yes", "-o", "x.exe", "src"});
  EXPECT_EQ(flagWithValue.ExitCode, 2);
  EXPECT_NE(flagWithValue.Errors.find("option '--recurse' takes no value for build (try 'mirvo --help')"),
            std::string::npos) << flagWithValue.Errors;
  EXPECT_FALSE(FileExists(Path("x.exe")));
}

// One row of the parser table: holds checks the fields of the parsed TCommandLine, and label names
// the test through PrintTo and the name generator.
struct TLineCase {
  const char* label;
  std::vector<std::string> args;
  std::function<bool(const TCommandLine&)> holds;
};

void PrintTo(const TLineCase& testCase, std::ostream* out) { *out << testCase.label; }

// No fixture: these cases only parse arguments in process, so they need no files and start no
// process.
class CommandLineFields : public ::testing::TestWithParam<TLineCase> {};

TEST_P(CommandLineFields, OptionsLandInTheirFields) {
  TCommandLine line = ParseCommandLine(GetParam().args);
  EXPECT_TRUE(GetParam().holds(line));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineFields,
    ::testing::Values(
        TLineCase{"InstallerSettings",
                  {"build", "-o", "x.exe", "--label", "My App", "--run=./setup.sh --fast", "--license", "COPYING",
                   "--temp", "a"},
                  [](const TCommandLine& l) {
                    // "--run=" keeps its value whole, space included, and --temp is a flag, so "a"
                    // is left as the only input.
                    return l.Installer.Label == "My App" && l.Installer.Run == "./setup.sh --fast" &&
                           l.Installer.LicenseFile == "COPYING" && l.Installer.Temp && l.Inputs.size() == 1;
                  }},
        TLineCase{"NoInstallerSettingsByDefault", {"build", "p.Mirvoproj"},
                  [](const TCommandLine& l) { return l.Installer.Empty() && l.Inputs[0] == "p.Mirvoproj"; }},
        TLineCase{"BundledBuildFlags", {"build", "-rqlfastest", "-oout.exe", "a", "b"},
                  [](const TCommandLine& l) {
                    // "-rqlfastest" sets r and q, then l takes the rest of the bundle, "fastest",
                    // as its value. "-oout.exe" attaches the output name the same way, which
                    // leaves "a" and "b" as the two inputs.
                    return l.Recurse && l.Quiet && l.Level == fcFastest && l.Output == "out.exe" && l.Inputs.size() == 2;
                  }},
        TLineCase{"InputsAfterDoubleDash", {"build", "-o", "x.exe", "a", "--", "-r", "--temp"},
                  [](const TCommandLine& l) {
                    // After "--", "-r" and "--temp" are inputs, so neither flag is set and the
                    // inputs keep their order.
                    return !l.Recurse && !l.Installer.Temp &&
                           l.Inputs == std::vector<std::string>{"a", "-r", "--temp"};
                  }},
        TLineCase{"ExtractTargetAttached", {"extract", "-Cdir", "--overwrite", "f.exe"},
                  [](const TCommandLine& l) { return l.Target == "dir" && l.Overwrite && l.Inputs[0] == "f.exe"; }},
        TLineCase{"HelpAfterCommand", {"verify", "-h"},
                  [](const TCommandLine& l) { return l.Command == TCommand::Help; }},
        TLineCase{"VersionAfterCommand", {"list", "--version"},
                  [](const TCommandLine& l) { return l.Command == TCommand::Version; }}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace mirvo
