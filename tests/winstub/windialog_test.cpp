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

// The per-user home for programs of this prefix's user, as a Linux path: %LOCALAPPDATA%\Programs.
std::string ProgramsFolder() {
  std::vector<TDirectoryEntry> users;
  const std::string root = std::string(MIRVO_WINE_GUI_PREFIX) + "/drive_c/users";
  if (ListDirectory(root, users))
    for (const auto& user : users)
      if (user.Name != "." && user.Name != ".." && user.Name != "Public") return root + "/" + user.Name + "/AppData/Local/Programs";
  return root + "/unknown/AppData/Local/Programs";
}

// Started without options, the window proposes the user's home for programs, named after the
// label; Return installs, and the closing message says where.
TEST_F(InstallerWindow, OpensWithItsLabelAndReturnInstallsIntoTheUsersHome) {
  TInstallerInfo settings;
  settings.Label = "D\xC3\xA9mo Tool 1.0";
  testing::WriteBytes(InstallerPath, Installer(settings));
  const std::string home = ProgramsFolder() + "/" + settings.Label;
  RemoveTree(home);
  Drive({}, {"wait=" + settings.Label + "//Install", "dump", "key=return",  // the dialog: Return presses Install
             "wait=" + settings.Label + "//installed in", "dump", "key=return", "gone"});  // the closing message: OK
  EXPECT_EQ(Status, 0) << InstallerErrors;
  EXPECT_NE(Seen.find("title: " + settings.Label + "\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("\\AppData\\Local\\Programs\\" + settings.Label + "\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Button: B&rowse\xE2\x80\xA6\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Button: Re&place existing files\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Static: Space required: "), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Space available: "), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Static: 3 files installed in "), std::string::npos) << Seen;
  ExpectExtracted(home);
  EXPECT_FALSE(PathExists(Path("Setup-1.0")));
  EXPECT_TRUE(Tree(Work).empty());
  RemoveTree(home);
}

// Without a label the title is the installer's file name.
TEST_F(InstallerWindow, EscapeCancelsWithoutWritingAnything) {
  testing::WriteBytes(InstallerPath, Installer());
  Drive({}, {"wait=Setup-1.0.exe//Install", "key=escape", "gone"});
  EXPECT_EQ(Status, 1);
  EXPECT_FALSE(PathExists(ProgramsFolder() + "/Setup-1.0"));
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(InstallerWindow, TheLicenseComesFirst) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.License = "Terms of use\n\n1. Be kind.\n";
  testing::WriteBytes(InstallerPath, Installer(settings));
  const std::string home = ProgramsFolder() + "/Tool";
  RemoveTree(home);
  // Declined: nothing is written, status 4 as the help says.
  Drive({}, {"wait=Tool//I &Accept", "dump", "key=escape", "gone"});
  EXPECT_EQ(Status, 4);
  EXPECT_NE(Seen.find("Edit: Terms of use\n\n1. Be kind.\n"), std::string::npos) << Seen;
  EXPECT_FALSE(PathExists(home));
  // Accepted: the dialog follows.
  Drive({}, {"wait=Tool//I &Accept", "key=return", "wait=Tool//Install", "key=return", "wait=Tool//installed in",
             "key=return", "gone"});
  EXPECT_EQ(Status, 0) << InstallerErrors;
  ExpectExtracted(home);
  RemoveTree(home);
}

// The setup command runs before the closing message, in the folder installed to; a command that
// fails is shown, and its status becomes the installer's.
TEST_F(InstallerWindow, ASetupCommandThatFailsIsShownAndGivesTheStatus) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.Run = "cmd /c setup.cmd";
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, Text(EncodeInstallerSettings(settings)));
  builder.Add("setup.cmd", Text("@echo off\r\ncd > ran.txt\r\nexit /b 5\r\n"));
  testing::WriteBytes(InstallerPath, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
  const std::string home = ProgramsFolder() + "/Tool";
  RemoveTree(home);
  Drive({}, {"wait=Tool//Install", "key=return", "wait=Tool//ended with status 5", "dump", "key=return", "gone"});
  EXPECT_EQ(Status, 5) << InstallerErrors;
  EXPECT_NE(Seen.find("The setup command cmd /c setup.cmd ended with status 5."), std::string::npos) << Seen;
  EXPECT_TRUE(FileExists(home + "/ran.txt"));
  RemoveTree(home);
}

// Temporary mode: the window shows the private folder and cannot change it; the command runs
// there, and the folder is gone afterwards.
TEST_F(InstallerWindow, TemporaryModeRunsTheCommandInAFolderItRemoves) {
  TInstallerInfo settings;
  settings.Label = "Tool";
  settings.Temp = true;
  settings.Run = "cmd /c copy readme.txt " + WindowsPath(Work) + "\\copied.txt";
  testing::WriteBytes(InstallerPath, Installer(settings));
  Drive({}, {"wait=Tool//Temporary folder", "dump", "key=return", "wait=Tool//installed in", "dump", "key=return",
             "gone"});
  EXPECT_EQ(Status, 0) << InstallerErrors;
  EXPECT_EQ(testing::ReadBytes(Work + "/copied.txt"), Files()[0].Content);
  size_t at = Seen.find("Static: 3 files installed in ");
  ASSERT_NE(at, std::string::npos) << Seen;
  std::string folder = Seen.substr(at + 29, Seen.find('\n', at) - at - 30);  // without its full stop
  EXPECT_NE(Seen.find("Edit: " + folder + "\n"), std::string::npos) << Seen;
  EXPECT_NE(folder.find("mirvo-install-"), std::string::npos) << folder;
  // The folder by its Linux name (Wine's C: is the prefix's drive_c, Z: the root): gone.
  std::string drive = folder.substr(0, 2);
  ASSERT_TRUE(drive == "C:" || drive == "Z:") << folder;
  std::string linuxFolder = testing::LinuxPath(folder, MIRVO_WINE_GUI_PREFIX);
  EXPECT_TRUE(DirectoryExists(ExtractFilePath(linuxFolder))) << linuxFolder;
  EXPECT_FALSE(PathExists(linuxFolder)) << linuxFolder;
}

// Reinstalling replaces what is there (the check box is ticked).
TEST_F(InstallerWindow, ReplacesAnExistingFile) {
  testing::WriteBytes(InstallerPath, Installer());
  const std::string home = ProgramsFolder() + "/Setup-1.0";
  RemoveTree(home);
  ASSERT_TRUE(CreateDirectory(ProgramsFolder()) || DirectoryExists(ProgramsFolder()));
  ASSERT_TRUE(CreateDirectory(home));
  testing::WriteText(home + "/readme.txt", "version 1");
  Drive({}, {"wait=Setup-1.0.exe//Install", "key=return", "wait=Setup-1.0.exe//installed in", "key=return", "gone"});
  EXPECT_EQ(Status, 0) << InstallerErrors;
  ExpectExtracted(home);
  RemoveTree(home);
}

// Cancel during the run asks first; Yes undoes the run and says what was undone.
TEST_F(InstallerWindow, CancelIsAskedThenUndone) {
  TArchiveBuilder builder;
  for (int i = 0; i < 400; ++i) builder.Add("file" + std::to_string(1000 + i) + ".bin", testing::RandomBytes(400000, i), "", true);
  testing::WriteBytes(InstallerPath, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
  const std::string home = ProgramsFolder() + "/Setup-1.0";
  RemoveTree(home);
  Drive({}, {"wait=Setup-1.0.exe//Install", "key=return", "key=escape", "wait=Setup-1.0.exe//Stop the installation?",
             "dump", "click=&Yes", "wait=Setup-1.0.exe//The installation was stopped", "dump", "key=return", "gone"});
  EXPECT_EQ(Status, 1) << InstallerErrors;
  EXPECT_NE(Seen.find("The installation was undone: "), std::string::npos) << Seen;
  EXPECT_FALSE(PathExists(home)) << Tree(home).size() << " left";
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
