// mirvo build's installer settings as a user gives them, and how list, verify and extract treat
// the settings entry: shown apart from the files, checked, never written as a file.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

// Each test gets a fresh temporary Root holding three input files. Mirvo runs the built program
// with Root as its working directory, so relative names in the arguments resolve there.
class CliInstaller : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testing::WriteText(Path("readme.txt"), "read me\n");
    // setup.sh writes its working directory to the file that MIRVO_RECORD names, then appends each
    // argument in brackets on its own line. That record shows where and with what the installer
    // ran it.
    testing::WriteText(Path("setup.sh"), "#!/bin/sh\npwd > \"$MIRVO_RECORD\"\nprintf '[%s]\\n' \"$@\" >> \"$MIRVO_RECORD\"\n");
    // The license is 23 bytes in 2 lines ("You may.\n" is 9 bytes, "You must not.\n" is 14), which
    // the listing's License line must report.
    testing::WriteText(Path("LICENSE"), "You may.\nYou must not.\n");
  }
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
};

TEST_F(CliInstaller, BuildCarriesTheSettingsIntoTheInstaller) {
  // "--run=sh ./setup.sh" is a single argument, so the setup command keeps its blank.
  auto build = Mirvo({"build", "-q", "--label", "My App 2.0", "--run=sh ./setup.sh", "--license", "LICENSE", "--temp",
                      "-o", "setup.exe", "readme.txt", "setup.sh"});
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;

  auto list = Mirvo({"list", "setup.exe"});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  // rfind with position 0 only matches at the start, so the settings block must come first and be
  // followed by a blank line.
  EXPECT_EQ(list.Output.rfind("Installer settings:\n"
                              "  Label:          My App 2.0\n"
                              "  Setup command:  sh ./setup.sh\n"
                              "  Temporary mode: yes\n"
                              "  License:        23 bytes, 2 line(s)\n\n",
                              0),
            0u)
      << list.Output;
  EXPECT_EQ(list.Output.find(".mirvo-installer.ini"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("readme.txt"), std::string::npos);
  // The settings entry is checked, but counted as what it is: no file of the user's.
  auto verify = Mirvo({"verify", "setup.exe"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  // Only readme.txt and setup.sh are counted; the settings entry is checked but not counted.
  EXPECT_EQ(verify.Output, "setup.exe: OK, 2 files verified\n");

  auto extract = Mirvo({"extract", "setup.exe", "-C", "out"});
  EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
  // The tree holds exactly the user's files: the settings entry is never written out.
  EXPECT_EQ(testing::Tree(Path("out")), (std::set<std::string>{"readme.txt", "setup.sh"}));

  std::string record = Path("record");
  // Set in this process so the installer, and through it setup.sh, inherits it. It is unset
  // afterwards so later runs do not.
  setenv("MIRVO_RECORD", record.c_str(), 1);
  // "--" ends the installer's own options, so "x y" reaches the setup command as one argument and
  // is recorded as "[x y]".
  auto install = RunProcess(Path("setup.exe"), {"--accept", "--", "x y"}, Root);
  unsetenv("MIRVO_RECORD");
  EXPECT_EQ(install.ExitCode, 0) << install.Errors;
  EXPECT_EQ(install.Output.rfind("My App 2.0\n", 0), 0u) << install.Output;
  std::string ran = testing::ReadText(record);
  // In temporary mode the command ran in a folder under Tmp whose name starts with "mirvo-"; the
  // next checks show it got the arguments and that the folder is gone.
  EXPECT_EQ(ran.rfind(Tmp + "/mirvo-", 0), 0u) << ran;
  EXPECT_NE(ran.find("\n[x y]\n"), std::string::npos) << ran;
  EXPECT_TRUE(TmpEntries().empty());

  // Without settings options the archive has no settings entry and list shows none.
  ASSERT_EQ(Mirvo({"build", "-q", "-o", "plain.exe", "readme.txt"}).ExitCode, 0);
  EXPECT_EQ(Mirvo({"list", "plain.exe"}).Output.find("Installer settings"), std::string::npos);
}

// A target chosen when building: the installer extracts there by default, relative to where it is
// started or absolute, --info says so, its own --target wins, and the project keeps it.
TEST_F(CliInstaller, ABuildTimeTargetIsTheInstallersDefault) {
  // The installer runs from "start", so a relative target resolves below it.
  ASSERT_TRUE(CreateDirectory(Path("start")));
  const std::string absolute = Path("absolute target");
  // Each case pairs the target given to build with the folder the installer must fill from
  // "start".
  struct TCase {
    std::string Target;       // given to build
    std::string InstalledIn;  // below Root, or absolute
  } cases[] = {{"relative/app", Path("start/relative/app")}, {absolute, absolute}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    auto build = Mirvo({"build", "-q", "--target", c.Target, "-o", "setup.exe", "readme.txt"});
    ASSERT_EQ(build.ExitCode, 0) << build.Errors;
    // The build writes a project beside its output with CRLF line ends, recording the target.
    EXPECT_NE(testing::ReadText(Path("setup.Mirvoproj")).find("Target=" + c.Target + "\r\n"), std::string::npos);
    auto info = RunProcess(Path("setup.exe"), {"--info"}, Path("start"));
    EXPECT_NE(info.Output.find("Mode:          extract into " + c.Target + " (chosen when it was built)\n"),
              std::string::npos)
        << info.Output;
    auto install = RunProcess(Path("setup.exe"), {"--quiet"}, Path("start"));
    EXPECT_EQ(install.ExitCode, 0) << install.Errors;
    EXPECT_EQ(testing::ReadText(c.InstalledIn + "/readme.txt"), "read me\n");
    // A --target given to the installer overrides the built-in one and also resolves against
    // "start".
    auto elsewhere = RunProcess(Path("setup.exe"), {"--quiet", "--target", "chosen now"}, Path("start"));
    EXPECT_EQ(elsewhere.ExitCode, 0) << elsewhere.Errors;
    EXPECT_EQ(testing::ReadText(Path("start/chosen now/readme.txt")), "read me\n");
    RemoveTree(Path("start/chosen now"));
    // Rebuilt from its project, the installer keeps the target.
    RemoveTree(c.InstalledIn);
    ASSERT_EQ(Mirvo({"build", "-q", "setup.Mirvoproj"}).ExitCode, 0);
    EXPECT_EQ(RunProcess(Path("setup.exe"), {"--quiet"}, Path("start")).ExitCode, 0);
    EXPECT_TRUE(PathExists(c.InstalledIn + "/readme.txt"));
  }
  auto temporary = Mirvo({"build", "-q", "--temp", "--target", "x", "-o", "temp.exe", "readme.txt"});
  // Exit code 2 is the usage refusal, as for the two-line label below, and no installer is left
  // behind.
  EXPECT_EQ(temporary.ExitCode, 2);
  EXPECT_EQ(temporary.Errors, "mirvo: a default target (--target) cannot be combined with temporary mode (--temp): a "
                              "temporary installer extracts into a private folder of its own\n");
  EXPECT_FALSE(PathExists(Path("temp.exe")));
}

TEST_F(CliInstaller, BadSettingsAndTheReservedNameAreRefused) {
  auto missing = Mirvo({"build", "-q", "--license", "NO-LICENSE", "-o", "a.exe", "readme.txt"});
  // An unreadable license gives exit code 4 with the system's reason, before any output is made.
  EXPECT_EQ(missing.ExitCode, 4);
  EXPECT_EQ(missing.Errors, "mirvo: Cannot read the license file NO-LICENSE: No such file or directory\n");
  EXPECT_FALSE(PathExists(Path("a.exe")));

  auto twoLines = Mirvo({"build", "-q", "--label", "one\ntwo", "-o", "a.exe", "readme.txt"});
  EXPECT_EQ(twoLines.ExitCode, 2);
  EXPECT_EQ(twoLines.Errors, "mirvo: the installer's label must be one line of text\n");
  EXPECT_FALSE(PathExists(Path("a.exe")));

  // A user file under the reserved name is refused with exit code 1. Whatever b.exe then holds,
  // its listing must show neither settings nor that name.
  testing::WriteText(Path(".mirvo-installer.ini"), "[Installer]\nRun=rm -rf ~\n");
  auto reserved = Mirvo({"build", "-q", "-o", "b.exe", "readme.txt", ".mirvo-installer.ini"});
  EXPECT_EQ(reserved.ExitCode, 1);
  EXPECT_NE(reserved.Errors.find("mirvo: .mirvo-installer.ini: the name .mirvo-installer.ini is reserved for the "
                                 "installer settings\n"),
            std::string::npos)
      << reserved.Errors;
  auto list = Mirvo({"list", "b.exe"});
  EXPECT_EQ(list.Output.find("Installer settings"), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find(".mirvo-installer.ini"), std::string::npos) << list.Output;
}

}  // namespace
}  // namespace mirvo
