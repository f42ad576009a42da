// Installers that install, run as a user runs them: a label, a license to accept, a setup command
// run in the target after every file is written, temporary mode. Each installer is stub.exe
// followed by an archive whose first entry holds the settings; the setup scripts record where
// they ran and what they were given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <chrono>
#include <csignal>
#include <set>

#include "archive/installersettings.h"
#include "stub/installer.h"
#include "stub/stuboptions.h"
#include "archivebuilder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/symboliclink.h"

#ifndef MIRVO_STUB_PATH
#error "MIRVO_STUB_PATH must name the built stub.exe"
#endif

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;
using testing::Tree;

// Records its folder and each argument in bracketed lines into "record" beside it, or into the
// file that MIRVO_RECORD names; exits with the status in "status" when there is one.
constexpr const char* SetupScript =
    "#!/bin/sh\n"
    "out=${MIRVO_RECORD:-record}\n"
    "pwd > \"$out\"\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
    "[ -f status ] && exit $(cat status)\n"
    "exit 0\n";

class Installer : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Work = Path("run");
    ASSERT_TRUE(CreateDirectory(Work));
    Outside = Path("outside");
    ASSERT_TRUE(CreateDirectory(Outside));
    testing::WriteText(Outside + "/victim", "precious");
  }

  // An installer of setup.sh, data/readme.txt and whatever extra holds, with settings first.
  std::string Make(const TInstallerInfo& info, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    TArchiveBuilder builder;
    std::string settings = EncodeInstallerSettings(info);
    builder.Add(SettingsEntryName, settings);
    builder.Add("setup.sh", SetupScript);
    builder.Add("readme.txt", testing::TextBytes(5000, 4), "data/");
    for (const auto& [name, content] : extra) builder.Add(name, content);
    std::string path = Path("setup.exe");
    testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), builder.Build()));
    EXPECT_TRUE(MakeExecutable(path));
    return path;
  }
  TProcessResult Run(const std::string& installer, const std::vector<std::string>& args) {
    return RunProcess(installer, args, Work);
  }
  // The same with input on standard input.
  TProcessResult RunWithInput(const std::string& input, const std::string& installer, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "printf '%s' \"$MIRVO_INPUT\" | exec \"$0\" \"$@\"", installer});
    setenv("MIRVO_INPUT", input.c_str(), 1);
    TProcessResult result = RunProcess("/bin/sh", args, Work);
    unsetenv("MIRVO_INPUT");
    return result;
  }
  // The folder the script ran in, and its arguments, from its record.
  std::string Record(const std::string& path) { return PathExists(path) ? testing::ReadText(path) : "(no record)"; }

  std::string Work, Outside;
};

TEST_F(Installer, SetupCommandRunsInTheTargetWithTheArgumentsAfterDoubleDash) {
  std::string installer = Make({"", "sh ./setup.sh first", "", false, {}, {}, false});
  auto result = Run(installer, {"--quiet", "--", "a b", "--target", "$HOME"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(Record(Work + "/record"), Work + "\n[first]\n[a b]\n[--target]\n[$HOME]\n");
  EXPECT_EQ(testing::ReadBytes(Work + "/data/readme.txt"), testing::TextBytes(5000, 4));
  EXPECT_FALSE(PathExists(Work + "/" + SettingsEntryName));  // the settings are never a file

  auto elsewhere = Run(installer, {"--quiet", "--target", "deeper/dir"});
  EXPECT_EQ(elsewhere.ExitCode, 0) << elsewhere.Errors;
  EXPECT_EQ(Record(Work + "/deeper/dir/record"), Work + "/deeper/dir\n[first]\n");
}

// As makeself's installers take them: the first argument that is not an installer option, and all
// that follow, go to the setup command as typed, options of the installer's among them.
TEST_F(Installer, ArgumentsWithoutDoubleDashGoToTheSetupCommand) {
  std::string installer = Make({"", "sh ./setup.sh first", "", false, {}, {}, false});
  auto result = Run(installer, {"--quiet", "a b", "--target", "c d", "--", "-q"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(Record(Work + "/record"), Work + "\n[first]\n[a b]\n[--target]\n[c d]\n[--]\n[-q]\n");
  EXPECT_FALSE(PathExists(Work + "/c d"));
  EXPECT_TRUE(PathExists(Work + "/data/readme.txt"));
  // An option of the installer's after the first argument is the command's, not the installer's.
  auto late = Run(installer, {"one", "--overwrite"});
  EXPECT_EQ(late.ExitCode, 1) << late.Errors;  // the files exist and were kept: the command did not run
  EXPECT_EQ(Record(Work + "/record"), Work + "\n[first]\n[a b]\n[--target]\n[c d]\n[--]\n[-q]\n");
  // An unknown option before the first argument is still a mistake.
  EXPECT_EQ(Run(installer, {"--bogus", "one"}).ExitCode, 2);
}

// The setup command learns where the user started the installer, where the installer lies and
// what it is called, also in temporary mode and from folders with blanks in their names; values
// the caller's environment held under those names are replaced.
TEST_F(Installer, SetupCommandKnowsWhereTheUserAndTheInstallerAre) {
  const std::string record = Path("record");
  setenv("MIRVO_RECORD", record.c_str(), 1);
  setenv("USER_PWD", "/wrong", 1);
  const std::string command = "printf '%s\\n' \"$USER_PWD\" \"$ARCHIVE_DIR\" \"$MIRVO_INSTALLER\" > \"$MIRVO_RECORD\"";
  const std::string from = Path("started here"), lies = Path("installer lies here");
  ASSERT_TRUE(CreateDirectory(from));
  ASSERT_TRUE(CreateDirectory(lies));
  for (bool temp : {false, true}) {
    SCOPED_TRACE(temp);
    const std::string installer = lies + "/my setup.exe";
    ASSERT_TRUE(::rename(Make({"", command, "", temp, {}, {}, false}).c_str(), installer.c_str()) == 0);
    auto result = RunProcess(installer, {"--quiet", "--overwrite"}, from);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(Record(record), from + "\n" + lies + "\n" + installer + "\n");
  }
  unsetenv("USER_PWD");
  unsetenv("MIRVO_RECORD");
}

// A termination signal that reaches the installer while the command runs goes on to the command;
// the installer waits for it, removes its temporary folder and reports the signal. A command
// that does not end within the grace period is ended.
TEST_F(Installer, ASignalDuringTheCommandIsPassedOnAndReported) {
  const std::string record = Path("record");
  setenv("MIRVO_RECORD", record.c_str(), 1);
  struct TCase {
    const char* Trap;  // what the command does on the signal
    int Signal;
    const char* Recorded;
  } cases[] = {
      {"echo trapped >> \"$MIRVO_RECORD\"; exit 3", SIGTERM, "started\ntrapped\n"},
      {"echo trapped >> \"$MIRVO_RECORD\"; exit 0", SIGINT, "started\ntrapped\n"},
      {"echo trapped >> \"$MIRVO_RECORD\"; exit 0", SIGHUP, "started\ntrapped\n"},
      {"", SIGTERM, "started\n"},  // the command ignores it: ended after the grace period
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signal);
    DeleteFile(record);
    const std::string command = std::string("trap '") + c.Trap + "' TERM INT HUP; echo started > \"$MIRVO_RECORD\"; " +
                                "while :; do sleep 0.05; done; true";
    std::string installer = Make({"", command, "", true, {}, {}, false});
    auto result = RunProcessAndSignal(installer, {"--quiet"}, Work, [&] { return Record(record) == "started\n"; },
                                      c.Signal);
    EXPECT_EQ(result.ExitCode, 128 + c.Signal) << result.Errors;
    EXPECT_EQ(Record(record), c.Recorded);
    EXPECT_TRUE(TmpEntries().empty());
    EXPECT_TRUE(Tree(Work).empty());
  }
  unsetenv("MIRVO_RECORD");
}

// The command starts in the folder the installer filled, held open since, even when another
// user renamed that folder and put one of theirs under its name in the meantime.
TEST_F(Installer, SetupCommandStartsInTheFolderThatWasFilledNotByItsName) {
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, EncodeInstallerSettings({"", "sh ./setup.sh", "", false, {}, {}, false}));
  builder.Add("setup.sh", SetupScript);
  TBytes zeros(size_t{128} << 20, 0);
  builder.Add("big.bin", zeros).Body = testing::ZlibCompress(zeros, 1);
  std::string installer = Path("setup.exe");
  testing::WriteBytes(installer, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), builder.Build()));
  ASSERT_TRUE(MakeExecutable(installer));
  const std::string target = Work + "/target", moved = Work + "/moved";
  bool swapped = false;
  auto swapFolder = [&] {
    if (swapped) return true;
    for (const auto& name : Tree(Work)) {
      if (name.find(".part") == std::string::npos) continue;
      swapped = ::rename(target.c_str(), moved.c_str()) == 0 && CreateDirectory(target);
      testing::WriteText(target + "/setup.sh", "echo planted > planted\n");
      return swapped;
    }
    return false;
  };
  // Signal 0 sends nothing: the swap is all that happens while the installer runs.
  auto result = RunProcessAndSignal(installer, {"--quiet", "--target", "target"}, Work, swapFolder, 0);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(Record(moved + "/record"), moved + "\n");
  EXPECT_FALSE(PathExists(target + "/planted"));
}

// A folder that others can write in is named before anything is written in it: the target (any
// write of others), the folder a new target is made in, and the temporary folder (without the
// sticky bit, that is, where others could move the installer's own folder away).
TEST_F(Installer, FoldersThatOthersCanWriteAreWarnedAbout) {
  const std::string installer = Path("plain.exe");
  ASSERT_EQ(::rename(Make({}).c_str(), installer.c_str()), 0);
  const std::string temporary = Make({"", "", "", true, {}, {}, false});
  struct TCase {
    const char* Label;
    unsigned Mode;  // of the folder "shared"
    std::string Installer;
    std::vector<std::string> Arguments;
    const char* Warning;  // nullptr: none
  } cases[] = {
      {"target open to all", 0777, installer, {"--target", "shared"}, "warning: other users can write in the target folder shared: they could change the files while they are installed"},
      {"target with the sticky bit", 01777, installer, {"--target", "shared"}, "warning: other users can write in the target folder shared"},
      {"target of our own", 0755, installer, {"--target", "shared"}, nullptr},
      {"new target in an open folder", 0777, installer, {"--target", "shared/new/deeper"}, "warning: other users can write in shared, where the target folder is made: they could replace it"},
      {"new target in a sticky folder", 01777, installer, {"--target", "shared/new"}, nullptr},
      {"open temporary folder", 0777, temporary, {}, "warning: other users can write in the temporary folder "},
      {"sticky temporary folder", 01777, temporary, {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string shared = Work + "/shared";
    ASSERT_TRUE(CreateDirectory(shared));
    ASSERT_TRUE(SetFileMode(shared, c.Mode));
    // The installer's own TMPDIR; the test's stays as it is.
    std::vector<std::string> arguments = {"TMPDIR=" + (c.Installer == temporary ? shared : Tmp), c.Installer, "--quiet"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    auto result = RunProcess("/usr/bin/env", arguments, Work);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    if (c.Warning) EXPECT_NE(result.Errors.find(c.Warning), std::string::npos) << result.Errors;
    else EXPECT_EQ(result.Errors.find("warning"), std::string::npos) << result.Errors;
    RemoveTree(shared);
  }
}

TEST_F(Installer, ATemporaryFolderThatIsAFileIsSaidToBeOne) {
  std::string installer = Make({"", "true", "", true, {}, {}, false});
  const std::string file = Path("not-a-folder");
  testing::WriteText(file, "x");
  auto result = RunProcess("/usr/bin/env", {"TMPDIR=" + file, installer, "--quiet"}, Work);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Errors.find("The temporary folder " + file + " (TMPDIR) is a file, not a folder"), std::string::npos)
      << result.Errors;
  EXPECT_EQ(result.Errors.find("Cannot create file"), std::string::npos) << result.Errors;
  EXPECT_EQ(testing::ReadText(file), "x");
}

// The room check on its own, for any figures a file system may report.
TEST(RoomCheck, SaysWhatIsNeededAndWhatIsFree) {
  struct TCase {
    TRoomNeeded Needed;
    TFileSystemRoom Room;
    const char* Message;
  } cases[] = {
      {{4096, 1}, {4096, 1}, ""},
      {{8192, 1}, {4096, 100}, "not enough room in /t: the files need 8192 bytes, 4096 are free; nothing was written"},
      {{4096, 40}, {1 << 20, 15},
       "not enough room in /t: the files need 40 inodes (files, folders and links), 15 are free; nothing was written"},
      {{4096, 40}, {1 << 20, -1}, ""},  // no count of inodes kept
      {{1 << 30, 1}, {-1, 5}, ""},       // no free bytes reported
  };
  for (const TCase& c : cases) EXPECT_EQ(RoomShortfall("/t", c.Needed, c.Room), c.Message);
}

// On a small file system the installer checks first and writes nothing: the new target is not
// made. Needs a tmpfs of its own (a mount namespace, as root); skipped where none can be made.
TEST_F(Installer, TooLittleRoomOrTooFewInodesWriteNothing) {
  struct TCase {
    const char* Label;
    const char* Options;
    std::vector<std::pair<std::string, std::string>> Files;
    const char* Said;
  };
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 40; ++i) many.emplace_back("f" + std::to_string(i), "x");
  std::vector<TCase> cases = {
      {"bytes", "size=1m", {{"big", std::string(2 << 20, 'a')}}, "bytes, "},
      {"inodes", "size=1m,nr_inodes=16", many, "inodes (files, folders and links), "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string installer = Make({"", "touch ran", "", false, {}, {}, false}, c.Files);
    const std::string mountPoint = Path(std::string("fs-") + c.Label);
    ASSERT_TRUE(CreateDirectory(mountPoint));
    auto result = RunProcess("/usr/bin/unshare",
                             {"-m", "sh", "-c",
                              "mount -t tmpfs -o \"$1\" tmpfs \"$2\" 2>/dev/null || exit 99; cd \"$2\" || exit 98; "
                              "\"$3\" --quiet --target new/target; status=$?; ls -A; exit $status",
                              "sh", c.Options, mountPoint, installer},
                             Work);
    if (result.ExitCode == 99 || result.ExitCode == 127 || result.ExitCode == 126) GTEST_SKIP() << "no tmpfs here";
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;
    EXPECT_NE(result.Errors.find("setup.exe: not enough room in .: the files need "), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find(c.Said), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Output, "");  // ls -A: the file system holds nothing
  }
}

// All or nothing in a folder the installer made: a damaged file, or a signal in the middle, and
// the folder goes again. In a folder that was there, older files stay.
TEST_F(Installer, AFailedInstallRemovesTheFolderItMade) {
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, EncodeInstallerSettings({"", "touch ran", "", false, {}, {}, false}));
  builder.Add("good.txt", "good", "data/");
  builder.Add("bad.txt", "bad").FileCRC = 1;
  std::string installer = Path("setup.exe");
  testing::WriteBytes(installer, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), builder.Build()));
  ASSERT_TRUE(MakeExecutable(installer));
  auto result = Run(installer, {"--quiet", "--target", "new/target"});
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_NE(result.Errors.find("nothing was installed: the folder new that this run made was removed again"),
            std::string::npos)
      << result.Errors;
  EXPECT_TRUE(Tree(Work).empty());

  ASSERT_TRUE(CreateDirectory(Work + "/old"));
  testing::WriteText(Work + "/old/mine.txt", "mine");
  auto existing = Run(installer, {"--quiet", "--target", "old"});
  EXPECT_EQ(existing.ExitCode, 3);
  EXPECT_EQ(testing::ReadText(Work + "/old/mine.txt"), "mine");
  EXPECT_FALSE(PathExists(Work + "/old/bad.txt"));
  RemoveTree(Work + "/old");

  TArchiveBuilder large;
  TBytes zeros(size_t{128} << 20, 0);
  large.Add("big.bin", zeros).Body = testing::ZlibCompress(zeros, 1);
  testing::WriteBytes(installer, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), large.Build()));
  auto partFileWritten = [&] {
    for (const auto& name : Tree(Work))
      if (name.find(".part") != std::string::npos) return true;
    return false;
  };
  auto stopped = RunProcessAndSignal(installer, {"--quiet", "--target", "new/target"}, Work, partFileWritten, SIGTERM);
  EXPECT_EQ(stopped.ExitCode, 143) << stopped.Errors;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(Installer, ExitStatusesPassThrough) {
  struct TCase {
    std::string Run;
    int Status;
  };
  for (const TCase& c : std::vector<TCase>{{"sh ./setup.sh", 0},
                                           {"exit 5", 5},
                                           {"exit 200", 200},
                                           {"./no-such-program", 127},
                                           {"kill -TERM $$", 128 + 15}}) {
    std::string installer = Make({"", c.Run, "", false, {}, {}, false});
    auto result = Run(installer, {"--quiet", "--overwrite"});
    EXPECT_EQ(result.ExitCode, c.Status) << c.Run << "\n" << result.Errors;
  }
}

TEST_F(Installer, CommandRunsOnlyAfterEveryFileWasWritten) {
  std::string installer = Make({"", "sh ./setup.sh", "", false, {}, {}, false});
  testing::WriteText(Work + "/setup.sh", "echo older script > ran\n");  // kept: exists
  auto result = Run(installer, {"--quiet"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Errors.find("setup.exe: the setup command was not run: not every file was extracted and verified"),
            std::string::npos)
      << result.Errors;
  EXPECT_FALSE(PathExists(Work + "/record"));
  EXPECT_FALSE(PathExists(Work + "/ran"));
}

TEST_F(Installer, NoexecInfoListAndTestRunNothing) {
  std::string installer = Make({"My App 1.0", "sh ./setup.sh", "", false, {}, {}, false});
  auto noexec = Run(installer, {"--noexec"});
  EXPECT_EQ(noexec.ExitCode, 0) << noexec.Errors;
  EXPECT_TRUE(PathExists(Work + "/setup.sh"));
  EXPECT_FALSE(PathExists(Work + "/record"));
  EXPECT_NE(noexec.Output.find("2 of 2 file(s) extracted"), std::string::npos) << noexec.Output;
  RemoveTree(Work);
  ASSERT_TRUE(CreateDirectory(Work));

  for (const char* mode : {"--info", "--list", "--test"}) {
    auto result = Run(installer, {mode});
    EXPECT_EQ(result.ExitCode, 0) << mode << result.Errors;
    EXPECT_EQ(result.Output.rfind(std::string(mode) == "--info" ? "Label:         My App 1.0\n" : "My App 1.0\n", 0), 0u)
        << mode << "\n" << result.Output;
    EXPECT_TRUE(Tree(Work).empty()) << mode;
    EXPECT_TRUE(TmpEntries().empty()) << mode;
  }
  auto list = Run(installer, {"--list"});
  EXPECT_EQ(list.Output.find(SettingsEntryName), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("2 file(s)"), std::string::npos) << list.Output;
  auto test = Run(installer, {"--test"});
  EXPECT_NE(test.Output.find("2 file(s) tested, all OK"), std::string::npos) << test.Output;
}

TEST_F(Installer, InfoShowsLabelCommandModeCountSizeAndCrc) {
  std::string installer = Make({"My App", "sh ./setup.sh", "terms", true, {}, {}, false});
  auto result = Run(installer, {"--info"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  const std::string expected =
      "Label:         My App\n"
      "Setup command: sh ./setup.sh\n"
      "Mode:          temporary (a new private folder, removed after the setup command)\n"
      "License:       must be accepted\n"
      "Files:         2\n"
      "Total size:    " + std::to_string(std::string(SetupScript).size() + 5000) + " bytes\n"
      "Archive CRC:   ";
  EXPECT_EQ(result.Output.substr(0, expected.size()), expected) << result.Output;
  EXPECT_EQ(result.Output.size(), expected.size() + 9) << result.Output;
  auto plain = Run(Make({}), {"--info", "--target", "x"});
  EXPECT_NE(plain.Output.find("Label:         (none)\nSetup command: (none)\nMode:          extract into x\n"),
            std::string::npos)
      << plain.Output;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(Installer, LabelIsTheFirstLineUnlessQuiet) {
  std::string installer = Make({"Label \x1b[31m", "", "", false, {}, {}, false});
  auto result = Run(installer, {});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output.rfind("Label \\x1B[31m\n", 0), 0u) << result.Output;  // control bytes escaped
  auto quiet = Run(installer, {"--quiet", "--overwrite"});
  EXPECT_TRUE(quiet.Output.empty()) << quiet.Output;
}

// Temporary mode: the folder is private, gone afterwards whatever the command's outcome, and kept
// with --keep; --target extracts elsewhere and removes nothing.
TEST_F(Installer, TemporaryFolderIsRemovedAfterSuccessAndFailure) {
  std::string record = Path("record");
  setenv("MIRVO_RECORD", record.c_str(), 1);
  for (int status : {0, 9}) {
    std::string installer = Make({"", "sh ./setup.sh arg", "", true, {}, {}, false}, {{"status", std::to_string(status)}});
    auto result = Run(installer, {"--quiet"});
    EXPECT_EQ(result.ExitCode, status) << result.Errors;
    std::string ran = Record(record);
    std::string folder = ran.substr(0, ran.find('\n'));
    EXPECT_EQ(folder.rfind(Tmp + "/mirvo-", 0), 0u) << ran;
    EXPECT_EQ(ran.substr(folder.size()), "\n[arg]\n");
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(TmpEntries().empty());
    EXPECT_TRUE(Tree(Work).empty());
  }

  std::string installer = Make({"", "sh ./setup.sh", "", true, {}, {}, false});
  auto kept = Run(installer, {"--keep"});
  EXPECT_EQ(kept.ExitCode, 0) << kept.Errors;
  std::string folder = Record(record).substr(0, Record(record).find('\n'));
  EXPECT_NE(kept.Output.find("The temporary folder is kept: " + folder + "\n"), std::string::npos) << kept.Output;
  unsigned mode = 0;
  ASSERT_TRUE(GetFileMode(folder, mode));
  EXPECT_EQ(mode & 0777, 0700u);
  EXPECT_EQ(testing::ReadText(folder + "/setup.sh"), SetupScript);
  RemoveTree(folder);

  auto target = Run(installer, {"--quiet", "--target", "here"});
  EXPECT_EQ(target.ExitCode, 0) << target.Errors;
  EXPECT_EQ(Record(record), Work + "/here\n");
  EXPECT_TRUE(PathExists(Work + "/here/setup.sh"));
  EXPECT_TRUE(TmpEntries().empty());
  unsetenv("MIRVO_RECORD");
}

// Ctrl+C in the middle of the files: the folder goes as well, and the command never runs.
TEST_F(Installer, ASignalDuringTemporaryExtractionRemovesTheFolder) {
  std::string record = Path("record");
  setenv("MIRVO_RECORD", record.c_str(), 1);
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, EncodeInstallerSettings({"", "sh ./setup.sh", "", true, {}, {}, false}));
  builder.Add("setup.sh", SetupScript);
  // Zeros inflate fast but take a while to write: long enough to be caught in the middle.
  TBytes zeros(size_t{128} << 20, 0);
  builder.Add("big.bin", zeros).Body = testing::ZlibCompress(zeros, 1);
  std::string installer = Path("setup.exe");
  testing::WriteBytes(installer, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), builder.Build()));
  ASSERT_TRUE(MakeExecutable(installer));
  auto partFileWritten = [&] {
    for (const auto& name : Tree(Tmp))
      if (name.find(".part") != std::string::npos) return true;
    return false;
  };
  auto result = RunProcessAndSignal(installer, {"--quiet"}, Work, partFileWritten, 2);
  EXPECT_EQ(result.ExitCode, 130) << result.Errors;
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_FALSE(PathExists(record));
  unsetenv("MIRVO_RECORD");
}

TEST_F(Installer, RemovalNeverFollowsLinksTheCommandLeft) {
  ASSERT_TRUE(CreateDirectory(Outside + "/dir"));
  testing::WriteText(Outside + "/dir/inner", "precious too");
  std::set<std::string> before = Tree(Outside);
  std::string command = "ln -s '" + Outside + "' out-dir && ln -s '" + Outside + "/victim' out-file && ln -s .. up"
                        " && mkdir -p data/locked && chmod 0 data";
  std::string installer = Make({"", command, "", true, {}, {}, false});
  auto result = Run(installer, {"--quiet"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(result.Errors.empty()) << result.Errors;
  EXPECT_EQ(Tree(Outside), before);
  EXPECT_EQ(testing::ReadText(Outside + "/victim"), "precious");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(Installer, LicenseMustBeAcceptedBeforeAnythingIsWritten) {
  std::string installer = Make({"", "sh ./setup.sh", "Terms of use\n\tline two", false, {}, {}, false});
  struct TCase {
    std::string Input;
    bool Accepted;
  };
  for (const TCase& c : std::vector<TCase>{{"n\n", false},
                                           {"no\n", false},
                                           {"\n", false},
                                           {"yess\n", false},
                                           // Judged whole: what follows the first 64 bytes counts.
                                           {"y" + std::string(63, ' ') + "NO I do not\n", false},
                                           {"y" + std::string(5000, ' ') + "\n", false},
                                           {"", false},  // end of input
                                           {"y\n", true},
                                           {" YES \n", true},
                                           {"yes", true}}) {
    auto result = RunWithInput(c.Input, installer, {});
    EXPECT_EQ(result.Output.rfind("Terms of use\n\tline two\nDo you accept the license? [y/N] ", 0), 0u)
        << c.Input << result.Output;
    if (c.Accepted) {
      EXPECT_EQ(result.ExitCode, 0) << c.Input << result.Errors;
      // The piped answer does not show: the question's line is ended for it.
      EXPECT_NE(result.Output.find("[y/N] \n2 of 2 file(s) extracted"), std::string::npos) << result.Output;
      EXPECT_EQ(Record(Work + "/record"), Work + "\n");
    } else {
      EXPECT_EQ(result.ExitCode, 4) << c.Input << result.Errors;
      EXPECT_NE(result.Errors.find("setup.exe: the license was not accepted: nothing was written"), std::string::npos)
          << result.Errors;
      EXPECT_TRUE(Tree(Work).empty()) << c.Input;
    }
    RemoveTree(Work);
    ASSERT_TRUE(CreateDirectory(Work));
  }
  // Standard input at its end (a script's </dev/null) declines too; --accept needs no answer.
  EXPECT_EQ(Run(installer, {}).ExitCode, 4);
  EXPECT_TRUE(Tree(Work).empty());
  auto accepted = Run(installer, {"--accept", "--quiet"});
  EXPECT_EQ(accepted.ExitCode, 0) << accepted.Errors;
  EXPECT_TRUE(accepted.Output.empty()) << accepted.Output;
  EXPECT_EQ(Record(Work + "/record"), Work + "\n");
  // A temporary installer declined makes no folder either.
  EXPECT_EQ(Run(Make({"", "true", "terms", true, {}, {}, false}), {}).ExitCode, 4);
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(Installer, ALicenseInUtf8ShowsAsTextWhereTheTerminalShowsUtf8) {
  const std::string terms = "caf\xC3\xA9 \xC2\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \x1B[31m \xC3(";
  std::string installer = Make({"", "", terms, false, {}, {}, false});
  struct TCase {
    const char* Locale;
    std::string Shown;
  } cases[] = {
      {"C.UTF-8", "caf\xC3\xA9 \xC2\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \\x1B[31m \\xC3(\n"},
      {"en_US.utf8", "caf\xC3\xA9 \xC2\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \\x1B[31m \\xC3(\n"},
      {"C", "caf\\xC3\\xA9 \\xC2\\xA9 \\xE2\\x80\\x94 \\xE6\\x97\\xA5\\xE6\\x9C\\xAC \\x1B[31m \\xC3(\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale);
    setenv("LC_ALL", c.Locale, 1);
    auto result = RunWithInput("n\n", installer, {});
    unsetenv("LC_ALL");
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    EXPECT_EQ(result.Output.rfind(c.Shown, 0), 0u) << result.Output;
  }
}

TEST_F(Installer, ASignalAtTheLicenseQuestionEndsTheInstallerAtOnce) {
  std::string installer = Make({"", "sh ./setup.sh", "Terms", false, {}, {}, false});
  // Standard input that never ends: a named pipe that the installer itself holds open.
  const std::string pipe = Path("answers");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto started = std::chrono::steady_clock::now();
    auto result = RunProcessAndSignal(
        "/bin/sh", {"-c", "exec \"$0\" <>\"$1\"", installer, pipe}, Work,
        [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(400); }, signal);
    EXPECT_EQ(result.ExitCode, 128 + signal) << result.Output << result.Errors;
    EXPECT_NE(result.Output.find("Do you accept the license? [y/N] "), std::string::npos) << result.Output;
    EXPECT_TRUE(Tree(Work).empty());
  }
}

TEST_F(Installer, DamagedSettingsStopTheInstallerBeforeAnything) {
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, "[Installer]\nRun=touch ran\nRun=touch ran-twice\n");
  builder.Add("a.txt", "a");
  std::string path = Path("setup.exe");
  testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), builder.Build()));
  ASSERT_TRUE(MakeExecutable(path));
  for (const char* mode : {"--list", "--test", "--info", "--quiet"}) {
    auto result = Run(path, {mode});
    EXPECT_EQ(result.ExitCode, 3) << mode;
    EXPECT_NE(result.Errors.find("damaged installer settings, line 3: key Run given twice"), std::string::npos)
        << result.Errors;
    EXPECT_TRUE(Tree(Work).empty()) << mode;
  }
}

TEST_F(Installer, HelpListsEveryOption) {
  auto help = Run(Make({}), {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* option : {"--target", "--overwrite", "--quiet", "--list", "--test", "--info", "--noexec", "--keep",
                             "--accept", "--help", "--version", "  4  ", "127", "USER_PWD", "ARCHIVE_DIR",
                             "MIRVO_INSTALLER", "first argument that is not an option"})
    EXPECT_NE(help.Output.find(option), std::string::npos) << option;
  EXPECT_EQ(help.Output.find("--verify-key") != std::string::npos, ChecksSignatures);
}

}  // namespace
}  // namespace mirvo
