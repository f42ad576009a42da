// The compilation: the installer's layout, and what each failure leaves behind (nothing lost,
// nothing left over).
#include <gtest/gtest.h>

// Changing the current folder, making hard and symbolic links, owners and modes (tests only).
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/compilation.h"
#include "app/core/project.h"
#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "platform/exception.h"
#include "platform/filereplacement.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TBytes;

// Entries of an installer other than its tree, which every compilation adds.
size_t EntriesBesidesTheTree(const TArchiveReader& reader) {
  // Counts every entry that IsTreeEntry rejects; for the fixture's two files plus the tree this
  // gives 2, and a settings entry adds one more.
  size_t count = 0;
  for (const auto& entry : reader.Entries()) count += IsTreeEntry(entry) ? 0 : 1;
  return count;
}

// Each test starts in its own temporary folder with a stub file, two listed files (a.txt of 20000
// compressible bytes, b.bin of 3000 random ones), maximum compression and setup.exe in Root as the
// output; the tests change these before calling CompileInstaller.
class Compilation : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Set here so the first test can check that the stored entries carry this level.
    Cab.SetCompressionLevel(fcMaximum);
    Stub = Path("stub.exe");
    // Only the stub's bytes matter; the failure cases later check that its first nine bytes,
    // "#!/bin/sh", are still there.
    testing::WriteText(Stub, "#!/bin/sh\n# not a real stub, just its bytes\n");
    Options.StubPath = Stub;
    // File returns the absolute path it wrote, so the list holds absolute paths.
    Files.Add(File("a.txt", testing::TextBytes(20000)));
    Files.Add(File("b.bin", testing::RandomBytes(3000)));
    Output = Path("setup.exe");
  }
  void TearDown() override {
    // The hook is set on the class rather than on one stream, so it is cleared here to keep a case
    // that injects write faults from reaching the next test.
    TFileStream::SetWriteFaultHook(nullptr);
    TempDirTest::TearDown();
  }
  std::string File(const std::string& name, const TBytes& bytes) {
    testing::WriteBytes(Path(name), bytes);
    return Path(name);
  }
  // Returns the Exception's message, or "no failure" so that a compilation that succeeds shows up
  // as a mismatch in EXPECT_EQ; exceptions of other types are not caught and reach gtest.
  std::string Fails(const std::string& output) {
    try {
      CompileInstaller(Cab, Files, output, Options);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no failure";
  }
  // Only the files the test made, the stub and the installer remain: no partial or work files.
  void ExpectNoLeftovers() {
    // Work files must not stay in TMPDIR.
    EXPECT_TRUE(TmpEntries().empty());
    std::vector<TDirectoryEntry> entries;
    ListDirectory(Root, entries);
    // Any name that starts with a dot and has more than two characters counts as a partial or work
    // file; the length test lets "." and ".." through.
    for (const auto& e : entries) EXPECT_FALSE(e.Name[0] == '.' && e.Name.size() > 2) << "partial file left: " << e.Name;
  }

  // The archive component that every compilation in a test uses; its level, error callback, filter
  // and cancel flag carry over between calls in one test.
  TZLBArchive Cab;
  TCompileOptions Options;
  TStringList Files;
  std::string Stub, Output;
};

// Checks the layout, the mode, the saved project and that a second build of the same inputs gives
// the same bytes.
TEST_F(Compilation, InstallerIsTheStubFollowedByTheArchiveAndIsExecutable) {
  CompileInstaller(Cab, Files, Output, Options);
  TBytes installer = testing::ReadBytes(Output), stub = testing::ReadBytes(Stub);
  ASSERT_GT(installer.size(), stub.size());
  // The installer begins with the stub's exact bytes.
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), installer.begin()));
  // The rest is an archive that opens on its own.
  testing::WriteBytes(Path("rest.zlb"), TBytes(installer.begin() + static_cast<std::ptrdiff_t>(stub.size()), installer.end()));
  TZLBArchive reader;
  ASSERT_TRUE(reader.OpenArchive(Path("rest.zlb")));
  // The plain archive reader opens the part after the stub as a standalone archive.
  EXPECT_EQ(reader.EntryCount(), 3);  // the two files and the tree
  EXPECT_EQ(reader.GetEntry(0).Level, fcMaximum);
  TArchiveReader embedded;
  embedded.Open(Output);
  // Opened on the whole installer, this reader finds where the archive starts, which is right
  // after the stub.
  EXPECT_EQ(embedded.ArchiveStart(), static_cast<int64_t>(stub.size()));
  unsigned mode = 0;
  ASSERT_TRUE(GetFileMode(Output, mode));
  // The executable bits are masked by the umask: with umask 022 this is 0755, with 077 it is 0700.
  EXPECT_EQ(mode, 0755 & ~CurrentUmask());
  // The project is saved beside the output, named after it with the .Mirvoproj ending, and lists
  // the same files.
  EXPECT_EQ(LoadProject(Path("setup.Mirvoproj")).Files, Files);
  ExpectNoLeftovers();
  // Same inputs, same bytes.
  CompileInstaller(Cab, Files, Output, Options);
  EXPECT_EQ(testing::ReadBytes(Output), installer);
}

TEST_F(Compilation, EmptyListAndEmptyStubStillMakeAnInstaller) {
  testing::WriteText(Stub, "");
  Files.Clear();
  CompileInstaller(Cab, Files, Output, Options);
  TZLBArchive reader;
  ASSERT_TRUE(reader.OpenArchive(Output));  // with an empty stub the installer is the archive alone
  // An empty list is accepted and gives no entry at all, not even the tree; a non-empty list that
  // packs nothing is refused, as a later test shows.
  EXPECT_EQ(reader.EntryCount(), 0);
  EXPECT_TRUE(FileExists(Path("setup.Mirvoproj")));
}

// Every case must fail with its message and leave the old installer, the stub and the folders as
// they were, with no project saved.
TEST_F(Compilation, FailuresNameTheirFileAndLeaveAnExistingInstallerAlone) {
  testing::WriteText(Output, "previous installer");
  struct TCase {
    std::string output;
    std::function<void()> arrange;
    std::string message;
  };
  std::vector<TCase> cases = {
      {"", [] {}, "Cannot create file "},
      {Path("no/such/folder/setup.exe"), [] {}, "Cannot create file " + Path("no/such/folder/setup.exe")},
      {Output, [&] { Options.StubPath = Path("missing-stub.exe"); }, "Cannot open file " + Path("missing-stub.exe") + " (the installer stub)"},
      {Stub, [] {}, "The output file " + Stub + " is the installer stub itself"},
      {Output,
       [&] { TFileStream::SetWriteFaultHook([&](const std::string& n) { return n.find("setup.exe.") != std::string::npos; }); },
       "Stream write error"},
  };
  for (auto& c : cases) {
    // Reset on each pass because the third case points the stub elsewhere.
    Options.StubPath = Stub;
    c.arrange();
    EXPECT_EQ(Fails(c.output), c.message);
    // Cleared right after the failure so the file checks below and the next case run without
    // injected faults.
    TFileStream::SetWriteFaultHook(nullptr);
    EXPECT_EQ(testing::ReadText(Output), "previous installer") << c.message;
    EXPECT_EQ(testing::ReadText(Stub).substr(0, 9), "#!/bin/sh");
    // The project is saved only after a compilation succeeds.
    EXPECT_FALSE(FileExists(Path("setup.Mirvoproj"))) << c.message;
    ExpectNoLeftovers();
  }
}

// An installer built into a folder that another user can write: a link of theirs on the way is not
// followed, and a file of theirs under the name gives its mode to nothing.
TEST_F(Compilation, AnotherUsersLinksAndFilesOnTheWayToTheOutputLeadItNowhereElse) {
  // Giving a link or a file to another user with lchown or chown needs the superuser.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to another user";
  // Any user id other than the superuser's 0 works here.
  constexpr uid_t other = 65534;
  const std::string shared = Path("shared"), secrets = Path("secrets");
  ASSERT_TRUE(CreateDirectory(shared) && CreateDirectory(secrets));
  // A folder anyone can write to, where another user could plant names.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(secrets.c_str(), (shared + "/in").c_str()), 0);
  // The link now belongs to the other user; the compilation must refuse to go through it.
  ASSERT_EQ(::lchown((shared + "/in").c_str(), other, other), 0);
  EXPECT_EQ(Fails(shared + "/in/setup.exe"), "Cannot create file " + shared + "/in/setup.exe: " + SPlantedLink);
  std::vector<TDirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(secrets, entries));
  // Only "." and ".." remain, so nothing was created in the folder the link points to.
  EXPECT_EQ(entries.size(), 2u) << "the folder behind the link was written to";

  const std::string planted = shared + "/setup.exe";
  testing::WriteText(planted, "theirs");
  ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
  // A file of the other user, open to all, sits under the output's name.
  ASSERT_EQ(::chown(planted.c_str(), other, other), 0);
  CompileInstaller(Cab, Files, planted, Options);
  unsigned mode = 0;
  ASSERT_TRUE(GetFileMode(planted, mode));
  // The result has the usual installer mode, not the planted file's 0777.
  EXPECT_EQ(mode, 0755 & ~CurrentUmask());
  unsigned projectMode = 0;
  ASSERT_TRUE(GetFileMode(shared + "/setup.Mirvoproj", projectMode));
  // The project gets the regular file mode, 0666 under the umask.
  EXPECT_EQ(projectMode, 0666 & ~CurrentUmask());
}

// The work lives beside the output: a temporary folder that is missing stops nothing.
TEST_F(Compilation, NeedsNoTemporaryFolder) {
  // Points TMPDIR at a folder that does not exist; the compilation must neither need it nor create
  // it.
  setenv("TMPDIR", Path("absent").c_str(), 1);
  CompileInstaller(Cab, Files, Output, Options);
  TArchiveReader reader;
  reader.Open(Output);
  EXPECT_EQ(EntriesBesidesTheTree(reader), 2u);
  EXPECT_FALSE(PathExists(Path("absent")));
  std::vector<TDirectoryEntry> entries;
  ListDirectory(ExtractFilePath(Output), entries);
  // No ".mirvo-" work file stays beside the output either.
  for (const auto& e : entries) EXPECT_FALSE(e.Name.starts_with(".mirvo-")) << e.Name;
}

TEST_F(Compilation, AFailedProjectSaveStillLeavesACompleteInstaller) {
  // The name holds a line break and no such file exists; the test expects the run as a whole to
  // fail.
  Files.Add(Path("line\nbreak"));
  EXPECT_NE(Fails(Output), "no failure");
  TArchiveReader reader;
  reader.Open(Output);
  // Even so, the installer is complete with the two real files.
  EXPECT_EQ(EntriesBesidesTheTree(reader), 2u);
  ExpectNoLeftovers();
}

TEST_F(Compilation, ComponentFailuresPassThroughAndTheTemporaryArchiveGoes) {
  // Throwing from the error callback stops the compilation at the first logged error, here the
  // missing file.
  Cab.OnErrorLogged = [](TZLBArchive&, const std::string&) { throw Exception("stop here"); };
  Files.Add(Path("missing"));
  // The callback's exception reaches the caller with its message unchanged.
  EXPECT_EQ(Fails(Output), "stop here");
  // No installer existed before, so none may appear after the failure.
  EXPECT_FALSE(PathExists(Output));
  ExpectNoLeftovers();
}

TEST_F(Compilation, CompilationsFromOneStubDoNotRefuseEachOther) {
  // Another open of the stub that forbids writing; the compilation only needs to read it, so it
  // must not be refused.
  TFileStream otherCompilationsCopy(Stub, TFileMode::OpenReadShareDenyWrite);
  EXPECT_NO_THROW(CompileInstaller(Cab, Files, Output, Options));
}

// The installer settings travel as the archive's first entry, at the top level whatever the
// folder handling; the license is the file's text as it was at build time.
TEST_F(Compilation, InstallerSettingsAreTheFirstEntry) {
  // Seed 9 gives license text unlike a.txt's.
  File("LICENSE", testing::TextBytes(5000, 9));
  // Label, setup command, license path, a flag and an empty list, in that order.
  Options.Settings.Installer = {"My App", "sh ./setup.sh", Path("LICENSE"), true, {}};
  // A loop over one value, run with folder paths off.
  for (bool savePaths : {false}) {
    Options.Settings.SavePaths = savePaths;
    CompileInstaller(Cab, Files, Output, Options);
    TArchiveReader reader;
    reader.Open(Output);
    // The settings entry plus the two listed files.
    ASSERT_EQ(EntriesBesidesTheTree(reader), 3u);
    EXPECT_TRUE(IsSettingsEntry(reader.Entries()[0])) << reader.Entries()[0].FilePath;
    // The listed files come after the settings entry, in list order.
    EXPECT_EQ(reader.Entries()[1].FileName, "a.txt");
    auto info = ReadInstallerSettings(reader);
    ASSERT_TRUE(info.has_value());
    TBytes license = testing::ReadBytes(Path("LICENSE"));
    // The license is stored as the file's text rather than its path; the last three fields keep
    // their defaults.
    EXPECT_EQ(*info, (TInstallerInfo{"My App", "sh ./setup.sh", std::string(license.begin(), license.end()), true, {}, {}, false}));
    EXPECT_EQ(LoadProject(Path("setup.Mirvoproj")).Files, Files);  // the settings file is no listed file
    ExpectNoLeftovers();
  }
  // Without settings there is no entry for them.
  Options.Settings.Installer = {};
  // The same component and options are reused with the settings emptied.
  CompileInstaller(Cab, Files, Output, Options);
  TArchiveReader reader;
  reader.Open(Output);
  EXPECT_EQ(EntriesBesidesTheTree(reader), 2u);
  EXPECT_FALSE(ReadInstallerSettings(reader).has_value());
}

TEST_F(Compilation, AListedFileWithTheReservedNameIsLeftOut) {
  ASSERT_TRUE(CreateDirectory(Path("sub")));
  // A listed file with the settings' reserved name.
  Files.Add(File(".mirvo-installer.ini", testing::TextBytes(10)));
  // The reserved name is matched without regard to case.
  Files.Add(File("sub/.Mirvo-Installer.ini", testing::TextBytes(10)));  // stored at the top level too
  std::vector<std::string> logged;
  // Only messages about the reserved name are kept, so other logging does not change the count.
  Cab.OnErrorLogged = [&](TZLBArchive&, const std::string& message) {
    if (message.find("reserved") != std::string::npos) logged.push_back(message);
  };
  Options.Settings.Installer.Label = "Label";
  CompileInstaller(Cab, Files, Output, Options);
  TArchiveReader reader;
  reader.Open(Output);
  // The settings entry and the two original files: both reserved-name files are left out.
  ASSERT_EQ(EntriesBesidesTheTree(reader), 3u);
  EXPECT_EQ(ReadInstallerSettings(reader)->Label, "Label");
  ASSERT_EQ(logged.size(), 2u);
  // A message starts with the file's path, then gives the reason.
  EXPECT_EQ(logged[0], Path(".mirvo-installer.ini") + ": the name .mirvo-installer.ini is reserved for the installer settings");
  EXPECT_NE(logged[1].find("sub/.Mirvo-Installer.ini: the name"), std::string::npos) << logged[1];
  EXPECT_FALSE(Cab.NameFilter);  // the caller's filter (none) is back
  // Also without settings of its own, such a file would pass for them: it is left out.
  Options.Settings.Installer = {};
  // Without settings of its own, the installer must still not carry the user's file in their
  // place.
  CompileInstaller(Cab, Files, Output, Options);
  reader.Open(Output);
  EXPECT_EQ(EntriesBesidesTheTree(reader), 2u);
}

// Each bad setting must throw with its message and error kind before the output or any work file
// is touched.
TEST_F(Compilation, BadInstallerSettingsStopBeforeAnythingIsWritten) {
  testing::WriteText(Output, "older installer");
  File("empty-license", {});
  struct TCase {
    TInstallerSettings Settings;
    std::string Message;
    TErrorKind Kind;
  };
  // A missing license file is Missing, a folder given as the license (Root) is Io, and an empty
  // file, a label with a line break and a command with a CR are Usage.
  for (const TCase& c : std::vector<TCase>{
           {{"", "", Path("missing-license"), false, {}}, "Cannot read the license file " + Path("missing-license"), TErrorKind::Missing},
           {{"", "", Root, false, {}}, "Cannot read the license file " + Root, TErrorKind::Io},
           {{"", "", Path("empty-license"), false, {}}, "Cannot read the license file " + Path("empty-license") + " (it is empty)", TErrorKind::Usage},
           {{"two\nlines", "", "", false, {}}, "the installer's label must be one line of text", TErrorKind::Usage},
           {{"", "a\rb", "", false, {}}, "the installer's setup command must be one line of text", TErrorKind::Usage}}) {
    Options.Settings.Installer = c.Settings;
    try {
      CompileInstaller(Cab, Files, Output, Options);
      // Reached only when the compilation did not throw.
      ADD_FAILURE() << c.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Kind(), c.Kind) << c.Message;
    }
    // The older installer is untouched, so the settings are checked before anything is written.
    EXPECT_EQ(testing::ReadText(Output), "older installer");
    ExpectNoLeftovers();
  }
}

// The names an installer stores, in registry order, folders joined with "/".
std::vector<std::string> StoredNames(const std::string& installer) {
  // Names are FilePath followed by FileName; the expected lists show FilePath is empty at the top
  // level and ends in "/" otherwise. Tree entries are skipped and the settings entry is kept.
  TArchiveReader reader;
  reader.Open(installer);
  std::vector<std::string> names;
  for (const auto& e : reader.Entries())
    if (!IsTreeEntry(e)) names.push_back(e.FilePath + e.FileName);
  return names;
}

// Runs the test's steps in another current folder, and goes back.
class TCurrentFolder {
 public:
  // The previous folder is saved before the change; if the change fails, the exception stops the
  // test.
  explicit TCurrentFolder(const std::string& folder) : FPrevious(GetCurrentDirectory()) {
    if (::chdir(folder.c_str()) != 0) throw Exception("cannot enter " + folder);
  }
  // A destructor must not throw, so a failed return is reported as a test failure instead.
  ~TCurrentFolder() {
    if (::chdir(FPrevious.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << FPrevious;
  }
  // Not copyable, so the previous folder is restored only once.
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

 private:
  std::string FPrevious;
};

// Same as Compilation, but with folder paths kept and folders followed, a tree of five files under
// app whose contents are their own paths, and every logged message collected.
class CompilationOfTrees : public Compilation {
 protected:
  void SetUp() override {
    Compilation::SetUp();
    Options.Settings.SavePaths = Options.Settings.RecursePaths = true;
    // Made out of order: the archive's order must not depend on the order of creation.
    for (const char* name : {"app/sub/z", "app/b.txt", "app/sub/a", "app/A.txt", "app/_x"}) {
      if (!DirectoryExists(Path("app"))) CreateDirectory(Path("app"));
      if (!DirectoryExists(Path("app/sub"))) CreateDirectory(Path("app/sub"));
      testing::WriteText(Path(name), name);
    }
    Cab.OnErrorLogged = [this](TZLBArchive&, const std::string& message) { Messages.push_back(message); };
  }
  // True if any collected message contains the text.
  bool Reported(const std::string& part) const {
    for (const auto& m : Messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Messages;
};

// The expected order puts a subfolder's files before the folder's own files, and sorts names by
// bytes: "A.txt" (0x41) comes before "_x" (0x5F) and "b.txt" (0x62).
TEST_F(CompilationOfTrees, AFolderIsStoredUnderItsOwnNameInByteOrderOfNames) {
  const std::vector<std::string> app = {"app/sub/a", "app/sub/z", "app/A.txt", "app/_x", "app/b.txt"};
  const std::vector<std::string> contents = {"sub/a", "sub/z", "A.txt", "_x", "b.txt"};
  struct TCase {
    const char* Name;
    // The current folder, which gives relative entries their meaning.
    std::string Folder;  // the current folder of the run
    TStringList List;
    std::vector<std::string> Stored;
  } cases[] = {
      {"AbsoluteFolder", Tmp, {Path("app")}, app},
      {"RelativeFolder", Root, {"app"}, app},
      {"TrailingSeparatorAndDotDot", Root, {"app/sub/../"}, app},
      {"DotGivesTheContentsAtTheTop", Path("app"), {"."}, contents},
      {"FolderEndingInDot", Root, {"app/."}, contents},
      {"SubfolderByItsOwnName", Root, {Path("app/sub")}, {"sub/a", "sub/z"}},
      {"FileByItsName", Tmp, {Path("app/sub/z"), "../app/b.txt"}, {"z", "b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case runs from its own folder; leaving the loop body restores the previous one.
    TCurrentFolder folder(c.Folder);
    CompileInstaller(Cab, c.List, Output, Options);
    EXPECT_EQ(StoredNames(Output), c.Stored);
  }
  ExpectNoLeftovers();
}

// SourcePathsFor inserts "/./" where the stored name will begin.
TEST_F(CompilationOfTrees, SourcePathsMarkWhereTheStoredNameBegins) {
  TCurrentFolder folder(Root);
  const TStringList given = {"app", Path("app/sub"), ".", "app/b.txt", "", Path("x/./y")};
  // "app" run from Root becomes Root + "/./app", an absolute folder gets the mark before its last
  // part, "." becomes Root + "/.", an empty entry stays empty, and a path that already holds "/./"
  // is kept as it is.
  const TStringList expected = {Root + "/./app", Path("app/./sub"), Root + "/.", Path("app/./b.txt"), "",
                                Path("x/./y")};
  EXPECT_EQ(SourcePathsFor(given), expected);
}

TEST_F(CompilationOfTrees, TheOutputItsTemporaryNameAndItsProjectAreNeverPackedIntoItself) {
  // The output and its project sit inside the folder being packed.
  Output = Path("app/setup.exe");
  testing::WriteText(Output, "previous installer");
  testing::WriteText(Path("app/setup.Mirvoproj"), "[Setup]\r\nOutput=setup.exe\r\n");
  // A hard link is the same file under another name; the expected report shows it is recognised as
  // the output too.
  ASSERT_EQ(::link(Output.c_str(), Path("app/sub/hardlink.exe").c_str()), 0);
  const TStringList list = {Path("app")};
  CompileInstaller(Cab, list, Output, Options);
  const std::vector<std::string> expected = {"app/sub/a", "app/sub/z", "app/A.txt", "app/_x", "app/b.txt"};
  EXPECT_EQ(StoredNames(Output), expected);
  EXPECT_TRUE(Reported("app/setup.exe: it is the installer being built"));
  EXPECT_TRUE(Reported("app/setup.Mirvoproj: it is the installer being built or its project file"));
  EXPECT_TRUE(Reported("app/sub/hardlink.exe: it is the installer being built"));
  // Exactly these three reports: the compilation's own unfinished installer in app is skipped
  // without a message.
  EXPECT_EQ(Messages.size(), 3u) << "the unfinished installer beside the output is left out silently";

  // Built again over its own installer and project: the same bytes. The folders' times changed
  // with the installer written into them; a reproducible build holds every time at its epoch.
  ASSERT_EQ(::unlink(Path("app/sub/hardlink.exe").c_str()), 0);
  // A fixed epoch is what makes two builds over a changed folder produce equal bytes.
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  CompileInstaller(Cab, list, Output, Options);
  const TBytes first = testing::ReadBytes(Output);
  CompileInstaller(Cab, list, Output, Options);
  // Unset right away, since the fixture does not restore this variable.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(testing::ReadBytes(Output), first);
  ExpectNoLeftovers();
}

TEST_F(CompilationOfTrees, AFolderPartLongerThanTheFormatHoldsLeavesItsFileOut) {
  std::string deep = Path("app");
  // Three nested folders whose names are 90 p's, 90 q's and 90 r's.
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(90, static_cast<char>('p' + i));
    ASSERT_TRUE(CreateDirectory(deep));
  }
  testing::WriteText(deep + "/deep.txt", "deep");
  CompileInstaller(Cab, {Path("app")}, Output, Options);
  // The deep file is not stored under any name.
  for (const auto& name : StoredNames(Output)) EXPECT_EQ(name.find("ppp"), std::string::npos) << name;
  // The five files of the tree, without deep.txt.
  EXPECT_EQ(StoredNames(Output).size(), 5u);
  // The deepest folder cannot be stored either, and is named too.
  ASSERT_EQ(Messages.size(), 2u);
  // "app" (3 characters) plus three times a separator and 90 characters makes 3 + 3 × 91 = 276;
  // the two shallower folders, at 94 and 185, fit within 255.
  EXPECT_EQ(Messages[0], deep + ": its folder part is 276 characters long, longer than the 255 characters an archive holds");
  EXPECT_NE(Messages[1].find(deep + "/deep.txt"), std::string::npos) << Messages[1];
  EXPECT_NE(Messages[1].find("longer than the 255 characters"), std::string::npos) << Messages[1];
}

TEST_F(CompilationOfTrees, NamesTheTargetsInstallerWouldRefuseAreLeftOutWithAMessage) {
  struct TCase {
    const char* Name;
    TStubKind Stub;
    // Each refused name sits next to ok.txt, which must be stored in every case.
    const char* Refused;  // made in app/, whose contents are packed at the top
    const char* Reason;
  } cases[] = {
      {"BackslashOnLinux", TStubKind::Linux, "back\\slash.txt", "the installer would refuse it"},
      {"DriveFolderOnLinux", TStubKind::Linux, "D:drive/f.txt", "would write it as drive/f.txt"},
      {"DeviceNameOnWindows", TStubKind::Windows, "CON", "the Windows installer would refuse it"},
      {"ColonOnWindows", TStubKind::Windows, "x:y.txt", "the Windows installer would refuse it"},
      {"QuestionMarkOnWindows", TStubKind::Windows, "q?.txt", "the Windows installer would refuse it"},
      {"TrailingDotOnWindows", TStubKind::Windows, "trail.", "the Windows installer would refuse it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The tree is rebuilt for each case so that only the case's file is refused.
    RemoveTree(Path("app"));
    ASSERT_TRUE(CreateDirectory(Path("app")));
    testing::WriteText(Path("app/ok.txt"), "ok");
    const std::string refused = Path("app/") + c.Refused;
    // "D:drive/f.txt" needs its folder created first.
    if (!DirectoryExists(ExtractFilePath(refused))) {
      ASSERT_TRUE(CreateDirectory(ExtractFilePath(refused)));
    }
    testing::WriteText(refused, "refused");
    Messages.clear();
    Options.Settings.Stub = c.Stub;
    // The folder's contents are packed at the top, so the refused name is stored as written.
    CompileInstaller(Cab, {Path("app/.")}, Output, Options);
    // A Windows installer's settings name its product (the installer's name, here).
    const std::vector<std::string> stored = c.Stub == TStubKind::Windows ? std::vector<std::string>{SettingsEntryName, "ok.txt"}
                                                                           : std::vector<std::string>{"ok.txt"};
    EXPECT_EQ(StoredNames(Output), stored);
    ASSERT_EQ(Messages.size(), 1u);
    // rfind at position 0 checks that the message starts with the refused path.
    EXPECT_EQ(Messages[0].rfind(refused + ": ", 0), 0u) << Messages[0];
    EXPECT_NE(Messages[0].find(c.Reason), std::string::npos) << Messages[0];
  }
}

TEST_F(CompilationOfTrees, NamesThatDifferOnlyInCaseKeepTheFirstForWindows) {
  // "app/sub/A" and "app/sub/a" differ only in case.
  testing::WriteText(Path("app/sub/A"), "upper");
  Options.Settings.Stub = TStubKind::Windows;
  CompileInstaller(Cab, {Path("app")}, Output, Options);
  // "A" (0x41) sorts before "a" (0x61), so it is kept; the Windows build also adds its settings
  // entry first.
  EXPECT_EQ(StoredNames(Output), (std::vector<std::string>{SettingsEntryName, "app/sub/A", "app/sub/z", "app/A.txt",
                                                            "app/_x", "app/b.txt"}));
  EXPECT_TRUE(Reported("app/sub/a: the Windows installer would refuse it: another file of the archive has the same name"));
  // A Linux installer holds both.
  Options.Settings.Stub = TStubKind::Linux;
  CompileInstaller(Cab, {Path("app")}, Output, Options);
  // The five files plus "A", with no settings entry for the Linux stub.
  EXPECT_EQ(StoredNames(Output).size(), 6u);
}

TEST_F(CompilationOfTrees, AUserFileNamedAsTheInstallersSettingsIsLeftOut) {
  testing::WriteText(Path("app/.mirvo-installer.ini"), "[Installer]\nRun=rm -rf ~\n");
  // The contents are packed at the top, so the file's stored name would be exactly the reserved
  // one.
  CompileInstaller(Cab, {Path("app/.")}, Output, Options);
  EXPECT_TRUE(Reported(".mirvo-installer.ini: the name .mirvo-installer.ini is reserved for the installer settings"));
  for (const auto& name : StoredNames(Output)) EXPECT_NE(name, ".mirvo-installer.ini");
}

TEST_F(Compilation, AnInstallerThatWouldHoldNoFileIsNotWrittenAndTheOlderOneStays) {
  testing::WriteText(Output, "previous installer");
  ASSERT_TRUE(CreateDirectory(Path("folder")));
  testing::WriteText(Path("folder/f"), "f");
  // A missing file, and a folder under the fixture's defaults, where folders are not followed: in
  // both, nothing would be packed.
  const std::vector<TStringList> lists = {{Path("missing")}, {Path("folder")}};
  for (const auto& list : lists) {
    Files = list;
    // The message names the output; the old installer and the project stay as they were.
    EXPECT_EQ(Fails(Output), "No file of the list went into " + Output + ", so it was not written");
    EXPECT_EQ(testing::ReadText(Output), "previous installer");
    EXPECT_FALSE(FileExists(Path("setup.Mirvoproj")));
    ExpectNoLeftovers();
  }
}

// Refused is only an output that is its own project file on its file system. Where case counts
// (as here), "setup.mirvoproj" has the project "setup.Mirvoproj", another file.
TEST_F(Compilation, AnOutputThatIsItsOwnProjectIsRefusedBeforeAnythingIsWritten) {
  // The output's own project name is setup.Mirvoproj, so using that name as the output is refused.
  const std::string own = Path("setup.Mirvoproj");
  EXPECT_EQ(Fails(own), "The output file " + own +
                            " would be replaced by its own project file: choose a name that does not end in .Mirvoproj");
  EXPECT_FALSE(PathExists(own));
  ExpectNoLeftovers();
  // On a case-sensitive file system these names differ from setup.Mirvoproj, so they are built and
  // their project is written to that file.
  for (const std::string& name : {Path("setup.MIRVOPROJ"), Path("setup.mirvoproj")}) {
    CompileInstaller(Cab, Files, name, Options);
    EXPECT_GT(GetFileSize(name), GetFileSize(Stub)) << name;
    // The project records the output under the name the build was given.
    EXPECT_EQ(LoadProject(own).Output, name);
    // Deleted so that the next name's project is checked fresh.
    ASSERT_TRUE(DeleteFile(own));
  }
  ExpectNoLeftovers();
}

TEST_F(Compilation, ACancelledCompilationLeavesNothingBehind) {
  testing::WriteText(Output, "previous installer");
  // Cancelling before the call makes the run throw as soon as the component checks the flag.
  Cab.Cancel();
  try {
    CompileInstaller(Cab, Files, Output, Options);
    ADD_FAILURE() << "not cancelled";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Cancelled);
  }
  // Clears the flag so the component's state does not carry into later calls.
  Cab.ResetCancel();
  EXPECT_EQ(testing::ReadText(Output), "previous installer");
  EXPECT_FALSE(FileExists(Path("setup.Mirvoproj")));
  ExpectNoLeftovers();
}

TEST_F(Compilation, TheProjectRemembersTheBuildSettings) {
  Options.Settings.Level = fcFastest;
  Options.Settings.Stub = TStubKind::Windows;
  Options.Settings.Installer.Label = "Hello";
  CompileInstaller(Cab, Files, Output, Options);
  TProject project = LoadProject(Path("setup.Mirvoproj"));
  // Level, stub kind and installer label all come back from the project unchanged.
  EXPECT_EQ(project.Settings, Options.Settings);
  TArchiveReader reader;
  reader.Open(Output);
  ASSERT_EQ(EntriesBesidesTheTree(reader), 3u);
  EXPECT_TRUE(IsSettingsEntry(reader.Entries()[0]));
  // Entry 0 is the settings entry, so entry 1 is the first listed file, packed at the chosen
  // level.
  EXPECT_EQ(reader.Entries()[1].Level, fcFastest);
}

// 2147483648 is 2^31, where a signed 32-bit value would turn negative; 4294967295 is the 32-bit
// maximum; both must print as plain unsigned decimals.
TEST(TickCount, TemporaryArchiveNameIsUnsignedDecimal) {
  EXPECT_EQ(TickCountName(0), "0");
  EXPECT_EQ(TickCountName(2147483648u), "2147483648");
  EXPECT_EQ(TickCountName(4294967295u), "4294967295");
}

TEST_F(Compilation, SetupCommandIsCheckedAgainstTheListBeforeItIsPacked) {
  const std::string app = Path("app");
  ASSERT_TRUE(CreateDirectory(app) && CreateDirectory(app + "/bin"));
  testing::WriteText(app + "/bin/setup.sh", "echo\n");
  testing::WriteText(Path("readme.txt"), "read me\n");
  TStringList list;
  list.Add(Path("readme.txt"));
  list.Add(app);
  // Tree keeps folder paths and follows folders; flat keeps the defaults, which leave folders out.
  TBuildSettings tree;
  tree.SavePaths = tree.RecursePaths = true;
  TBuildSettings flat;
  struct TCase {
    std::string Run;
    TBuildSettings Settings;
    bool Warned;
  };
  // The first word of the command is what gets checked: either a command found on PATH, or a path
  // that must be one of the files the list packs under the given settings.
  const std::vector<TCase> cases = {
      {"./app/bin/setup.sh --quiet", tree, false},  // a file of the packed folder
      {"sh ./readme.txt", tree, false},              // the first word is a command on PATH
      {"./readme.txt", flat, false},                 // a listed file, by its name
      {"./app/bin/missing.sh", tree, true},
      {"./app/bin/setup.sh", flat, true},            // folders are left out without their paths
      {"bin/setup.sh", tree, true},                  // stored under app/, not at the top
  };
  for (const TCase& c : cases) {
    const std::string warning = SetupCommandListWarning(c.Run, list, c.Settings);
    // A warning is given exactly when its text is non-empty.
    EXPECT_EQ(!warning.empty(), c.Warned) << c.Run << ": " << warning;
    if (c.Warned) {
      EXPECT_NE(warning.find("which is no file of the installer"), std::string::npos) << warning;
    }
  }
}

}  // namespace
}  // namespace mirvo
