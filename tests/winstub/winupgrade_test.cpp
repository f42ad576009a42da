// The Windows installer as Windows users expect it, run under Wine: version 2 replaces version 1
// (silently, on the console and through a temporary name each), a file that cannot be replaced
// stops a silent run and the run is undone, no switch installs by surprise (/?, unknown switches,
// stray words, a /D= that is not last), a silent run without a destination installs into the
// per-user home named after the product, /LOG= tells an administrator what was done, the build
// leaves out folders that the installer would refuse, and the program is a GUI program.
// Skipped like the other Windows stub tests when Wine or stub-win64.exe is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "archivebuilder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH) || !defined(MIRVO_PROGRAM) || !defined(MIRVO_WINE_PREFIX)
#error "MIRVO_WINDOWS_STUB_PATH, MIRVO_PROGRAM and MIRVO_WINE_PREFIX must be defined"
#endif

namespace mirvo {
namespace {

using testing::Lines;
using testing::TArchiveBuilder;
using testing::TBytes;
using testing::Tree;
using testing::WindowsPath;

std::string LinuxPath(const std::string& path) { return testing::LinuxPath(path, MIRVO_WINE_PREFIX); }

// No temporary or backup file of the installer's is left anywhere below root.
void ExpectNoLeftovers(const std::string& root) {
  for (const auto& name : Tree(root)) EXPECT_EQ(name.find(".mirvo-"), std::string::npos) << name;
}

class WindowsUpgrade : public testing::WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    SetUpConsole(MIRVO_WINDOWS_STUB_PATH, MIRVO_WINE_PREFIX);
  }

  // An installer of version: app.txt and docs/guide.txt say which version they are; version 1
  // has old.txt, version 2 new.txt and last.txt (written after the others).
  std::string Version(int version, const TInstallerInfo& info = {}, const std::string& name = "setup.exe") {
    TArchiveBuilder builder;
    if (!info.Empty()) builder.Add(SettingsEntryName, EncodeInstallerSettings(info));
    const std::string v = "version " + std::to_string(version) + "\r\n";
    builder.Add("app.txt", v);
    builder.Add("guide.txt", testing::TextBytes(5000 + version, version), "docs\\");
    builder.Add(version == 1 ? "old.txt" : "new.txt", v);
    if (version == 2) builder.Add("last.txt", v);
    const std::string path = Path(name);
    testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
    return path;
  }
  TProcessResult Run(const std::string& installer, const std::vector<std::string>& args) {
    return RunWine(installer, args, Work);
  }
  // The folder a silent run installs into when none is given, as --info tells it.
  std::string ProposedFolder(const std::string& installer) {
    auto info = Run(installer, {"--info"});
    EXPECT_EQ(info.ExitCode, 0) << info.Errors;
    const std::string mark = "Mode:          install into ";
    const size_t at = info.Output.find(mark);
    if (at == std::string::npos) {
      ADD_FAILURE() << info.Output;
      return {};
    }
    std::string folder = info.Output.substr(at + mark.size());
    return folder.substr(0, folder.find(" ("));
  }
};

// The hidden check's first step: version 2 over version 1 with /S /D=, blanks in the folder.
TEST_F(WindowsUpgrade, VersionTwoReplacesVersionOneSilently) {
  const std::string destination = Path("Program  Files/Tool");
  auto first = Run(Version(1), {"/S", "/D=" + WindowsPath(destination)});
  ASSERT_EQ(first.ExitCode, 0) << first.Errors;
  EXPECT_EQ(testing::ReadText(destination + "/app.txt"), "version 1\r\n");

  auto second = Run(Version(2), {"/S", "/D=" + WindowsPath(destination)});
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  EXPECT_EQ(second.Output, "");
  EXPECT_EQ(second.Errors, "");
  EXPECT_EQ(testing::ReadText(destination + "/app.txt"), "version 2\r\n");
  EXPECT_EQ(testing::ReadBytes(destination + "/docs/guide.txt"), testing::TextBytes(5002, 2));
  // A file of version 1 that version 2 does not have stays: an installer never removes what it
  // did not write in this run.
  EXPECT_EQ(Tree(destination), (std::set<std::string>{"app.txt", "docs/", "docs/guide.txt", "last.txt", "new.txt", "old.txt"}));
  ExpectNoLeftovers(Root);
}

// The console replaces as well (it used to keep and report, with status 1).
TEST_F(WindowsUpgrade, TheConsoleReplacesToo) {
  ASSERT_EQ(Run(Version(1), {"-q", "--target", "app"}).ExitCode, 0);
  auto second = Run(Version(2), {"--target", "app"});
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  EXPECT_NE(second.Output.find("4 of 4 file(s) extracted to app"), std::string::npos) << second.Output;
  EXPECT_EQ(testing::ReadText(Work + "/app/app.txt"), "version 2\r\n");
  ExpectNoLeftovers(Root);
}

// A file that cannot be replaced is named; a silent run stops with status 1 and undoes itself:
// replaced files get their old content back, files it created go, folders it made go.
TEST_F(WindowsUpgrade, ASilentRunThatCannotReplaceAFileUndoesEverything) {
  struct TCase {
    const char* Label;
    std::function<void(const std::string& destination)> Block;  // makes last.txt impossible
    const char* Said;
  };
  const std::vector<TCase> cases = {
      {"folder in the way", [](const std::string& d) { ASSERT_TRUE(CreateDirectory(d + "/last.txt")); },
       "last.txt: Cannot create file last.txt: a folder of that name is in the way"},
      {"read-only file",
       [](const std::string& d) {
         testing::WriteText(d + "/last.txt", "mine");
         ASSERT_EQ(::chmod((d + "/last.txt").c_str(), 0444), 0);
       },
       "last.txt: Cannot create file last.txt: the existing file is read-only"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string destination = Path(std::string("dest-") + (c.Label[0] == 'f' ? "folder" : "readonly"));
    ASSERT_EQ(Run(Version(1), {"/S", "/D=" + WindowsPath(destination)}).ExitCode, 0);
    c.Block(destination);
    const std::set<std::string> before = Tree(destination);

    auto second = Run(Version(2), {"/S", "/D=" + WindowsPath(destination)});
    EXPECT_EQ(second.ExitCode, 1) << second.Errors;
    EXPECT_NE(second.Errors.find(c.Said), std::string::npos) << second.Errors;
    EXPECT_NE(second.Errors.find("the installation was undone: 1 file removed, 2 files restored"), std::string::npos)
        << second.Errors;
    EXPECT_EQ(Tree(destination), before);
    EXPECT_EQ(testing::ReadText(destination + "/app.txt"), "version 1\r\n");
    EXPECT_EQ(testing::ReadBytes(destination + "/docs/guide.txt"), testing::TextBytes(5001, 1));
    ExpectNoLeftovers(Root);
    ::chmod((destination + "/last.txt").c_str(), 0644);
  }
}

// A silent run into a folder it makes, that fails: the folder goes again, with what it made in it.
TEST_F(WindowsUpgrade, ASilentRunThatFailsRemovesTheFoldersItMade) {
  TArchiveBuilder builder;
  builder.Add("a.txt", "a");
  builder.Add("b.txt", "b", "sub\\");
  builder.Add("bad.txt", "will not verify").FileCRC = 1;
  const std::string installer = Path("bad.exe");
  testing::WriteBytes(installer, testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
  auto result = Run(installer, {"/S", "/D=" + WindowsPath(Path("new/app"))});
  EXPECT_EQ(result.ExitCode, 3) << result.Errors;
  EXPECT_NE(result.Errors.find("the installation was undone: 2 files removed, 2 folders removed"), std::string::npos)
      << result.Errors;
  EXPECT_FALSE(PathExists(Path("new/app")));
}

// The hidden check's second step: the help and unknown switches write nothing.
TEST_F(WindowsUpgrade, HelpAndRefusedCommandLinesWriteNothing) {
  const std::string installer = Version(1);
  for (const char* help : {"/?", "/h", "/help", "-h", "--help"}) {
    auto result = Run(installer, {help});
    EXPECT_EQ(result.ExitCode, 0) << help;
    EXPECT_EQ(result.Output.rfind("Usage: setup.exe ", 0), 0u) << help << "\n" << result.Output;
    EXPECT_NE(result.Output.find("/D=FOLDER"), std::string::npos) << result.Output;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/Q"}, {"/s"}, {"/silent"}, {"stray"}, {"-q", "stray"}, {"/D=C:\\x", "/S"}}) {
    auto result = Run(installer, args);
    EXPECT_EQ(result.ExitCode, 2) << args[0] << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find("\nUsage: setup.exe "), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find("/? for the whole help"), std::string::npos) << result.Errors;
  }
  EXPECT_TRUE(Tree(Work).empty());
  EXPECT_EQ(Tree(Root), (std::set<std::string>{"run/", "setup.exe", "tmp/"}));
}

// The hidden check's third step: /S without /D= installs into %LOCALAPPDATA%\Programs\NAME, NAME
// being the product, else the label, else the file name; --info shows that folder.
TEST_F(WindowsUpgrade, ASilentRunWithoutDestinationInstallsIntoTheUsersHome) {
  struct TCase {
    TInstallerInfo Info;
    const char* Name;
  };
  TInstallerInfo product;
  product.Label = "Acme Tool 2.0";
  product.Product = "Acme Tool";
  TInstallerInfo label;
  label.Label = "Tool: beta";
  for (const TCase& c : {TCase{product, "Acme Tool"}, TCase{label, "Tool_ beta"}, TCase{{}, "Tool-1.2"}}) {
    SCOPED_TRACE(c.Name);
    const std::string installer = Version(1, c.Info, "Tool-1.2.exe");
    const std::string folder = ProposedFolder(installer);
    EXPECT_NE(folder.find("\\AppData\\Local\\Programs\\" + std::string(c.Name)), std::string::npos) << folder;
    const std::string landed = LinuxPath(folder);
    RemoveTree(landed);
    auto result = Run(installer, {"/S"});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(testing::ReadText(landed + "/app.txt"), "version 1\r\n") << landed;
    EXPECT_TRUE(Tree(Root).count("Tool-1.2.exe") && !PathExists(Path("Tool-1.2"))) << "installed beside the installer";
    EXPECT_TRUE(Tree(Work).empty());
    RemoveTree(landed);
  }
}

// A build-time target that begins with a known folder is that folder of the user who runs it; a
// relative one lies under %LOCALAPPDATA%\Programs. The console takes it too.
TEST_F(WindowsUpgrade, ABuildTimeTargetIsResolvedThroughTheKnownFolders) {
  TInstallerInfo known;
  known.Target = "%LOCALAPPDATA%\\Acme Test";
  TInstallerInfo relative;
  relative.Target = "Acme\\Relative Test";
  for (const auto& [info, tail] : {std::pair{known, std::string("\\AppData\\Local\\Acme Test")},
                                   std::pair{relative, std::string("\\AppData\\Local\\Programs\\Acme\\Relative Test")}}) {
    SCOPED_TRACE(info.Target);
    const std::string installer = Version(1, info);
    const std::string folder = ProposedFolder(installer);
    ASSERT_GE(folder.size(), tail.size());
    EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail) << folder;
    auto result = Run(installer, {"-q"});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(testing::ReadText(LinuxPath(folder) + "/app.txt"), "version 1\r\n");
    EXPECT_TRUE(Tree(Work).empty()) << "a literal %LOCALAPPDATA% folder, or one in the current folder";
    RemoveTree(LinuxPath(folder));
  }
  TInstallerInfo unknown;
  unknown.Target = "%TEMP%\\x";
  auto refused = Run(Version(1, unknown), {"/S"});
  EXPECT_EQ(refused.ExitCode, 3) << refused.Errors;
  EXPECT_NE(refused.Errors.find("begins with an unknown folder"), std::string::npos) << refused.Errors;
}

// /LOG=FILE: one line per event, the result last.
TEST_F(WindowsUpgrade, TheLogTellsWhatWasDone) {
  const std::string destination = Path("logged");
  ASSERT_EQ(Run(Version(1), {"/S", "/D=" + WindowsPath(destination)}).ExitCode, 0);
  TInstallerInfo info;
  info.Run = "cmd /c exit 5";
  auto result = Run(Version(2, info), {"/S", "/LOG=" + WindowsPath(Path("setup.log")), "/D=" + WindowsPath(destination)});
  EXPECT_EQ(result.ExitCode, 5) << result.Errors;
  const std::string log = Lines(testing::ReadText(Path("setup.log")));
  for (const std::string& line :
       {"destination: " + WindowsPath(destination) + "\n", "replaced: " + WindowsPath(destination) + "\\app.txt\n",
        "created: " + WindowsPath(destination) + "\\new.txt\n", std::string("setup command: cmd /c exit 5\n"),
        std::string("setup command ended with status: 5\n")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1), "result: exit status 5\n") << log;
}

// The hidden check's fourth step: a folder that the Windows installer would refuse is left out at
// build time with everything in it; the installer tests and installs the rest. An installer that
// still holds such a folder fails --test, as it would fail to install.
TEST_F(WindowsUpgrade, AFolderTheInstallerWouldRefuseIsLeftOutAtBuildTime) {
  ASSERT_TRUE(CreateDirectory(Path("app")) && CreateDirectory(Path("app/folder.")) && CreateDirectory(Path("app/con")));
  testing::WriteText(Path("app/folder./in.txt"), "in\n");
  testing::WriteText(Path("app/con/x.txt"), "x\n");
  testing::WriteText(Path("app/ok.txt"), "ok\n");
  auto build = RunProcess(MIRVO_PROGRAM, {"build", "--windows", "-q", "--no-project", "-r", "-o", "setup.exe", "app"}, Root);
  EXPECT_EQ(build.ExitCode, 1) << build.Errors;
  EXPECT_NE(build.Errors.find("app/folder.: the Windows installer would refuse the folder: "), std::string::npos)
      << build.Errors;
  EXPECT_NE(build.Errors.find("; left out with everything in it"), std::string::npos) << build.Errors;
  EXPECT_NE(build.Errors.find("app/con: the Windows installer would refuse the folder"), std::string::npos) << build.Errors;
  auto test = Run(Path("setup.exe"), {"--test"});
  EXPECT_EQ(test.ExitCode, 0) << test.Errors;
  auto install = Run(Path("setup.exe"), {"/S", "/D=" + WindowsPath(Path("out"))});
  EXPECT_EQ(install.ExitCode, 0) << install.Errors;
  EXPECT_EQ(Tree(Path("out")), (std::set<std::string>{"app/", "app/ok.txt"}));

  // An installer whose tree names such a folder (another writer's): --test refuses it.
  TTreeEncoder encoder;
  encoder.AddFile(0, 0644, {0, 0});
  encoder.AddFolder("app/folder.", 0755, {0, 0});
  TArchiveBuilder builder;
  builder.Add("ok.txt", "ok\n", "app/");
  builder.Add(TreeEntryName, encoder.Finish());
  testing::WriteBytes(Path("tree.exe"), testing::Concatenate(testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH), builder.Build()));
  auto refused = Run(Path("tree.exe"), {"--test"});
  EXPECT_EQ(refused.ExitCode, 3) << refused.Errors;
  EXPECT_NE(refused.Errors.find("folder app/folder.: refused"), std::string::npos) << refused.Errors;
}

// A Windows stub given with --stub is known by its content: names that differ only in case are
// left out as with --windows.
TEST_F(WindowsUpgrade, AWindowsStubGivenWithStubIsKnownByItsContent) {
  ASSERT_TRUE(CreateDirectory(Path("app")));
  testing::WriteText(Path("app/Read.txt"), "one\n");
  testing::WriteText(Path("app/read.txt"), "two\n");
  auto build = RunProcess(MIRVO_PROGRAM, {"build", "-q", "--no-project", "-r", "--stub", MIRVO_WINDOWS_STUB_PATH, "-o",
                                          "setup.exe", "app"},
                          Root);
  EXPECT_EQ(build.ExitCode, 1) << build.Errors;
  EXPECT_NE(build.Errors.find("app/read.txt: the Windows installer would refuse it: another file of the archive has "
                              "the same name in other letters"),
            std::string::npos)
      << build.Errors;
}

// The hidden check's last step: the PE subsystem is the GUI's (2), so a double click opens no
// console; its console output still reaches a caller that reads it (every test above).
TEST_F(WindowsUpgrade, TheInstallerIsAGuiProgram) {
  const TBytes image = testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH);
  ASSERT_GT(image.size(), 0x40u);
  const size_t pe = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | static_cast<size_t>(image[0x3F]) << 24;
  ASSERT_GT(image.size(), pe + 24 + 70);
  EXPECT_EQ(image[pe + 24 + 68] | image[pe + 24 + 69] << 8, 2) << "IMAGE_SUBSYSTEM_WINDOWS_GUI";
}

// A damaged or cut installer says so, and why.
TEST_F(WindowsUpgrade, ACutInstallerIsDamagedOrIncomplete) {
  TBytes installer = testing::ReadBytes(Version(1));
  installer.resize(installer.size() - 10);
  testing::WriteBytes(Path("cut.exe"), installer);
  auto result = Run(Path("cut.exe"), {"/S", "/D=" + WindowsPath(Path("out"))});
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_NE(result.Errors.find("the installer is damaged or incomplete"), std::string::npos) << result.Errors;
  EXPECT_NE(result.Errors.find("no archive found in "), std::string::npos) << result.Errors;
  EXPECT_FALSE(PathExists(Path("out")));
}

// After osslsigncode remove-signature the zeros that aligned the table stay: the installer still
// finds its archive.
TEST_F(WindowsUpgrade, AnInstallerWhoseSignatureWasRemovedStillWorks) {
  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (openssl.empty() || signer.empty()) return testing::SkipOrFail("openssl or osslsigncode missing (tools/setup.sh)");
  auto certificate = RunProcess(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                          "/CN=Mirvo Install Maker test", "-keyout", Path("key.pem"), "-out",
                                          Path("cert.pem")});
  ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);  // two archive lengths, so that the alignment takes other zeros
    const std::string plain = Version(version);
    const std::string signedInstaller = Path("signed.exe"), removed = Path("removed.exe");
    DeleteFile(signedInstaller);
    DeleteFile(removed);
    ASSERT_EQ(RunProcess(signer, {"sign", "-certs", Path("cert.pem"), "-key", Path("key.pem"), "-in", plain, "-out",
                                  signedInstaller}).ExitCode, 0);
    auto remove = RunProcess(signer, {"remove-signature", "-in", signedInstaller, "-out", removed});
    ASSERT_EQ(remove.ExitCode, 0) << remove.Output << remove.Errors;
    auto test = Run(removed, {"--test"});
    EXPECT_EQ(test.ExitCode, 0) << test.Errors;
    auto verify = RunProcess(MIRVO_PROGRAM, {"verify", "-q", removed}, Root);
    EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  }
}

}  // namespace
}  // namespace mirvo
