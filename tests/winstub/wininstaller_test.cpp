// The Windows installer stub's installer settings, run under Wine as a user runs the installer: a
// setup batch file run by cmd in the target with the arguments after "--", exit statuses passed
// through, --noexec/--info/--list running nothing, the temporary folder removed or kept, and the
// license. Skipped like the other Windows stub tests when Wine or stub-win64.exe is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "archive/installersettings.h"
#include "archivebuilder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH) || !defined(MIRVO_WINE_PREFIX)
#error "MIRVO_WINDOWS_STUB_PATH and MIRVO_WINE_PREFIX must be defined"
#endif

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;
using testing::Tree;

// Records the folder it runs in and each argument, bracketed, in "record" beside it.
constexpr const char* SetupBatch =
    "@echo off\r\n"
    "cd > record\r\n"
    ":next\r\n"
    "if \"%~1\"==\"\" goto done\r\n"
    "echo [%~1]>> record\r\n"
    "shift\r\n"
    "goto next\r\n"
    ":done\r\n"
    "exit /b 0\r\n";

using testing::Lines;
using testing::WindowsPath;

std::string LinuxPath(const std::string& path) { return testing::LinuxPath(path, MIRVO_WINE_PREFIX); }

class WindowsInstaller : public testing::WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    SetUpConsole(MIRVO_WINDOWS_STUB_PATH, MIRVO_WINE_PREFIX);
  }

  std::string Make(const TInstallerInfo& info, const std::vector<std::pair<std::string, std::string>>& extra = {},
                   const std::string& batch = SetupBatch) {
    TArchiveBuilder builder;
    builder.Add(SettingsEntryName, EncodeInstallerSettings(info));
    builder.Add("setup.bat", batch);
    builder.Add("readme.txt", testing::TextBytes(3000, 5), "data\\");
    for (const auto& [name, content] : extra) builder.Add(name, content);
    std::string path = Path("setup.exe");
    testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
    return path;
  }
  // Runs the installer under Wine in the work folder, with input on standard input.
  TProcessResult Run(const std::string& installer, const std::vector<std::string>& args, const std::string& input = {}) {
    return RunWine(installer, args, Work, input);
  }
  std::string Record(const std::string& path) { return PathExists(path) ? Lines(testing::ReadText(path)) : "(no record)"; }
};

TEST_F(WindowsInstaller, SetupCommandRunsInTheTargetWithTheArguments) {
  std::string installer = Make({"My App", "cmd /c setup.bat first", "", false, {}, {}, false});
  auto result = Run(installer, {"--", "a b", "c"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output.rfind("My App\n", 0), 0u) << result.Output;
  EXPECT_EQ(Record(Work + "/record"), WindowsPath(Work) + "\n[first]\n[a b]\n[c]\n");
  EXPECT_EQ(testing::ReadBytes(Work + "/data/readme.txt"), testing::TextBytes(3000, 5));
  EXPECT_FALSE(PathExists(Work + "/" + SettingsEntryName));
}

// The switches deployment tools send to NSIS installers: /S installs silently into the folder the
// window would propose (a license only with --accept), /D= (last, unquoted, blanks and all) names
// the destination; both mix with the console options. The command finds where the user and the
// installer are in its environment.
TEST_F(WindowsInstaller, SilentSwitchAndDestinationAsNsisInstallersTakeThem) {
  const std::string batch = "@echo off\r\necho %USER_PWD%^|%ARCHIVE_DIR%^|%MIRVO_INSTALLER%> record\r\nexit /b 0\r\n";
  std::string installer = Make({"My App", "cmd /c setup.bat", "", false, {}, {}, false}, {}, batch);
  const std::string destination = Path("my dest");
  auto named = Run(installer, {"/S", "/D=" + WindowsPath(Path("my")), "dest"});
  EXPECT_EQ(named.ExitCode, 0) << named.Errors;
  EXPECT_EQ(named.Output, "");  // silent
  EXPECT_EQ(testing::ReadBytes(destination + "/data/readme.txt"), testing::TextBytes(3000, 5));
  EXPECT_EQ(Record(destination + "/record"),
            WindowsPath(Work) + "|" + WindowsPath(Root) + "|" + WindowsPath(Path("setup.exe")) + "\n");
  EXPECT_TRUE(Tree(Work).empty());

  // /S alone: the window's destination, the user's home for programs named after the label,
  // never beside the installer.
  auto silent = Run(installer, {"/S"});
  EXPECT_EQ(silent.ExitCode, 0) << silent.Errors;
  const std::string info = Run(installer, {"--info"}).Output, mark = "Mode:          install into ";
  ASSERT_NE(info.find(mark), std::string::npos) << info;
  std::string home = info.substr(info.find(mark) + mark.size());
  home = LinuxPath(home.substr(0, home.find(" (")));
  EXPECT_NE(home.find("/AppData/Local/Programs/My App"), std::string::npos) << home;
  EXPECT_TRUE(PathExists(home + "/data/readme.txt")) << home;
  EXPECT_FALSE(PathExists(Path("setup")));
  RemoveTree(home);

  // /D= with console options, and without /S.
  auto withOptions = Run(installer, {"--noexec", "-q", "/D=" + WindowsPath(Path("other"))});
  EXPECT_EQ(withOptions.ExitCode, 0) << withOptions.Errors;
  EXPECT_TRUE(PathExists(Path("other/data/readme.txt")));
  EXPECT_FALSE(PathExists(Path("other/record")));

  // A license: a silent run asks nothing, and without --accept writes nothing.
  std::string licensed = Make({"", "cmd /c setup.bat", "Terms", false, {}, {}, false}, {}, batch);
  auto declined = Run(licensed, {"/S", "/D=" + WindowsPath(Path("licensed"))});
  EXPECT_EQ(declined.ExitCode, 4) << declined.Errors;
  EXPECT_NE(declined.Errors.find("a silent run accepts it only with --accept"), std::string::npos) << declined.Errors;
  EXPECT_FALSE(PathExists(Path("licensed")));
  auto accepted = Run(licensed, {"/S", "--accept", "/D=" + WindowsPath(Path("licensed"))});
  EXPECT_EQ(accepted.ExitCode, 0) << accepted.Errors;
  EXPECT_TRUE(PathExists(Path("licensed/data/readme.txt")));
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(WindowsInstaller, ExitStatusesPassThroughAndNothingRunsWithNoexecInfoOrList) {
  struct TCase {
    std::string Run;
    int Status;
  };
  for (const TCase& c : std::vector<TCase>{{"cmd /c exit 5", 5}, {"no-such-program.exe", 127}}) {
    auto result = Run(Make({"", c.Run, "", false, {}, {}, false}), {"--quiet", "--overwrite"});
    EXPECT_EQ(result.ExitCode, c.Status) << c.Run << "\n" << result.Errors;
  }
  auto failing = Run(Make({"", "cmd /c setup.bat", "", false, {}, {}, false}, {}, "@echo off\r\nexit /b 9\r\n"), {"--quiet", "--overwrite"});
  EXPECT_EQ(failing.ExitCode, 9) << failing.Errors;
  RemoveTree(Work);
  ASSERT_TRUE(CreateDirectory(Work));

  std::string installer = Make({"Label", "cmd /c setup.bat", "", false, {}, {}, false});
  for (const char* mode : {"--info", "--list", "--test"}) {
    auto result = Run(installer, {mode});
    EXPECT_EQ(result.ExitCode, 0) << mode << result.Errors;
    EXPECT_TRUE(Tree(Work).empty()) << mode;
  }
  auto info = Run(installer, {"--info"});
  EXPECT_NE(info.Output.find("Setup command: cmd /c setup.bat\n"), std::string::npos) << info.Output;
  auto noexec = Run(installer, {"--noexec", "--quiet"});
  EXPECT_EQ(noexec.ExitCode, 0) << noexec.Errors;
  EXPECT_TRUE(PathExists(Work + "/setup.bat"));
  EXPECT_FALSE(PathExists(Work + "/record"));
}

// Records each argument as cmd.exe hands it over, quotes included, one a line, in "record".
constexpr const char* RecordingBatch =
    "@echo off\r\n"
    ":next\r\n"
    "if [%1]==[] goto done\r\n"
    "echo %1>> record\r\n"
    "shift\r\n"
    "goto next\r\n"
    ":done\r\n"
    "exit /b 0\r\n";

TEST_F(WindowsInstaller, ArgumentsThroughCmdAreInertOrRefusedBeforeAnythingIsWritten) {
  struct TCase {
    std::string Argument;
    std::string Recorded;  // "" when the argument is refused
  };
  const std::vector<TCase> cases = {
      {"a&echo INJECTED>injected", "\"a&echo INJECTED>injected\"\n"},
      {"x|echo INJECTED>injected", "\"x|echo INJECTED>injected\"\n"},
      {"^&echo INJECTED>injected", "\"^&echo INJECTED>injected\"\n"},
      {"(echo INJECTED)>injected", "\"(echo INJECTED)>injected\"\n"},
      {"\"&echo INJECTED>injected", ""},
      {"%PATH%", ""},
      {"!PATH!", ""},
  };
  for (const std::string run : {"setup.bat", "cmd /c setup.bat", "cmd /c \"setup.bat\""}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(run + " with " + c.Argument);
      RemoveTree(Work);
      ASSERT_TRUE(CreateDirectory(Work));
      auto result = Run(Make({"", run, "", false, {}, {}, false}, {}, RecordingBatch), {"--quiet", "--", c.Argument});
      EXPECT_FALSE(PathExists(Work + "/injected"));
      if (c.Recorded.empty()) {
        EXPECT_EQ(result.ExitCode, 2) << result.Errors;
        EXPECT_NE(result.Errors.find("The setup command runs through cmd.exe, which would act on argument 1"),
                  std::string::npos)
            << result.Errors;
        EXPECT_TRUE(Tree(Work).empty()) << "written before the refusal";
      } else {
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(Record(Work + "/record"), c.Recorded);
      }
    }
  }
}

// A cmd.exe planted beside the installer (in Downloads, say) and in the current folder is never
// run in place of the system's: the setup command's program is looked for in the target, then in
// the system folder, then on the PATH without those two folders.
TEST_F(WindowsInstaller, APlantedCmdBesideTheInstallerOrInTheCurrentFolderIsNotRun) {
  // The planted program: any Windows program that would show it ran; the stub itself, which
  // refuses cmd's options with status 2 and records nothing.
  const std::string installer = Make({"", "cmd /c setup.bat", "", false, {}, {}, false});
  testing::WriteBytes(Path("cmd.exe"), testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH));
  testing::WriteBytes(Work + "/cmd.exe", testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH));
  const std::string target = Path("target");
  auto result = Run(installer, {"--quiet", "--target", WindowsPath(target), "--", "x"});
  EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Errors;
  EXPECT_EQ(Record(target + "/record"), WindowsPath(target) + "\n[x]\n");
}

TEST_F(WindowsInstaller, TemporaryFolderIsRemovedOrKept) {
  for (const char* status : {"0", "3"}) {
    // The batch file records its folder outside it, in the work folder.
    std::string installer = Make({"", "cmd /c setup.bat", "", true, {}, {}, false}, {},
                                 "@echo off\r\ncd > " + WindowsPath(Work) + "\\record\r\nexit /b " + status + "\r\n");
    auto result = Run(installer, {"--quiet"});
    EXPECT_EQ(result.ExitCode, std::stoi(status)) << result.Errors;
    std::string folder = Record(Work + "/record");
    folder = folder.substr(0, folder.find('\n'));
    EXPECT_NE(folder.find("mirvo-"), std::string::npos) << folder;
    EXPECT_TRUE(DirectoryExists(ExtractFilePath(LinuxPath(folder)))) << LinuxPath(folder);
    EXPECT_FALSE(PathExists(LinuxPath(folder))) << LinuxPath(folder);
  }
  auto kept = Run(Make({"", "cmd /c exit 0", "", true, {}, {}, false}), {"--keep"});
  EXPECT_EQ(kept.ExitCode, 0) << kept.Errors;
  size_t at = kept.Output.find("The temporary folder is kept: ");
  ASSERT_NE(at, std::string::npos) << kept.Output;
  std::string folder = kept.Output.substr(at + 30);
  folder = LinuxPath(folder.substr(0, folder.find('\n')));
  EXPECT_TRUE(FileExists(folder + "/setup.bat")) << folder;
  RemoveTree(folder);
}

TEST_F(WindowsInstaller, LicenseDeclinedAcceptedAndAtEndOfInput) {
  std::string installer = Make({"", "cmd /c setup.bat", "Terms\nMore terms", false, {}, {}, false});
  for (const std::string& input : {std::string("n\r\n"), std::string()}) {
    auto declined = Run(installer, {}, input);
    EXPECT_EQ(declined.ExitCode, 4) << declined.Errors;
    EXPECT_NE(declined.Output.find("Terms\nMore terms\nDo you accept the license? [y/N] "), std::string::npos)
        << declined.Output;
    EXPECT_NE(declined.Errors.find("the license was not accepted: nothing was written"), std::string::npos)
        << declined.Errors;
    EXPECT_TRUE(Tree(Work).empty());
  }
  auto accepted = Run(installer, {}, "yes\r\n");
  EXPECT_EQ(accepted.ExitCode, 0) << accepted.Errors;
  EXPECT_EQ(Record(Work + "/record"), WindowsPath(Work) + "\n");
  auto flag = Run(installer, {"--accept", "--overwrite", "--quiet"});
  EXPECT_EQ(flag.ExitCode, 0) << flag.Errors;
  EXPECT_TRUE(flag.Output.empty()) << flag.Output;
}

}  // namespace
}  // namespace mirvo
