// Tests of saving and loading projects: the exact bytes of a first save, round trips, hand-edited
// files, saving over an existing file, and the failures that must leave the old file as it was.
#include "app/core/project.h"

#include <gtest/gtest.h>

// Processes and user ids, for running a save without the superuser's rights (tests only).
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "platform/exception.h"
#include "platform/fileaccess.h"
#include "platform/filestream.h"

namespace mirvo {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::WriteText;

using testing::CrLf;

// Replaces every occurrence; the search resumes after the inserted text, so a replacement that
// contains the placeholder is not replaced again.
std::string Replaced(std::string text, const std::string& placeholder, const std::string& by) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + by.size()))
    text.replace(at, placeholder.size(), by);
  return text;
}

// Names of a folder's direct entries, sorted so comparisons do not depend on directory order;
// tests use it to show that no temporary file was left.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Moves a file's time of last change a day back, so a rewrite shows without waiting.
fs::file_time_type AgeFile(const std::string& path) {
  // The set time is returned so callers can check that a save left it unchanged, which shows the
  // file was not rewritten.
  auto aged = fs::last_write_time(path) - std::chrono::hours(24);
  fs::last_write_time(path, aged);
  return aged;
}

class ProjectTest : public testing::TempDirTest {
 protected:
  std::string Output() const { return Path("setup.exe"); }
  // The project's path is the output's with its extension replaced, as ProjectPathFor gives it.
  std::string ProjectFile() const { return Path("setup.Mirvoproj"); }
};

TEST(ProjectPathTest, ReplacesTheExtensionOfTheFilePartOnly) {
  struct TCase {
    const char* Output;
    const char* Project;
  } cases[] = {
      {"/a/b/setup.exe", "/a/b/setup.Mirvoproj"}, {"/a/b.d/setup", "/a/b.d/setup.Mirvoproj"},
      {"setup", "setup.Mirvoproj"},               {"/a/x.tar.gz", "/a/x.tar.Mirvoproj"},
      {"/a/setup.", "/a/setup.Mirvoproj"},        {"/a/.hidden", "/a/.Mirvoproj"},
  };
  // Only the last path component's extension is replaced: a dot in a folder name is ignored, a
  // name without a dot gains the extension, a trailing dot is replaced, and in ".hidden" all after
  // the dot counts as the extension.
  for (const auto& c : cases) EXPECT_EQ(ProjectPathFor(c.Output), c.Project) << c.Output;
}

TEST_F(ProjectTest, FirstSaveWritesExactlyTheLayoutsLines) {
  // Sized so the whole path comes to 248 characters, all that "Output=" leaves of a 255-character
  // line: Path("") gives the folder prefix and ".exe" takes 4.
  const std::string longName = Path(std::string(248 - Path("").size() - 4, 'n') + ".exe");
  TStringList tenEntries;
  for (int i = 1; i <= 9; ++i) tenEntries.Add("/f" + std::to_string(i));
  // The tenth entry's key "10=" takes 3 characters, leaving 252 for the name.
  tenEntries.Add(std::string(252, 't'));
  struct TCase {
    const char* Name;
    std::string Output;
    TStringList Files;
    std::string Expected;
  } cases[] = {
      {"EmptyList", Output(), {}, CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=0", ""})},
      {"EntriesAsGiven", Output(), {"/data/a b.txt", "/data/dir", "=;[x]", " lead"},
       CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=4", "1=/data/a b.txt", "2=/data/dir",
             "3==;[x]", "4= lead", ""})},
      {"OutputNameOf248FillsItsLine", longName, {std::string(253, 'o')},
       CrLf({"[Setup]", "Output=" + longName, "", "[Files]", "Count=1", "1=" + std::string(253, 'o'), ""})},
      {"EntryTenOf252FillsItsLine", Output(), tenEntries,
       CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=10", "1=/f1", "2=/f2", "3=/f3", "4=/f4",
             "5=/f5", "6=/f6", "7=/f7", "8=/f8", "9=/f9", "10=" + std::string(252, 't'), ""})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // SaveProject derives the project path from the output; the file is deleted after each case,
    // so the next one is again a first save.
    SaveProject(c.Output, c.Files);
    EXPECT_EQ(ReadText(ProjectPathFor(c.Output)), c.Expected);
    DeleteFile(ProjectPathFor(c.Output));
  }
}

TEST_F(ProjectTest, SaveLoadSaveRoundTripLeavesTheFileUntouched) {
  // Entries with non-ASCII text, "=", ";", brackets, blanks at both ends, quotes and a tab, all of
  // which must come back unchanged.
  const TStringList files{"/data/a b.txt", "/data/dir", "/ü/ß", "/x/=eq;semi", "[not a header]", " lead ",
                          "\"quoted\"", "/tab\there"};
  SaveProject(Output(), files);
  const std::string saved = ReadText(ProjectFile());
  // LoadProject takes the project's path, not the output's.
  TProject loaded = LoadProject(ProjectFile());
  EXPECT_EQ(loaded.Output, Output());
  EXPECT_EQ(loaded.Files, files);

  // Aged first, so an unchanged time afterwards shows that the second save did not rewrite the
  // file.
  auto aged = AgeFile(ProjectFile());
  SaveProject(loaded.Output, loaded.Files);
  EXPECT_EQ(ReadText(ProjectFile()), saved);
  EXPECT_EQ(fs::last_write_time(ProjectFile()), aged);
  // Only the project and the fixture's tmp folder remain, so no temporary file was left behind.
  EXPECT_EQ(Entries(Root), (std::vector<std::string>{"setup.Mirvoproj", "tmp"}));
}

TEST_F(ProjectTest, LoadsHandEditedFilesByTheReadingRules) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Output;
    TStringList Files;
  } cases[] = {
      {"CommentsAndOddSpacing",
       CrLf({"; made by hand", "[Setup]", "; where", "Output= /o/x.exe ", "[Files]", ";list", "Count= 2", "2=b ",
             "1= a"}),
       " /o/x.exe ", {" a", "b "}},
      {"CrOnlyLineEnds", "[Setup]\rOutput=x\r[Files]\rCount=1\r1=a", "x", {"a"}},
      {"NamesInAnyCase", CrLf({"[SETUP]", "oUtPuT=x", "[files]", "COUNT=1", "1=a"}), "x", {"a"}},
      {"BlankBeforeEqualsHidesCount", CrLf({"[Files]", "Count =2", "1=a", "2=b"}), "", {}},
      {"HexCountWith0x", CrLf({"[Files]", "Count=0x2", "1=a", "2=b"}), "", {"a", "b"}},
      {"HexCountWithDollar", CrLf({"[Files]", "Count=$2", "1=a", "2=b"}), "", {"a", "b"}},
      {"NegativeCount", CrLf({"[Files]", "Count=-1", "1=a"}), "", {}},
      {"ZeroCount", CrLf({"[Files]", "Count=0", "1=a"}), "", {}},
      {"MalformedCount", CrLf({"[Files]", "Count=2 files", "1=a", "2=b"}), "", {}},
      {"MissingCount", CrLf({"[Files]", "1=a"}), "", {}},
      {"CountLargerThanKeys", CrLf({"[Files]", "Count=4", "3=c", "1=a"}), "", {"a", "", "c", ""}},
      {"FirstOfDuplicateSections", CrLf({"[Files]", "Count=1", "1=a", "[FILES]", "Count=2", "1=x", "2=y"}), "",
       {"a"}},
      {"LongLinesCut", CrLf({"[Setup]", "Output=" + std::string(300, 'o')}), std::string(248, 'o'), {}},
      {"CtrlZEndsText", CrLf({"[Setup]", "Output=x", "[Files]", "Count=2", "1=a\x1a", "2=b"}), "x", {"a", ""}},
      {"LoneLfIsOrdinary", "[Setup]\nOutput=x\r\n[Files]\r\nCount=1\r\n1=a\nb\r\n", "", {"a\nb"}},
      {"BlankBesideBracketsIsNoHeader", CrLf({" [Setup]", "Output=x", "[Files] ", "Count=1", "1=a"}), "", {}},
      {"NoSetupSection", CrLf({"[Files]", "Count=1", "1=a"}), "", {"a"}},
      {"NoOutputKey", CrLf({"[Setup]", "Out=x", "[Files]", "Count=0"}), "", {}},
      {"NoFilesSection", CrLf({"[Setup]", "Output=x"}), "x", {}},
      {"EmptyFile", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteText(ProjectFile(), c.Text);
    // Values keep their blanks. A Count with a blank before "=" is not found, so the list is
    // empty. Hex counts with 0x or $ work; negative, zero, malformed or missing counts give no
    // entries. Missing numbers give empty entries. Ctrl-Z ends the text inside entry 1, so entry 2
    // is empty. A lone LF joins "[Setup]" and "Output=x" into one line, which is no header.
    TProject project = LoadProject(ProjectFile());
    EXPECT_EQ(project.Output, c.Output);
    EXPECT_EQ(project.Files, c.Files);
    // Loading must leave the file byte for byte as it was.
    EXPECT_EQ(ReadText(ProjectFile()), c.Text) << "loading writes nothing";
  }
}

TEST_F(ProjectTest, LoadOfNoFileGivesAnEmptyProject) {
  fs::create_directory(Path("folder.Mirvoproj"));
  // An absent file, a folder and an empty path all load as an empty project without throwing.
  for (const std::string& path : {Path("missing.Mirvoproj"), Path("folder.Mirvoproj"), std::string()}) {
    TProject project = LoadProject(path);
    EXPECT_EQ(project.Output, "") << path;
    EXPECT_EQ(project.Files.Count(), 0) << path;
  }
  // Loading created nothing beside the folder made above.
  EXPECT_EQ(Entries(Root), (std::vector<std::string>{"folder.Mirvoproj", "tmp"}));
}

TEST_F(ProjectTest, AFileThatHoldsNoProjectSaysWhy) {
  struct TCase {
    std::string Name;
    std::string Content;  // "" with Folder: a folder of that name
    bool Folder;
    std::string Reason;
  };
  // The first content is binary bytes with no section; "notes" has keys but no header; "unix" has
  // a header but LF-only line ends, which the reading rules join into one line.
  const std::vector<TCase> cases = {
      {"random.Mirvoproj", std::string("\x7f\x45\x4c\x46\x02\x01\r\x00[\xff\xfe]\r\n\x01", 15), false,
       "it holds neither a [Setup] nor a [Files] section"},
      {"notes.Mirvoproj", "Output=setup.exe\r\n1=a.txt\r\n", false, "it holds neither a [Setup] nor a [Files] section"},
      {"empty.Mirvoproj", "", false, "it holds neither a [Setup] nor a [Files] section"},
      {"unix.Mirvoproj", "[Setup]\nOutput=setup.exe\n", false,
       "its lines end in LF alone, and a project's lines end in CR LF"},
      {"folder.Mirvoproj", "", true, "it is a folder"},
      // Projects, if empty ones; and a path that names nothing is an empty project.
      {"setup-only.Mirvoproj", "[Setup]\r\n", false, ""},
      {"files-only.Mirvoproj", "[files]\r\nCount=0\r\n", false, ""},
      {"missing.Mirvoproj", "", false, ""},
  };
  for (const TCase& c : cases) {
    const std::string path = Path(c.Name);
    if (c.Folder) fs::create_directory(path);
    else if (c.Name != "missing.Mirvoproj") WriteText(path, c.Content);
    // NoProjectReason judges the path together with what LoadProject made of it, and gives an
    // empty text for a project, even an empty one, or for an absent file.
    EXPECT_EQ(NoProjectReason(path, LoadProject(path)), c.Reason) << c.Name;
  }
}

// A position of 20001 has five digits, so "20001=" takes 6 characters and leaves 249.
TEST(ProjectEntryTest, AnEntryKeepsWhatItsLineHoldsBesideItsKey) {
  // "1=" leaves 253 of a line's 255 characters; each further digit of the key one less.
  for (const auto& [position, room] : std::vector<std::pair<int, size_t>>{{1, 253}, {9, 253}, {10, 252}, {99, 252},
                                                                          {100, 251}, {20001, 249}})
    EXPECT_EQ(MaxEntryLength(position), room) << position;
}

TEST_F(ProjectTest, LoadRefusesWhatWouldNeverEnd) {
  // A count of $7FFFFFFF must be refused with an exception rather than walked through.
  WriteText(ProjectFile(), CrLf({"[Files]", "Count=$7FFFFFFF"}));
  // /dev/zero yields bytes without end; it is tried only where FileExists reports it.
  for (const std::string& path : {ProjectFile(), std::string("/dev/zero")}) {
    if (!FileExists(path)) continue;
    EXPECT_THROW(LoadProject(path), Exception) << path;
  }
}

// "@" in the texts stands for the output name.
TEST_F(ProjectTest, SaveOverAnExistingFileKeepsItsOtherLines) {
  // In the cases, "3=stale" is overwritten in place with c while 2 is appended. Entry 1 is deleted
  // and appended, so "Note=n" rises above it. Junk before the first header, empty lines and the
  // second [files] section vanish once the file is written. An unchanged project is not rewritten,
  // so those pieces stay on disk.
  struct TCase {
    const char* Name;
    std::string Before;
    TStringList Files;
    std::string After;
  } cases[] = {
      {"CommentsKeepTheirPlace", CrLf({"[Setup]", "; out", "Output=old.exe", "", "[Files]", "; list", "Count=2",
                                       "1=a", "; between", "2=b"}),
       {"b"}, CrLf({"[Setup]", "; out", "Output=@", "", "[Files]", "; list", "Count=1", "; between", "1=b", ""})},
      {"ReorderRewritesNumberedLines", CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=3", "1=a", "2=b", "3=c", ""}),
       {"c", "a", "b"}, CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=3", "1=c", "2=a", "3=b", ""})},
      {"ShrinkLowersCountAndRemovesKeys",
       CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=3", "1=a", "2=b", "3=c", ""}), {"a"},
       CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=1", "1=a", ""})},
      {"LinesBehindTheListMoveUp", CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=1", "1=a", "Note=n", ""}),
       {"a"}, CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=1", "Note=n", "1=a", ""})},
      {"StaleKeyAboveCountOverwrittenInPlace", CrLf({"[Setup]", "Output=@", "[Files]", "Count=1", "1=a", "3=stale"}),
       {"a", "b", "c"}, CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=3", "3=c", "1=a", "2=b", ""})},
      {"DroppedPiecesGoneOnceWritten",
       CrLf({"junk", "[Setup]", "", "Output=@", "[Files]", "Count=0", "[files]", "1=x", "[Other]", "k=v"}), {"a"},
       CrLf({"[Setup]", "Output=@", "", "[Files]", "Count=1", "1=a", "", "[Other]", "k=v", ""})},
      {"KeysTakeTheCaseOfTheirLastWrite", CrLf({"[SETUP]", "OUTPUT=@", "[FILES]", "COUNT=1", "1=a"}), {"a"},
       CrLf({"[SETUP]", "Output=@", "", "[FILES]", "Count=1", "1=a", ""})},
      {"NewSectionsFollowInCreationOrder", CrLf({"[Other]", "k=v"}), {"a"},
       CrLf({"[Other]", "k=v", "", "[Setup]", "Output=@", "", "[Files]", "Count=1", "1=a", ""})},
      {"UnchangedContentsLeaveFileAsItIs",
       CrLf({"junk", "[Setup]", "Output=@", "[Files]", "; c", "Count=1", "1=a", "[FILES]", "x=y"}), {"a"},
       CrLf({"junk", "[Setup]", "Output=@", "[Files]", "; c", "Count=1", "1=a", "[FILES]", "x=y"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // "@" becomes the real output path in both texts.
    const std::string before = Replaced(c.Before, "@", Output());
    const std::string after = Replaced(c.After, "@", Output());
    WriteText(ProjectFile(), before);
    // Aged so the time shows whether the save rewrote the file.
    auto aged = AgeFile(ProjectFile());
    SaveProject(Output(), c.Files);
    EXPECT_EQ(ReadText(ProjectFile()), after);
    // The file is rewritten exactly when its text changes.
    EXPECT_EQ(fs::last_write_time(ProjectFile()) == aged, after == before) << "written exactly when changed";
  }
}

TEST_F(ProjectTest, EmptyOutputNameSavesNothing) {
  // An empty output name gives no project path; the save returns without throwing and creates
  // nothing.
  SaveProject("", {"/a"});
  EXPECT_EQ(Entries(Root), std::vector<std::string>{"tmp"});
}

TEST_F(ProjectTest, RefusesNamesThatWouldBreakTheFileAndWritesNothing) {
  // The limits follow the line rule: an entry at position 2 holds 253 characters, one at position
  // 10 holds 252, and the output 248. CR and LF would split a line on reading, and Ctrl-Z would
  // end the text.
  struct TCase {
    const char* Name;
    std::string Output;
    TStringList Files;
    std::string Message;
  } cases[] = {
      {"LfInEntry", Output(), {"/a", "/b\nc"}, "Cannot save the project: the name \"/b\nc\" holds a line break"},
      {"CrInEntry", Output(), {"/b\rc"}, "Cannot save the project: the name \"/b\rc\" holds a line break"},
      {"CrLfInEntry", Output(), {"/b\r\n"}, "Cannot save the project: the name \"/b\r\n\" holds a line break"},
      {"LfInOutput", Path("set\nup.exe"), {"/a"},
       "Cannot save the project: the name \"" + Path("set\nup.exe") + "\" holds a line break"},
      {"CtrlZInEntry", Output(), {"/b\x1a"},
       "Cannot save the project: the name \"/b\x1a\" holds the end-of-text character (Ctrl-Z)"},
      {"EntryTooLongForItsLine", Output(), {"/a", std::string(254, 'e')},
       "Cannot save the project: the name \"" + std::string(254, 'e') +
           "\" is 254 characters long; its line 2= holds at most 253"},
      {"EntryTenTooLongForItsLine", Output(), {"1", "2", "3", "4", "5", "6", "7", "8", "9", std::string(253, 't')},
       "Cannot save the project: the name \"" + std::string(253, 't') +
           "\" is 253 characters long; its line 10= holds at most 252"},
      {"OutputTooLongForItsLine", Path(std::string(249 - Path("").size() - 4, 'n') + ".exe"), {"/a"},
       "Cannot save the project: the name \"" + Path(std::string(249 - Path("").size() - 4, 'n') + ".exe") +
           "\" is 249 characters long; its line Output= holds at most 248"},
  };
  // An existing project that every refused save must leave byte for byte.
  const std::string old = CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=0", ""});
  WriteText(ProjectFile(), old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      SaveProject(c.Output, c.Files);
      ADD_FAILURE() << "saved";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The check before a build refuses the same names with the same words.
    try {
      CheckProjectCanBeSaved(c.Output, c.Files);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // A valid project passes the same check, so the refusals come from the names and not from the
    // check itself.
    EXPECT_NO_THROW(CheckProjectCanBeSaved(Output(), {"/a"}));
    EXPECT_EQ(ReadText(ProjectFile()), old);
    // No temporary file is left either.
    EXPECT_EQ(Entries(Root), (std::vector<std::string>{"setup.Mirvoproj", "tmp"}));
  }
}

TEST_F(ProjectTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string old = CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=0", ""});
  WriteText(ProjectFile(), old);
  // Resets the process-wide hook at scope exit, also when an exception leaves the test, so later
  // tests write normally.
  struct THookGuard {
    ~THookGuard() { TFileStream::SetWriteFaultHook(nullptr); }
  } hookGuard;
  // Every write fails, as on a full disk.
  TFileStream::SetWriteFaultHook([](const std::string&) { return true; });
  EXPECT_THROW(SaveProject(Output(), {"/a"}), Exception);
  // The old project survives the failed save, and the listing below shows no temporary beside it.
  EXPECT_EQ(ReadText(ProjectFile()), old);
  EXPECT_EQ(Entries(Root), (std::vector<std::string>{"setup.Mirvoproj", "tmp"}));
}

// The user and group id taken as the unprivileged identity throughout these tests.
constexpr uid_t UnprivilegedId = 65534;

TEST_F(ProjectTest, SaveKeepsThePermissionBitsOfItsOwnFileOnly) {
  // A new file gets 0666 less the umask; the caller's existing file keeps its bits exactly; a file
  // of another user gets 0644 less the umask, so its write bits for group and others are not
  // carried over. With umask 022 every foreign case gives 0644.
  const unsigned umask = CurrentUmask();
  const uid_t self = ::geteuid();
  struct TCase {
    std::optional<fs::perms> Existing;
    uid_t Owner;
    unsigned Expected;
  } cases[] = {
      {std::nullopt, self, 0666 & ~umask},
      {fs::perms(0640), self, 0640},
      {fs::perms(0604), self, 0604},
      {fs::perms(0777), self, 0777},
      // A file another user left under the name: their write right must not pass to our save.
      {fs::perms(0666), UnprivilegedId, 0644 & ~umask},
      {fs::perms(0777), UnprivilegedId, 0644 & ~umask},
      {fs::perms(0600), UnprivilegedId, 0644 & ~umask},
  };
  for (const auto& c : cases) {
    // Each case starts with no project file.
    DeleteFile(ProjectFile());
    if (c.Existing) {
      WriteText(ProjectFile(), "");
      fs::permissions(ProjectFile(), *c.Existing);
      // Giving the file to another user needs the superuser's chown; where that is impossible the
      // case is skipped.
      if (c.Owner != self && (self != 0 || ::chown(ProjectFile().c_str(), c.Owner, c.Owner) != 0)) continue;
    }
    SaveProject(Output(), {"/a"});
    unsigned mode = 0;
    ASSERT_TRUE(GetFileMode(ProjectFile(), mode));
    EXPECT_EQ(mode, c.Expected) << std::oct << "0" << c.Expected << " for a file of user " << std::dec << c.Owner;
  }
}

TEST_F(ProjectTest, SaveThroughASymbolicLinkKeepsTheLink) {
  fs::create_directory(Path("real"));
  WriteText(Path("real/setup.Mirvoproj"), "");
  fs::create_symlink(Path("real/setup.Mirvoproj"), ProjectFile());
  SaveProject(Output(), {"/a"});
  // The link still stands after the save, and the file it names now holds the project.
  EXPECT_TRUE(fs::is_symlink(ProjectFile()));
  EXPECT_EQ(ReadText(Path("real/setup.Mirvoproj")),
            CrLf({"[Setup]", "Output=" + Output(), "", "[Files]", "Count=1", "1=/a", ""}));
}

// Owns one descriptor, with -1 meaning none; Reset and destruction close it, and copying is
// forbidden so two objects never close the same descriptor.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : FFd(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// Exit status by which the child reports that it could not drop its rights; the parent turns it
// into an empty result.
constexpr int CannotDropRights = 77;

// Runs body in a child process, under an unprivileged user id when the tests run as the
// superuser, whom permission bits do not stop. Gives body's result (or a note of how the child
// failed), or nothing when the child could not give up its rights.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // Both ends are closed on every return path, in parent and child alike.
  TFileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // The child only writes, so it closes its read end.
    readEnd.Reset();
    // setgroups and setgid come before setuid, because once setuid gives up the superuser's rights
    // the other two would be refused.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 || ::setuid(UnprivilegedId) != 0))
      ::_exit(CannotDropRights);
    // body runs in the child, so whatever it changes in memory stays there; only its text returns
    // through the pipe.
    std::string result = body();
    // _exit skips exit handlers and static destructors the child inherited from the test process.
    bool sent = ::write(writeEnd.Get(), result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(sent ? 0 : 1);
  }
  // The parent must close its write end; while it stays open, the read below would never see the
  // pipe's end.
  writeEnd.Reset();
  std::string result;
  char buffer[512];
  // Reads until the child's end closes, up to 512 bytes at a time.
  for (ssize_t got; (got = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0;) result.append(buffer, got);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDropRights) return std::nullopt;
  // Any other failure, a signal included, comes back as text, so the test reports it as a wrong
  // outcome.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed, status " + std::to_string(status);
  return result;
}

TEST_F(ProjectTest, FileOrFolderThatMayNotBeWrittenFailsAndStaysAsItWas) {
  enum class TAction { SaveChanged, SaveSame, Load };
  const std::string folder = Path("proj");
  const std::string project = folder + "/setup.Mirvoproj";
  const std::string output = folder + "/setup.exe";
  const std::string old = CrLf({"[Setup]", "Output=" + output, "", "[Files]", "Count=1", "1=/a", ""});
  // The outcomes show that a save needs write rights on the folder and not only on the file, that
  // it reads an existing file first, so an unreadable one fails on open, and that an unchanged
  // save succeeds even on a read-only file.
  struct TCase {
    const char* Name;
    std::optional<fs::perms> FileMode;  // nothing: no project file
    bool ProjectIsFolder;
    fs::perms FolderMode;
    TAction Action;
    std::string Outcome;
  } cases[] = {
      {"ReadOnlyFileWouldChange", fs::perms(0444), false, fs::perms(0777), TAction::SaveChanged,
       "Cannot create file " + project + ": Permission denied"},
      {"ReadOnlyFileUnchanged", fs::perms(0444), false, fs::perms(0777), TAction::SaveSame, "done"},
      {"ReadOnlyFolderNewFile", std::nullopt, false, fs::perms(0555), TAction::SaveChanged,
       "Cannot create file " + project + ": Permission denied"},
      {"ReadOnlyFolderWritableFile", fs::perms(0666), false, fs::perms(0555), TAction::SaveChanged,
       "Cannot create file " + project + ": Permission denied"},
      {"UnreadableFileSave", fs::perms(0222), false, fs::perms(0777), TAction::SaveChanged,
       "Cannot open file " + project + ": Permission denied"},
      {"UnreadableFileLoad", fs::perms(0222), false, fs::perms(0777), TAction::Load,
       "Cannot open file " + project + ": Permission denied"},
      {"ProjectPathIsAFolder", std::nullopt, true, fs::perms(0777), TAction::SaveChanged,
       "Cannot create file " + project + ": Is a directory"},
  };
  // Root is opened to others so the unprivileged child can reach the folders below it.
  fs::permissions(Root, fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(folder);
    fs::create_directory(folder);
    // The child checks for this file; if it cannot see it, the folders are out of its reach and
    // the test is skipped.
    WriteText(Path("probe"), "");
    if (c.FileMode) {
      WriteText(project, old);
      fs::permissions(project, *c.FileMode);
    }
    if (c.ProjectIsFolder) fs::create_directory(project);
    // The folder's mode is set last, after its contents are in place.
    fs::permissions(folder, c.FolderMode);
    // Recorded so a failed save can be shown to have left no new entry.
    const auto entriesBefore = Entries(folder);

    auto outcome = RunUnprivileged([&]() -> std::string {
      if (!FileExists(Path("probe"))) return "unreachable";
      try {
        // SaveSame passes the list already stored, SaveChanged a different one.
        if (c.Action == TAction::Load)
          LoadProject(project);
        else
          SaveProject(output, c.Action == TAction::SaveSame ? TStringList{"/a"} : TStringList{"/b"});
        return "done";
      } catch (const Exception& e) {
        return e.Message();
      }
    });
    // Restored before any check, so the next case can clear the folder even when this one fails.
    fs::permissions(folder, fs::perms(0755));
    // An empty result means the child could not drop its rights, "unreachable" that it could not
    // reach the folder; both skip the test.
    if (!outcome || *outcome == "unreachable") GTEST_SKIP() << "cannot run without the superuser's rights here";
    EXPECT_EQ(*outcome, c.Outcome);
    EXPECT_EQ(Entries(folder), entriesBefore);
    if (c.FileMode) {
      // Made readable again so its text can be compared.
      fs::permissions(project, fs::perms(0644));
      EXPECT_EQ(ReadText(project), old);
    }
  }
}

// Runs the test's steps in another current folder, and goes back.
class TCurrentFolder {
 public:
  // Changes the process's current folder for the object's lifetime; destruction restores the
  // previous one, so later tests run in their usual folder.
  explicit TCurrentFolder(const std::string& folder) : FPrevious(fs::current_path()) { fs::current_path(folder); }
  ~TCurrentFolder() { fs::current_path(FPrevious); }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

 private:
  fs::path FPrevious;
};

// Each setting's key appears, behind Output, only when it differs from a default TBuildSettings;
// the defaults case writes Output alone.
TEST_F(ProjectTest, SettingsAreWrittenOnlyWhenTheyDifferFromTheWindowsDefaults) {
  auto with = [](const std::function<void(TBuildSettings&)>& change) {
    TBuildSettings settings;
    change(settings);
    return settings;
  };
  struct TCase {
    const char* Name;
    TBuildSettings Settings;
    std::vector<std::string> SetupLines;  // behind Output
  } cases[] = {
      {"Defaults", {}, {}},
      {"FolderHandling", with([](auto& s) { s.SavePaths = s.RecursePaths = true; }),
       {"SavePaths=1", "RecursePaths=1"}},
      {"FollowedLinks", with([](auto& s) { s.SavePaths = s.RecursePaths = s.FollowLinks = true; }),
       {"SavePaths=1", "RecursePaths=1", "FollowLinks=1"}},
      {"LevelNone", with([](auto& s) { s.Level = fcNone; }), {"CompressionLevel=none"}},
      {"LevelFastest", with([](auto& s) { s.Level = fcFastest; }), {"CompressionLevel=fastest"}},
      {"LevelDefault", with([](auto& s) { s.Level = fcDefault; }), {"CompressionLevel=default"}},
      {"WindowsStub", with([](auto& s) { s.Stub = TStubKind::Windows; }), {"Stub=windows"}},
      {"InstallerSettings",
       with([](auto& s) { s.Installer = {"My App", "./setup.sh --now", "/licenses/app.txt", true, {}}; }),
       {"Label=My App", "Run=./setup.sh --now", "License=/licenses/app.txt", "Temp=1"}},
      {"BuildTimeTarget", with([](auto& s) { s.Installer.Target = "../opt/my app"; }), {"Target=../opt/my app"}},
      {"SigningKey", with([](auto& s) { s.SignKey = "/keys/publisher.key"; }), {"SignKey=/keys/publisher.key"}},
      {"StoredDigests", with([](auto& s) { s.StoreSha256 = true; }), {"Sha256=1"}},
      {"Publisher",
       with([](auto& s) {
         // The seven values map, in order, onto the seven expected lines below.
         s.Publisher = {"/art/acme.ico", "Acme Widget", "1.2.3", "Acme Ltd", "Widget installer", "(c) 2026 Acme", true};
       }),
       {"Icon=/art/acme.ico", "ProductName=Acme Widget", "ProductVersion=1.2.3", "Company=Acme Ltd",
        "Description=Widget installer", "Copyright=(c) 2026 Acme", "PerMachine=1"}},
      {"PublisherCompanyOnly", with([](auto& s) { s.Publisher.Company = "Acme Ltd"; }), {"Company=Acme Ltd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteFile(ProjectFile());
    SaveProject(Output(), {"/a"}, c.Settings);
    std::vector<std::string> lines = {"[Setup]", "Output=" + Output()};
    lines.insert(lines.end(), c.SetupLines.begin(), c.SetupLines.end());
    for (const char* line : {"", "[Files]", "Count=1", "1=/a", ""}) lines.push_back(line);
    EXPECT_EQ(ReadText(ProjectFile()), CrLf(lines));
    // Loading gives back every saved setting, so writing and reading agree.
    EXPECT_EQ(LoadProject(ProjectFile()).Settings, c.Settings);
  }
}

TEST_F(ProjectTest, SettingsBackAtTheirDefaultsLoseTheirKeysAndUnknownKeysSurvive) {
  // "NONE" loads as fcNone, so a value's case does not matter; "Future" is a key this code does
  // not know.
  WriteText(ProjectFile(), CrLf({"[Setup]", "Output=" + Output(), "SavePaths=1", "Future=yes", "Stub=windows",
                                 "CompressionLevel=NONE", "", "[Files]", "Count=0", ""}));
  TProject loaded = LoadProject(ProjectFile());
  EXPECT_TRUE(loaded.Settings.SavePaths);
  EXPECT_EQ(loaded.Settings.Level, fcNone);
  EXPECT_EQ(loaded.Settings.Stub, TStubKind::Windows);
  // Saving default settings drops the keys it knows, while the unknown "Future=yes" keeps its
  // place.
  SaveProject(Output(), {}, {});
  EXPECT_EQ(ReadText(ProjectFile()),
            CrLf({"[Setup]", "Output=" + Output(), "Future=yes", "", "[Files]", "Count=0", ""}));
}

TEST_F(ProjectTest, ASettingThisVersionDoesNotKnowIsRefusedByName) {
  // The keys are known but their values are not; loading throws a message naming the project and
  // quoting the whole line.
  for (const std::string line : {"CompressionLevel=best", "Stub=macos"}) {
    WriteText(ProjectFile(), CrLf({"[Setup]", "Output=x", line}));
    try {
      LoadProject(ProjectFile());
      ADD_FAILURE() << line;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "The project " + ProjectFile() + " has a value this version does not know: " + line);
    }
  }
}

TEST_F(ProjectTest, RelativeNamesLeadFromTheProjectsOwnFolder) {
  fs::create_directory(Path("proj"));
  const std::string project = Path("proj/app.Mirvoproj");
  // Relative names of every kind: output, license, signing key, icon and entries.
  WriteText(project, CrLf({"[Setup]", "Output=../out/app.exe", "License=docs/../LICENSE", "SignKey=../keys/app.key",
                           "Icon=art/app.ico", "[Files]", "Count=4", "1=a.txt", "2=/abs/b", "3=", "4=sub/./c"}));
  // Three current folders, each with the project named both absolutely and relatively, so the
  // results cannot depend on where the process stands.
  for (const std::string& folder : {Root, Tmp, std::string("/")}) {
    TCurrentFolder current(folder);
    for (const std::string& path : {project, fs::relative(project, folder).string()}) {
      SCOPED_TRACE(folder + " " + path);
      TProject loaded = LoadProjectForBuild(path);
      EXPECT_EQ(loaded.Output, Path("out/app.exe"));
      // Entries are read against the project's folder with "." and ".." resolved; an absolute name
      // stays as it is and an empty entry stays empty.
      EXPECT_EQ(loaded.Files, (TStringList{Path("proj/a.txt"), "/abs/b", "", Path("proj/sub/c")}));
      EXPECT_EQ(loaded.Settings.Installer.LicenseFile, Path("proj/LICENSE"));
      EXPECT_EQ(loaded.Settings.SignKey, Path("keys/app.key"));
      EXPECT_EQ(loaded.Settings.Publisher.IconFile, Path("proj/art/app.ico"));
    }
  }
  EXPECT_EQ(LoadProject(project).Output, "../out/app.exe") << "LoadProject gives the names as stored";
}

TEST_F(ProjectTest, NamesOfTheCommandLineAreSavedRelativeToTheProjectsFolder) {
  fs::create_directory(Path("out"));
  TCurrentFolder current(Root);
  TBuildSettings settings;
  settings.Installer.LicenseFile = "docs/LICENSE";
  settings.SignKey = "keys/app.key";
  settings.Publisher.IconFile = "art/x.ico";
  // The fourth argument is the folder the given relative names are read against; here it is Root,
  // which is also the current folder.
  SaveProject("out/x.exe", {"src/a", "/abs/b", "./out/c"}, settings, Root);
  // Stored relative to the project's folder out/: "src/a" becomes "../src/a", "./out/c" becomes
  // "c" and the output just "x.exe"; the absolute name is kept as given.
  EXPECT_EQ(ReadText(Path("out/x.Mirvoproj")),
            CrLf({"[Setup]", "Output=x.exe", "License=../docs/LICENSE", "SignKey=../keys/app.key", "Icon=../art/x.ico", "", "[Files]",
                  "Count=3", "1=../src/a", "2=/abs/b", "3=c", ""}));
  TProject loaded = LoadProjectForBuild(Path("out/x.Mirvoproj"));
  EXPECT_EQ(loaded.Output, Path("out/x.exe"));
  EXPECT_EQ(loaded.Files, (TStringList{Path("src/a"), "/abs/b", Path("out/c")}));
}

// "." packs a folder's contents, without the folder's own name: saved from another folder, the
// name keeps its "." so that a rebuild packs the same.
TEST_F(ProjectTest, AFolderNamedByDotKeepsItsDot) {
  fs::create_directory(Path("myapp"));
  TCurrentFolder current(Path("myapp"));
  // Names given inside myapp and saved into its parent: "." and "./" become "myapp/.", and "sub/."
  // keeps its dot. "../myapp" is a plain folder name and becomes "myapp".
  SaveProject("../setup.exe", {".", "./", "sub/.", "../myapp"}, {}, Path("myapp"));
  EXPECT_EQ(ReadText(Path("setup.Mirvoproj")),
            CrLf({"[Setup]", "Output=setup.exe", "", "[Files]", "Count=4", "1=myapp/.", "2=myapp/.", "3=myapp/sub/.",
                  "4=myapp", ""}));
  EXPECT_EQ(LoadProjectForBuild(Path("setup.Mirvoproj")).Files,
            (TStringList{Path("myapp/."), Path("myapp/."), Path("myapp/sub/."), Path("myapp")}));
  // Saved in myapp itself, "." stays ".".
  SaveProject("setup.exe", {"."}, {}, Path("myapp"));
  EXPECT_EQ(ReadText(Path("myapp/setup.Mirvoproj")),
            CrLf({"[Setup]", "Output=setup.exe", "", "[Files]", "Count=1", "1=.", ""}));
}

TEST_F(ProjectTest, ASaveKeepsTheRelativeFormOfNamesThatLeadToTheSamePlace) {
  const std::string text =
      CrLf({"[Setup]", "Output=setup.exe", "", "[Files]", "Count=2", "1=hello/readme.txt", "2=../x", ""});
  WriteText(ProjectFile(), text);
  auto aged = AgeFile(ProjectFile());
  TProject loaded = LoadProjectForBuild(ProjectFile());
  // The names loaded for a build lead to the same places as the stored relative forms, so the save
  // changes nothing and the time stays.
  SaveProject(loaded.Output, loaded.Files, loaded.Settings);
  EXPECT_EQ(ReadText(ProjectFile()), text);
  EXPECT_EQ(fs::last_write_time(ProjectFile()), aged);
  // "hello/readme.txt" still leads to the stored place and keeps its relative form; the new
  // absolute name is written as given.
  SaveProject(Output(), {Path("hello/readme.txt"), Path("other")});
  EXPECT_EQ(ReadText(ProjectFile()),
            CrLf({"[Setup]", "Output=setup.exe", "", "[Files]", "Count=2", "1=hello/readme.txt", "2=" + Path("other"), ""}));
}

// Names lead where the system leads them: with lnk -> ../other/dir, "lnk/../b.txt" is
// other/b.txt, not the b.txt beside the link. The save that a build makes keeps every name as the
// user wrote it, absolute ones with "//" or "/./" included.
TEST_F(ProjectTest, NamesLeadWhereTheSystemLeadsThemAndABuildsSaveKeepsThemAsWritten) {
  fs::create_directories(Path("other/dir"));
  fs::create_directory(Path("proj"));
  WriteText(Path("other/b.txt"), "OTHER");
  WriteText(Path("proj/b.txt"), "hello");
  // proj/lnk leads to other/dir, so "lnk/.." is the other folder, not proj.
  fs::create_directory_symlink("../other/dir", Path("proj/lnk"));
  const std::string project = Path("proj/setup.Mirvoproj");
  const std::string text = CrLf({"[Setup]", "Output=setup.exe", "", "[Files]", "Count=4", "1=lnk/../b.txt",
                                 "2=" + Path("proj//b.txt"), "3=" + Path("proj/./b.txt"),
                                 "4=" + Path("proj/lnk/../b.txt"), ""});
  WriteText(project, text);
  auto aged = AgeFile(project);
  TProject loaded = LoadProjectForBuild(project);
  // Names that pass through the link are expected in the system's resolved form, built here with
  // canonical.
  const std::string other = (fs::canonical(Path("other")) / "b.txt").string();
  // "//" and "/./" are only tidied, giving proj/b.txt.
  EXPECT_EQ(loaded.Files, (TStringList{other, Path("proj/b.txt"), Path("proj/b.txt"), other}));
  // Reads the file the first loaded name leads to, showing it is the other folder's.
  EXPECT_EQ(ReadText(loaded.Files[0]), "OTHER");
  SaveProject(loaded.Output, loaded.Files, loaded.Settings);
  // The build's save writes nothing, since every name still leads where its stored form does.
  EXPECT_EQ(ReadText(project), text);
  EXPECT_EQ(fs::last_write_time(project), aged);
}

TEST(PlantedLinks, ALinkIsFollowedOnlyWhereNoOtherUserCouldHavePutIt) {
  struct TCase {
    unsigned FolderMode;
    uint32_t FolderOwner, LinkOwner, User;
    bool Refused;
  } cases[] = {
      {01777, 0, 65534, 0, true},      // another user's link in /tmp
      {01777, 0, 0, 65534, false},     // the superuser's link
      {01777, 0, 1000, 1000, false},   // the caller's own link
      {00777, 0, 65534, 0, true},      // not sticky, but anyone may write there
      {01775, 0, 65534, 0, true},      // the folder's group may write there
      {00755, 1000, 1000, 0, true},    // another user's own folder, with their link
      {00777, 1000, 1000, 0, true},    // the same, writable by all
      {00755, 1000, 0, 0, false},      // another user's folder, the caller's link
      {00755, 0, 1000, 0, false},      // the superuser's folder: nobody else can have put it there
      {00755, 1000, 1000, 1000, false},  // the caller's own folder and link
  };
  // Arguments are folder mode, folder owner, link owner and caller. The table shows that a link
  // owned by the caller or by the superuser is followed. Another user's link is refused when its
  // folder is writable by group or others, sticky or not, or when the folder belongs to someone
  // other than the caller and the superuser.
  for (const auto& c : cases)
    EXPECT_EQ(FollowingLinkIsRefused(c.FolderMode, c.FolderOwner, c.LinkOwner, c.User), c.Refused)
        << std::oct << c.FolderMode << std::dec << " " << c.FolderOwner << " " << c.LinkOwner << " " << c.User;
}

// Gives a file, folder or link (itself, never what it names) to the unprivileged user.
bool GiveAway(const std::string& path) { return ::lchown(path.c_str(), UnprivilegedId, UnprivilegedId) == 0; }

// A fresh empty folder shared, and a root-only folder secrets holding a root-only project: what a
// save must never touch. Returns that project's path.
std::string MakeSharedAndSecretFolders(const std::string& shared, const std::string& secrets) {
  fs::remove_all(shared);
  fs::remove_all(secrets);
  fs::create_directory(shared);
  fs::create_directory(secrets);
  // Only the owner may enter the folder and only the owner may read the project in it.
  fs::permissions(secrets, fs::perms(0700));
  const std::string secret = secrets + "/app.Mirvoproj";
  WriteText(secret, "root only");
  fs::permissions(secret, fs::perms(0600));
  return secret;
}

TEST_F(ProjectTest, AProjectIsNeverWrittenThroughALinkAnotherUserPlantedInASharedFolder) {
  // Running as that id, the planted links would be the caller's own, and such links are followed.
  if (::geteuid() == UnprivilegedId) GTEST_SKIP() << "runs as the user who would plant the links";
  struct TCase {
    const char* Name;
    unsigned FolderMode;
    bool FolderOfTheirs;  // the shared folder belongs to the other user
    bool LinkToFolder;    // the planted link stands for a folder on the way, not the file
  } cases[] = {
      {"LinkInAStickyFolderLikeTmp", 01777, false, false},
      {"LinkInAFolderAnyoneMayWrite", 00777, false, false},
      {"LinkInAnotherUsersOwnFolder", 00755, true, false},
      {"FolderLinkInAStickyFolderLikeTmp", 01777, false, true},
      {"FolderLinkInAnotherUsersWritableFolder", 00777, true, true},
  };
  // Root is made readable and searchable by all, as the shared folders under it need.
  fs::permissions(Root, fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string shared = Path("shared"), secrets = Path("secrets");
    const std::string secret = MakeSharedAndSecretFolders(shared, secrets);
    // The link stands either for the project file itself or for a folder on the output's way.
    const std::string link = shared + (c.LinkToFolder ? "/in" : "/app.Mirvoproj");
    fs::create_symlink(c.LinkToFolder ? secrets : secret, link);
    // lchown to another user needs the superuser; without it the test is skipped.
    if (!GiveAway(link) || (c.FolderOfTheirs && !GiveAway(shared))) GTEST_SKIP() << "cannot give a link to another user here";
    // The folder's mode is set after its ownership is settled.
    fs::permissions(shared, fs::perms(c.FolderMode));
    // With a folder link, output and project both lie beyond the link.
    const std::string output = c.LinkToFolder ? link + "/app.run" : shared + "/app.run";
    const std::string project = ProjectPathFor(output);
    try {
      SaveProject(output, {"/in.txt"});
      ADD_FAILURE() << "saved through the link";
    } catch (const Exception& e) {
      // The refusal names the project path and says why the link was not followed.
      EXPECT_EQ(e.Message(), "Cannot create file " + project +
                                 ": it is a symbolic link in a shared folder, owned by another user; it is not followed");
    }
    // The secret keeps its content and mode with no new entry beside it, the link still stands,
    // and nothing else appeared in the shared folder.
    EXPECT_EQ(ReadText(secret), "root only");
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    EXPECT_EQ(Entries(secrets), std::vector<std::string>{"app.Mirvoproj"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Entries(shared), std::vector<std::string>{c.LinkToFolder ? "in" : "app.Mirvoproj"});
  }
}

// Another user swaps links and files under the names a save is about to use, through setpriv, as
// fast as they can, while 200 saves run: each save either refuses a link it meets or writes the
// project's own name; no file anywhere else is read into the save's place, replaced or changed.
TEST_F(ProjectTest, SavesRacingAnotherUsersSwapsOfLinksAndFilesTouchNoOtherFile) {
  // Needs the superuser to give entries away, and setpriv to run the swapper as UnprivilegedId.
  if (::geteuid() != 0 || !FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "needs the superuser and setpriv";
  struct TCase {
    const char* Name;
    unsigned FolderMode;
    bool SwapFolder;  // a folder on the way is swapped with a link, rather than the file itself
  } cases[] = {
      {"FileAndLinkInAFolderAnyoneMayWrite", 00777, false},
      {"FileAndLinkInAStickyFolderLikeTmp", 01777, false},
      {"FolderAndFolderLinkInAFolderAnyoneMayWrite", 00777, true},
      {"FolderAndFolderLinkInAStickyFolderLikeTmp", 01777, true},
  };
  fs::permissions(Root, fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string shared = Path("shared"), secrets = Path("secrets");
    const std::string secret = MakeSharedAndSecretFolders(shared, secrets);
    fs::permissions(shared, fs::perms(c.FolderMode));
    // The name raced, and the other user's entry it is swapped with: a file, or a folder of theirs.
    const std::string name = shared + (c.SwapFolder ? "/in" : "/app.Mirvoproj");
    const std::string other = shared + "/theirs";
    // The other user's entry is a folder of theirs, or a file holding a [Setup] header.
    if (c.SwapFolder) fs::create_directory(other);
    else WriteText(other, "[Setup]\r\n");
    fs::create_symlink(c.SwapFolder ? secrets : secret, name);
    // Both entries belong to the other user, so the swapper, running as that user, may rename
    // them.
    ASSERT_TRUE(GiveAway(other) && GiveAway(name));
    const std::string saved = c.SwapFolder ? name + "/app.run" : shared + "/app.run";
    const std::string project = ProjectPathFor(saved);

    // Path of the swapping helper, fixed when the tests are built.
    const std::string helper = MIRVO_SWAP_NAMES;
    const std::string spare = shared + "/spare";
    const std::string linkText = c.SwapFolder ? secrets : secret;
    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    // The child runs setpriv as UnprivilegedId with no groups, handing the helper the raced name,
    // the other entry, the link target, a spare name and the kind of entry; if exec fails it exits
    // with 127, and the signal check below then fails.
    if (swapper == 0) {
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper.c_str(),
              name.c_str(), other.c_str(), linkText.c_str(), spare.c_str(), c.SwapFolder ? "folder" : "file",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int saves = 0, refused = 0;
    std::string lastRefusal;
    std::string unexpected;
    for (int i = 0; i < 200; ++i) {
      try {
        SaveProject(saved, {"/in" + std::to_string(i) + ".txt"});
        ++saves;
      } catch (const Exception& e) {
        // Only refusals naming the project count; any other message is recorded as unexpected.
        if (e.Message().starts_with("Cannot create file " + project) || e.Message().starts_with("Cannot open file " + project))
          ++refused, lastRefusal = e.Message();
        else
          unexpected = e.Message();
      }
      // Our file under the name of a sticky folder could not be swapped again: it goes, so the race
      // goes on.
      struct stat info {};
      // Only the superuser's own regular file is removed; links and the other user's files are
      // left to the swapper.
      if (!c.SwapFolder && ::lstat(project.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0)
        ::unlink(project.c_str());
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    // A signal as the end shows the swapper was still running when the saves finished.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper ended by itself, status " << status;
    EXPECT_EQ(unexpected, "");
    // Each of the 200 saves either wrote or was refused.
    EXPECT_EQ(saves + refused, 200);
    EXPECT_EQ(ReadText(secret), "root only");
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    EXPECT_EQ(Entries(secrets), std::vector<std::string>{"app.Mirvoproj"});
    // No temporary file is left in any folder the saves wrote in.
    for (const std::string& folder : {shared, name, other}) {
      // symlink_status is used so a name that is now a link is skipped rather than followed.
      if (!fs::is_directory(fs::symlink_status(folder))) continue;
      // Any entry whose name starts with "." counts as a leftover temporary.
      for (const auto& entry : Entries(folder)) EXPECT_FALSE(entry.starts_with(".")) << folder << "/" << entry;
    }
    // Counts are printed for information; the checks above decide the outcome.
    std::printf("%s: %d saves written, %d refused (%s)\n", c.Name, saves, refused, lastRefusal.c_str());
  }
}

}  // namespace
}  // namespace mirvo
