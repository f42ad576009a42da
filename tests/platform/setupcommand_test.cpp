// The setup command runner and the private folder's removal: arguments that reach the command as
// words, its folder and exit status, a command that cannot start; Windows command lines quoted
// as the C runtime splits them; a removal that never follows a link out of its folder.
#include <gtest/gtest.h>

#include <set>

#include "platform/files.h"
#include "platform/privatefolder.h"
#include "platform/setupcommand.h"
#include "platform/symboliclink.h"
#include "testutil.h"

namespace mirvo {
namespace {

// An argument is quoted only when it is empty or holds a space, tab or quote. Inside quotes a
// quote becomes \", and backslashes before a quote or the closing quote are doubled. Elsewhere
// backslashes stay single. Example: "C:\Program Files\" ends in a backslash before the closing
// quote, so that one becomes two.
TEST(WindowsCommandLine, QuotesAsTheRuntimeSplits) {
  struct TCase {
    std::string Argument, Quoted;
  };
  for (const TCase& c : std::vector<TCase>{{"plain", "plain"},
                                           {"", "\"\""},
                                           {"two words", "\"two words\""},
                                           {"tab\there", "\"tab\there\""},
                                           {"say \"hi\"", "\"say \\\"hi\\\"\""},
                                           {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
                                           {"C:\\dir\\", "C:\\dir\\"},
                                           {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
                                           {"back\\slash", "back\\slash"}}) {
    // The command text comes first as given, then each argument after one space.
    EXPECT_EQ(WindowsCommandLine("setup.exe /S", {c.Argument}), "setup.exe /S " + c.Quoted) << c.Argument;
  }
  EXPECT_EQ(WindowsCommandLine("cmd /c install.bat", {}), "cmd /c install.bat");
  EXPECT_EQ(WindowsCommandLine("x", {"a", "b c"}), "x a \"b c\"");
}

// When the command names a batch file, cmd.exe is run with /d /v:off /s /c, and the batch file's
// full path in quotes replaces the command's first word. When the command already starts with cmd,
// /s is put before its /c or /k. Either way every argument is quoted, even plain ones. The whole
// tail gets one extra outer pair, which /s makes cmd strip.
TEST(CmdCommandLine, CommandsThroughCmdGetEachArgumentInQuotesAndOneOuterPairCmdStrips) {
  struct TCase {
    std::string Command, BatchFile;
    std::vector<std::string> Arguments;
    bool ThroughCmd;
    std::string Line;
  };
  for (const TCase& c : std::vector<TCase>{
           {"setup.bat first", "C:\\t\\setup.bat", {"a&b", "x y"}, true,
            "cmd.exe /d /v:off /s /c \"\"C:\\t\\setup.bat\" first \"a&b\" \"x y\"\""},
           {"\"my setup.CMD\"", "C:\\t\\my setup.CMD", {"C:\\dir\\"}, true,
            "cmd.exe /d /v:off /s /c \"\"C:\\t\\my setup.CMD\" \"C:\\dir\\\\\"\""},
           {"cmd /c setup.bat first", "", {"a|b"}, true, "cmd /s /c \"setup.bat first \"a|b\"\""},
           {"CMD.EXE /Q /C \"setup.bat\"", "", {"^x"}, true, "CMD.EXE /Q /s /C \"\"setup.bat\" \"^x\"\""},
           {"C:\\Windows\\System32\\cmd.exe /k x", "", {}, true, "C:\\Windows\\System32\\cmd.exe /s /k \"x\""},
       }) {
    EXPECT_EQ(CommandRunsThroughCmd(c.Command), c.ThroughCmd) << c.Command;
    EXPECT_EQ(CmdArgumentsRefusal(c.Arguments), "") << c.Command;
    EXPECT_EQ(CmdCommandLine(c.Command, c.Arguments, c.BatchFile), c.Line) << c.Command;
  }
  // Recognition goes by the command's program: a quoted path that merely holds "cmd", a name
  // starting with "cmd", or one ending in ".exe" after ".bat" do not count.
  for (const std::string command : {"setup.exe /S", "\"cmd files\\x.exe\"", "cmdline.exe", "batch.bat.exe"})
    EXPECT_FALSE(CommandRunsThroughCmd(command)) << command;
}

// These characters act even inside quotes, so an argument holding one is refused before anything
// runs. The message counts arguments from 1, hence "argument 2" for the second; "\r\n" and "\n"
// give the same reason.
TEST(CmdCommandLine, ArgumentsCmdWouldActOnEvenInQuotesAreRefusedByNumber) {
  struct TCase {
    std::string Argument, Holds;
  };
  for (const TCase& c : std::vector<TCase>{{"\"&echo INJECTED", "a quote (\"), which would end its quoting"},
                                           {"%PATH%", "\"%\", which expands variables even in quotes"},
                                           {"!PATH!", "\"!\", which expands variables even in quotes"},
                                           {"a\r\necho INJECTED", "a line break, which would end the command"},
                                           {"a\necho INJECTED", "a line break, which would end the command"}}) {
    EXPECT_EQ(CmdArgumentsRefusal({"fine", c.Argument}),
              "The setup command runs through cmd.exe, which would act on argument 2: it holds " + c.Holds +
                  "; nothing was run")
        << c.Argument;
  }
}

class SetupCommand : public testing::TempDirTest {};

TEST_F(SetupCommand, RunsInTheFolderWithArgumentsAsWords) {
  std::string folder = Path("target");
  ASSERT_TRUE(CreateDirectory(folder));
  testing::WriteText(folder + "/setup.sh", "pwd > record\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> record; done\nexit 7\n");
  // Each argument reaches the script as its own word: "a b" is not split, "$HOME" and quotes are
  // not expanded, and "" survives as an empty word. Words inside the command itself ("first") come
  // before them.
  int status = RunSetupCommand("sh ./setup.sh first", {"a b", "$HOME", "'q'", ""}, folder);
  // The script's exit status comes back unchanged.
  EXPECT_EQ(status, 7);
  // The first line of record is from pwd, showing the command ran inside folder.
  EXPECT_EQ(testing::ReadText(folder + "/record"), folder + "\n[first]\n[a b]\n[$HOME]\n['q']\n[]\n");
}

TEST_F(SetupCommand, StatusesPassThrough) {
  struct TCase {
    std::string Command;
    std::string Directory;
    int Status;
  };
  // A command killed by a signal reports 128 plus the signal number (SIGTERM is 15). A program
  // that cannot be found gives 127, the shell's not-found status, and so does a folder that does
  // not exist.
  for (const TCase& c : std::vector<TCase>{{"true", Root, 0},
                                           {"exit 3", Root, 3},
                                           {"exit 255", Root, 255},
                                           {"kill -TERM $$", Root, 128 + 15},
                                           {"./no-such-program", Root, 127},
                                           {"true", Path("no-such-folder"), 127}}) {
    EXPECT_EQ(RunSetupCommand(c.Command, {}, c.Directory), c.Status) << c.Command;
  }
}

TEST_F(SetupCommand, PrivateFolderIsPrivateAndGoesWithItsOwner) {
  std::string path;
  {
    // The folder is made under Tmp with a name starting with the given prefix.
    TPrivateFolder folder("mirvo-install-");
    path = folder.Path();
    // rfind from position 0 matches only at the start, so this checks the path begins with Tmp and
    // the prefix.
    EXPECT_EQ(path.rfind(Tmp + "/mirvo-install-", 0), 0u) << path;
    unsigned mode = 0;
    ASSERT_TRUE(GetFileMode(path, mode));
    // Masking with 0777 keeps only the permission bits: read, write and search for the owner
    // alone.
    EXPECT_EQ(mode & 0777, 0700u);
    testing::WriteText(path + "/file", "x");
  }
  // Leaving the scope removed the folder together with the file written inside it.
  EXPECT_FALSE(PathExists(path));
  {
    TPrivateFolder kept("mirvo-install-");
    path = kept.Path();
    // After Keep the destructor leaves the folder in place.
    kept.Keep();
  }
  EXPECT_TRUE(DirectoryExists(path));
}

// What a setup command may leave behind: links out of the folder (to a file, to a folder, to the
// folder's parent), folders it made read-only or unsearchable, deep trees. Everything inside
// goes; nothing outside is touched.
TEST_F(SetupCommand, RemovalNeverFollowsLinksOutOfTheFolder) {
  std::string outside = Path("outside");
  ASSERT_TRUE(CreateDirectory(outside));
  ASSERT_TRUE(CreateDirectory(outside + "/keep"));
  testing::WriteText(outside + "/victim", "precious");
  testing::WriteText(outside + "/keep/inner", "precious too");
  // The outside tree is recorded before any link is made, so any change to it shows as a
  // difference from before.
  std::set<std::string> before = testing::Tree(outside);

  std::string folder = Path("work");
  ASSERT_TRUE(CreateDirectory(folder));
  ASSERT_TRUE(CreateDirectory(folder + "/sub"));
  ASSERT_TRUE(CreateDirectory(folder + "/sub/locked"));
  testing::WriteText(folder + "/sub/locked/file", "x");
  ASSERT_TRUE(CreateSymbolicLink(outside, folder + "/to-folder"));
  ASSERT_TRUE(CreateSymbolicLink(outside + "/victim", folder + "/sub/to-file"));
  // A relative link from sub back up to work itself, so following it during removal would loop.
  ASSERT_TRUE(CreateSymbolicLink("..", folder + "/sub/up"));
  // A dangling link whose target does not exist.
  ASSERT_TRUE(CreateSymbolicLink(outside + "/missing", folder + "/dangling"));
  std::string deep = folder;
  // Sixty nested "d" folders. The += runs before each call, so every level's parent already
  // exists.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(CreateDirectory(deep += "/d"));
  // Permissions are set last, once everything inside exists. Removal then has to cope with a
  // folder it cannot at first write to (locked) and one it cannot list or enter (sub).
  ASSERT_TRUE(SetFileMode(folder + "/sub/locked", 0500));
  ASSERT_TRUE(SetFileMode(folder + "/sub", 0));

  EXPECT_TRUE(RemoveFolderTree(folder));
  EXPECT_FALSE(PathExists(folder));
  EXPECT_EQ(testing::Tree(outside), before);
  EXPECT_EQ(testing::ReadText(outside + "/victim"), "precious");
  EXPECT_EQ(testing::ReadText(outside + "/keep/inner"), "precious too");

  // Handed a link instead of a folder, only the link goes.
  ASSERT_TRUE(CreateSymbolicLink(outside, Path("link")));
  // Path("link") points at outside; only the link itself is removed, and the outside tree stays as
  // recorded.
  EXPECT_TRUE(RemoveFolderTree(Path("link")));
  EXPECT_FALSE(PathExists(Path("link")));
  EXPECT_EQ(testing::Tree(outside), before);
}

}  // namespace
}  // namespace mirvo
