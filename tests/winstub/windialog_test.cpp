// The Windows installer's window, driven as a user drives it: stub-win64.exe runs under Wine on
// an X server of its own (ctest starts the program under xvfb-run), and dialogdriver.exe, a
// small Windows program, waits for its windows, reads their texts and presses Return or Escape
// through the system's input queue. Wine's display is chosen by the first program of a Wine
// session, so these tests keep a prefix of their own (build/wine-gui) whose session starts and
// ends with this program.
//
// Skipped when Wine, stub-win64.exe, the driver or a display is missing, unless
// MIRVO_REQUIRE_WINDOWS_STUB=1 (as in CI) turns that into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "archive/installersettings.h"
#include "archivebuilder.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH) || !defined(MIRVO_DIALOG_DRIVER_PATH) || !defined(MIRVO_WINE_GUI_PREFIX)
#error "MIRVO_WINDOWS_STUB_PATH, MIRVO_DIALOG_DRIVER_PATH and MIRVO_WINE_GUI_PREFIX must be defined"
#endif

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;
using testing::Tree;

using testing::Lines;
using testing::WindowsPath;

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

struct TFile {
  std::string Name, Path, Landed;
  TBytes Content;
};

std::vector<TFile> Files() {
  return {{"readme.txt", "", "readme.txt", testing::TextBytes(20000, 1)},
          {"data.bin", "", "data.bin", testing::RandomBytes(150000, 2)},
          {"guide.txt", "\\Docs\\", "Docs/guide.txt", Text("guide\n")}};
}

// An installer of Files(), with settings (the archive's first entry) when they are not empty.
TBytes Installer(const TInstallerInfo& settings = {}) {
  TArchiveBuilder builder;
  if (!settings.Empty()) builder.Add(SettingsEntryName, Text(EncodeInstallerSettings(settings)));
  for (const auto& f : Files()) builder.Add(f.Name, f.Content, f.Path, f.Content.size() < 100);
  return testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build());
}

class InstallerWindow : public testing::WineTest {
 protected:
  static void SetUpTestSuite() {
    Missing = testing::WineMissing({{MIRVO_WINDOWS_STUB_PATH, "windows-stub preset"},
                                    {MIRVO_DIALOG_DRIVER_PATH, "needs mingw-w64"}});
    if (Missing.empty() && !std::getenv("DISPLAY")) Missing = "no display (run under xvfb-run)";
    if (!Missing.empty()) return;
    testing::SetWineEnvironment(MIRVO_WINE_GUI_PREFIX, true);
    // A session of its own, on this X server: one left over from another display would keep
    // showing windows there.
    testing::StartWineSession();
  }
  static void TearDownTestSuite() {
    if (Missing.empty()) testing::StopWineSession();
  }

  void SetUp() override {
    WineTest::SetUp();
    // The installer and the driver run at the same time, from two threads: TMPDIR stays Wine's
    // for the whole test.
    UseWineTmp();
    if (!Missing.empty()) return testing::SkipOrFail(Missing);
    Work = Path("work");
    ASSERT_TRUE(CreateDirectory(Work));
    InstallerPath = Path("Setup-1.0.exe");
  }

  // Starts the installer with arguments in the work folder, runs the driver's steps against it
  // meanwhile, and waits for both. The installer's status is in Status, the driver's output in Seen.
  void Drive(const std::vector<std::string>& installerArguments, const std::vector<std::string>& steps) {
    TProcessResult installer;
    std::thread run([&] { installer = RunProcess(Wine, testing::WineArguments(InstallerPath, installerArguments), Work); });
    TProcessResult driver = RunProcess(Wine, testing::WineArguments(MIRVO_DIALOG_DRIVER_PATH, steps), Work);
    // A window left open would keep the installer waiting: a new session ends it.
    if (driver.ExitCode != 0) testing::StartWineSession();
    run.join();
    EXPECT_EQ(driver.ExitCode, 0) << driver.Errors;
    Seen = Lines(driver.Output);
    Status = installer.ExitCode;
    InstallerErrors = installer.Errors;
  }

  static void ExpectExtracted(const std::string& target) {
    for (const auto& f : Files()) EXPECT_EQ(testing::ReadBytes(target + "/" + f.Landed), f.Content) << f.Landed;
    for (const auto& name : Tree(target)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }

  static inline std::string Missing;
  // Work: the installer's current folder, never written to.
  std::string InstallerPath;  // Root/Setup-1.0.exe
  std::string Seen;           // what the driver read from the windows
  std::string InstallerErrors;
  int Status = -1;
};

TEST_F(InstallerWindow, OpensWithItsLabelAndReturnExtractsToTheFolderBesideIt) {
  TInstallerInfo settings;
  settings.Label = "D\xC3\xA9mo Tool 1.0";
  testing::WriteBytes(InstallerPath, Installer(settings));
  std::string target = WindowsPath(Path("Setup-1.0"));
  Drive({}, {"wait=" + settings.Label + "//Extract", "dump", "key=return",  // the dialog: Return presses Extract
             "wait=" + settings.Label + "//extracted to", "dump", "key=return", "gone"});  // the closing message: OK
  EXPECT_EQ(Status, 0) << InstallerErrors;
  EXPECT_NE(Seen.find("title: " + settings.Label + "\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Edit: " + target + "\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Button: B&rowse\xE2\x80\xA6\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Static: 3 files extracted to " + target + "\n"), std::string::npos) << Seen;
  ExpectExtracted(Path("Setup-1.0"));
  EXPECT_FALSE(PathExists(Path("Setup-1.0/") + SettingsEntryName));
  EXPECT_TRUE(Tree(Work).empty());
}

// Without a label the title is the installer's file name.
TEST_F(InstallerWindow, EscapeCancelsWithoutWritingAnything) {
  testing::WriteBytes(InstallerPath, Installer());
  Drive({}, {"wait=Setup-1.0.exe//Extract", "key=escape", "gone"});
  EXPECT_EQ(Status, 1);
  EXPECT_FALSE(PathExists(Path("Setup-1.0")));
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(InstallerWindow, TheLicenseComesFirst) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.License = "Terms of use\n\n1. Be kind.\n";
  testing::WriteBytes(InstallerPath, Installer(settings));
  // Declined: nothing is written.
  Drive({}, {"wait=Tool//I &Accept", "dump", "key=escape", "gone"});
  EXPECT_EQ(Status, 1);
  EXPECT_NE(Seen.find("Edit: Terms of use\n\n1. Be kind.\n"), std::string::npos) << Seen;
  EXPECT_FALSE(PathExists(Path("Setup-1.0")));
  // Accepted: the dialog follows.
  Drive({}, {"wait=Tool//I &Accept", "key=return", "wait=Tool//Extract", "key=return", "wait=Tool//extracted to",
             "key=return", "gone"});
  EXPECT_EQ(Status, 0) << InstallerErrors;
  ExpectExtracted(Path("Setup-1.0"));
}

// The setup command runs after OK on the closing message, in the folder extracted to, and its
// status becomes the installer's.
TEST_F(InstallerWindow, TheSetupCommandRunsAfterOkAndGivesTheStatus) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.Run = "cmd /c setup.cmd";
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, Text(EncodeInstallerSettings(settings)));
  builder.Add("setup.cmd", Text("@echo off\r\ncd > ran.txt\r\nexit /b 5\r\n"));
  testing::WriteBytes(InstallerPath, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
  Drive({}, {"wait=Tool//Extract", "key=return", "wait=Tool//extracted to", "key=return", "gone"});
  EXPECT_EQ(Status, 5) << InstallerErrors;
  EXPECT_EQ(Lines(testing::ReadText(Path("Setup-1.0/ran.txt"))), WindowsPath(Path("Setup-1.0")) + "\n");
}

// Temporary mode: the window shows the private folder and cannot change it; the command runs
// there, and the folder is gone afterwards.
TEST_F(InstallerWindow, TemporaryModeRunsTheCommandInAFolderItRemoves) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.Temp = true;
  settings.Run = "cmd /c copy readme.txt " + WindowsPath(Work) + "\\copied.txt";
  testing::WriteBytes(InstallerPath, Installer(settings));
  Drive({}, {"wait=Tool//Temporary folder", "dump", "key=return", "wait=Tool//extracted to", "dump", "key=return",
             "gone"});
  EXPECT_EQ(Status, 0) << InstallerErrors;
  EXPECT_EQ(testing::ReadBytes(Work + "/copied.txt"), Files()[0].Content);
  size_t at = Seen.find("Static: 3 files extracted to ");
  ASSERT_NE(at, std::string::npos) << Seen;
  std::string folder = Seen.substr(at + 29, Seen.find('\n', at) - at - 29);
  EXPECT_NE(Seen.find("Edit: " + folder + "\n"), std::string::npos) << Seen;
  EXPECT_NE(folder.find("mirvo-install-"), std::string::npos) << folder;
  EXPECT_FALSE(PathExists(Path("Setup-1.0")));
  // The folder by its Linux name (Wine's C: is the prefix's drive_c, Z: the root): gone.
  std::string drive = folder.substr(0, 2);
  ASSERT_TRUE(drive == "C:" || drive == "Z:") << folder;
  std::string linuxFolder = testing::LinuxPath(folder, MIRVO_WINE_GUI_PREFIX);
  EXPECT_TRUE(DirectoryExists(ExtractFilePath(linuxFolder))) << linuxFolder;
  EXPECT_FALSE(PathExists(linuxFolder)) << linuxFolder;
}

// The console's rules: an existing file is kept and reported (here in a message box), the others
// are extracted, and the status is the console's.
TEST_F(InstallerWindow, KeepsAnExistingFileAndReportsIt) {
  testing::WriteBytes(InstallerPath, Installer());
  ASSERT_TRUE(CreateDirectory(Path("Setup-1.0")));
  testing::WriteText(Path("Setup-1.0/readme.txt"), "changed by the user");
  Drive({}, {"wait=Setup-1.0.exe//Extract", "key=return", "wait=Setup-1.0.exe//not extracted", "dump", "key=return",
             "gone"});
  EXPECT_EQ(Status, 1);
  EXPECT_NE(Seen.find("2 files extracted to " + WindowsPath(Path("Setup-1.0")) + ".\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("1 file not extracted:\nreadme.txt: already exists, kept"), std::string::npos) << Seen;
  EXPECT_EQ(testing::ReadText(Path("Setup-1.0/readme.txt")), "changed by the user");
  EXPECT_EQ(testing::ReadBytes(Path("Setup-1.0/data.bin")), Files()[1].Content);
}

TEST_F(InstallerWindow, ADamagedArchiveIsAnErrorMessageAndWritesNothing) {
  TBytes installer = Installer();
  installer[installer.size() - 1000] ^= 0x55;  // inside the archive: its CRC no longer holds
  testing::WriteBytes(InstallerPath, installer);
  Drive({}, {"wait=Setup-1.0.exe//OK", "dump", "key=return", "gone"});
  EXPECT_EQ(Status, 3);
  EXPECT_NE(Seen.find("Button: OK\n"), std::string::npos) << Seen;
  EXPECT_FALSE(PathExists(Path("Setup-1.0")));
  EXPECT_TRUE(Tree(Work).empty());
}

// With any option the installer is the console program, also on a desktop: no window opens.
TEST_F(InstallerWindow, AnyOptionKeepsTheConsole) {
  testing::WriteBytes(InstallerPath, Installer());
  TProcessResult result = RunWine(InstallerPath, {"--target", "out"}, Work);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Output.find("3 of 3 file(s) extracted to out\n"), std::string::npos) << result.Output;
  ExpectExtracted(Work + "/out");
}

}  // namespace
}  // namespace mirvo
