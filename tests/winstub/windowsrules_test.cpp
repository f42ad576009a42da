// What the Windows stub refuses that the Linux stub accepts, checked on every host: the extraction
// planner with the Windows name rules, the same names under the POSIX rules (unchanged), and the
// command line's --windows.
#include <gtest/gtest.h>

#include "cli/commandline.h"
#include "extract/extractionplan.h"
#include "platform/exception.h"

namespace mirvo {
namespace {

// One name case: the stored file name and folder, and either the relative path both rule sets must
// give or, when Expected is empty, a refusal whose message must contain Reason.
struct TWindowsNameCase {
  const char* Label;
  std::string FileName;
  std::string FilePath;
  std::string Expected;  // relative path under the Windows rules, or "" for a refusal
  std::string Reason;    // part of the refusal's message
};

// Printing only the label keeps the parameter's description short and the same on every run.
void PrintTo(const TWindowsNameCase& c, std::ostream* out) { *out << c.Label; }

class WindowsNameRules : public ::testing::TestWithParam<TWindowsNameCase> {};

// Refusal cases must throw under the Windows rules and still be accepted under the POSIX rules.
// Accepted cases must give Expected under both.
TEST_P(WindowsNameRules, RefusesWhatWindowsCannotHoldAndPosixKeepsAccepting) {
  const TWindowsNameCase& c = GetParam();
  TArchiveEntry entry;
  entry.FileName = c.FileName;
  entry.FilePath = c.FilePath;
  if (c.Expected.empty()) {
    try {
      PlanExtraction(entry, TPathStyle::Windows);
      // FAIL() ends the test at once, so when Windows wrongly accepts a name, the POSIX check
      // below is not reached.
      FAIL() << "accepted";
    } catch (const Exception& e) {
      // A refused name is reported as a damaged archive (Corrupt), not as a usage error.
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_NE(e.Message().find(": refused, the stored name "), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << e.Message();
      // Control bytes must appear escaped in the message, as the "\x01" and "\x1F" reasons show,
      // never as raw bytes; the literal here is the three bytes 0x01, tab and 0x1F.
      EXPECT_EQ(e.Message().find_first_of("\x01\t\x1f"), std::string::npos) << "unescaped control byte";
    }
    // The POSIX rules hold these names as they are.
    EXPECT_NO_THROW(PlanExtraction(entry, TPathStyle::Posix));
  } else {
    // Expected is always written with "/", whatever separators the stored folder used; for
    // example, "\Data\Docs\" plus "a.txt" gives "Data/Docs/a.txt".
    EXPECT_EQ(PlanExtraction(entry, TPathStyle::Windows).RelativePath(), c.Expected);
    EXPECT_EQ(PlanExtraction(entry, TPathStyle::Posix).RelativePath(), c.Expected);
  }
}

// Shared start of every bad-character reason. Each case appends the offending character in quotes,
// with control bytes as \x and two upper-case hex digits (Tab gives \x09).
const std::string BadCharacter = "the stored name holds a character that Windows does not allow in file names";

// The last argument names each test by its Label, so labels must be unique. In
// DriveIsStrippedFirst, the drive "C:" is removed before the character check, so its colon is not
// refused. "..d\" with " a.b.c" shows that leading blanks and inner dots pass. COM followed by a
// superscript one counts as a reserved port name, while COM10 does not.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNameRules,
    ::testing::Values(
        TWindowsNameCase{"LessThan", "a<b", "", "", BadCharacter + " (\"<\")"},
        TWindowsNameCase{"GreaterThan", "a>b", "", "", BadCharacter + " (\">\")"},
        TWindowsNameCase{"Colon", "a:b", "", "", BadCharacter + " (\":\")"},
        TWindowsNameCase{"AlternateStream", "file.txt:hidden", "", "", BadCharacter + " (\":\")"},
        TWindowsNameCase{"Quote", "a\"b", "", "", BadCharacter + " (\"\"\")"},
        TWindowsNameCase{"Pipe", "a|b", "", "", BadCharacter + " (\"|\")"},
        TWindowsNameCase{"Question", "what?", "", "", BadCharacter + " (\"?\")"},
        TWindowsNameCase{"Star", "*.txt", "", "", BadCharacter + " (\"*\")"},
        TWindowsNameCase{"ControlByte", "a\x01" "b", "", "", BadCharacter + " (\"\\x01\")"},
        TWindowsNameCase{"Tab", "a\tb", "", "", BadCharacter + " (\"\\x09\")"},
        TWindowsNameCase{"ControlByteInFolder", "a", "d\x1f\\", "", BadCharacter + " (\"\\x1F\")"},
        TWindowsNameCase{"ColonInFolder", "a", "cd:e/", "", BadCharacter + " (\":\")"},
        TWindowsNameCase{"TrailingDot", "name.", "", "", "the stored name \"name.\" ends in a dot or a blank"},
        TWindowsNameCase{"TrailingBlank", "name ", "", "", "the stored name \"name \" ends in a dot or a blank"},
        TWindowsNameCase{"OnlyDots", "...", "", "", "the stored name \"...\" ends in a dot"},
        TWindowsNameCase{"TrailingDotInFolder", "a", "\\dir.\\", "", "the stored name \"dir.\" ends in a dot"},
        TWindowsNameCase{"Con", "CON", "", "", "the stored name \"CON\" is a device name reserved by Windows"},
        TWindowsNameCase{"ConWithExtension", "con.txt", "", "", "\"con.txt\" is a device name reserved"},
        TWindowsNameCase{"NulWithTwoExtensions", "Nul.tar.gz", "", "", "\"Nul.tar.gz\" is a device name reserved"},
        TWindowsNameCase{"Aux", "aux", "", "", "\"aux\" is a device name reserved"},
        TWindowsNameCase{"Prn", "PRN.log", "", "", "\"PRN.log\" is a device name reserved"},
        TWindowsNameCase{"Com1", "COM1", "", "", "\"COM1\" is a device name reserved"},
        TWindowsNameCase{"Com9", "com9.dat", "", "", "\"com9.dat\" is a device name reserved"},
        TWindowsNameCase{"Lpt1", "LPT1", "", "", "\"LPT1\" is a device name reserved"},
        TWindowsNameCase{"Lpt9", "lpt9.txt", "", "", "\"lpt9.txt\" is a device name reserved"},
        TWindowsNameCase{"ComSuperscript", "COM\xC2\xB9.txt", "", "", "is a device name reserved"},
        TWindowsNameCase{"ConsoleInput", "CONIN$", "", "", "\"CONIN$\" is a device name reserved"},
        TWindowsNameCase{"BlankBeforeExtension", "Con .txt", "", "", "\"Con .txt\" is a device name reserved"},
        TWindowsNameCase{"ReservedFolder", "a.txt", "data\\nul\\", "", "\"nul\" is a device name reserved"},
        TWindowsNameCase{"LongerThanDevice", "CONSOLE.txt", "", "CONSOLE.txt", ""},
        TWindowsNameCase{"TwoDigitPort", "COM10", "", "COM10", ""},
        TWindowsNameCase{"PortWithoutNumber", "lpt.txt", "", "lpt.txt", ""},
        TWindowsNameCase{"DeviceInsideName", "xcon", "", "xcon", ""},
        TWindowsNameCase{"InnerDotsAndLeadingBlank", " a.b.c", "..d\\", "..d/ a.b.c", ""},
        TWindowsNameCase{"Utf8Names", "r\xC3\xA9sum\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC\\", "\xE6\x97\xA5\xE6\x9C\xAC/r\xC3\xA9sum\xC3\xA9.txt", ""},
        TWindowsNameCase{"DriveIsStrippedFirst", "a.txt", "C:\\Win\\", "Win/a.txt", ""},
        TWindowsNameCase{"RootedPath", "a.txt", "\\Data\\Docs\\", "Data/Docs/a.txt", ""}),
    [](const ::testing::TestParamInfo<TWindowsNameCase>& param) { return std::string(param.param.Label); });

// With no style given, the host's rules apply. Accepting "CON" here holds only on a host whose
// rules are the POSIX ones.
TEST(WindowsNameRules, HostRulesAreThePosixRulesHere) {
  TArchiveEntry entry;
  entry.FileName = "CON";
  EXPECT_EQ(PlanExtraction(entry).RelativePath(), "CON");
}

// --- The command line's --windows -------------------------------------------------------------

TEST(WindowsOption, SelectsTheWindowsStubForBuilds) {
  // --windows only sets WindowsStub and leaves StubPath empty. The next lines show that it can
  // also follow a project file, and that it is off when not given.
  TCommandLine line = ParseCommandLine({"build", "--windows", "-o", "setup.exe", "a.txt"});
  EXPECT_TRUE(line.WindowsStub);
  EXPECT_TRUE(line.StubPath.empty());
  EXPECT_FALSE(ParseCommandLine({"build", "-o", "setup.exe", "a.txt"}).WindowsStub);
  EXPECT_TRUE(ParseCommandLine({"build", "project.Mirvoproj", "--windows"}).WindowsStub);
  EXPECT_NE(HelpText().find("--windows"), std::string::npos);
}

// Each of these throws a Usage error: --windows together with --stub, or --windows under list or
// extract.
TEST(WindowsOption, IsRefusedWithAnotherStubOrOutsideBuild) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"build", "--windows", "--stub", "my.exe", "-o", "setup.exe", "a.txt"},
           {"list", "--windows", "setup.exe"},
           {"extract", "setup.exe", "--windows"}}) {
    try {
      ParseCommandLine(args);
      ADD_FAILURE() << "accepted: " << args[1];
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Usage) << e.Message();
    }
  }
}

}  // namespace
}  // namespace mirvo
