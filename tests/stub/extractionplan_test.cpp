// The extraction planner: which stored names land where below the target, and which are refused.
#include <gtest/gtest.h>

#include <ostream>

#include "extract/extractionplan.h"
#include "platform/exception.h"

namespace mirvo {
namespace {

// One row of the planner table: a stored name and folder path, with either the expected relative
// path or a fragment that the refusal's message must hold.
struct TPlanCase {
  const char* Label;
  std::string FileName;
  std::string FilePath;
  std::string Expected;  // relative path, or "" for a refusal
  std::string Reason;    // part of the refusal's message
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const TPlanCase& c, std::ostream* out) { *out << c.Label; }

class PlanExtractionCase : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(PlanExtractionCase, PlacesBelowTargetOrRefuses) {
  const TPlanCase& c = GetParam();
  TArchiveEntry entry;
  entry.FileName = c.FileName;
  entry.FilePath = c.FilePath;
  // An empty Expected selects the refusal branch, so no row can expect an empty relative path.
  if (c.Expected.empty()) {
    try {
      PlanExtraction(entry);
      // Reached only when PlanExtraction returns instead of throwing.
      FAIL() << "accepted";
    } catch (const Exception& e) {
      // Each refusal must be an Exception of kind Corrupt whose message holds both the row's
      // Reason and "refused"; any other exception type escapes the try and fails the test.
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("refused"), std::string::npos) << e.Message();
    }
  } else {
    EXPECT_EQ(PlanExtraction(entry).RelativePath(), c.Expected);
  }
}

// The name generator uses Label as the test name, so labels must be unique and hold only letters,
// digits and underscores. Traced example: WindowsRootedPath joins "\Data\Docs\" and "a.txt", drops
// the leading separator and turns backslashes into slashes, giving "Data/Docs/a.txt".
INSTANTIATE_TEST_SUITE_P(
    Names, PlanExtractionCase,
    ::testing::Values(
        TPlanCase{"PlainName", "a.txt", "", "a.txt", ""},
        TPlanCase{"WindowsRootedPath", "a.txt", "\\Data\\Docs\\", "Data/Docs/a.txt", ""},
        TPlanCase{"PosixRootedPath", "a.txt", "/data/docs/", "data/docs/a.txt", ""},
        TPlanCase{"DrivePrefix", "a.txt", "C:\\Win\\", "Win/a.txt", ""},
        TPlanCase{"UncPath", "a.txt", "\\\\server\\share\\", "server/share/a.txt", ""},
        TPlanCase{"MixedSeparatorsAndDots", "a.txt", "x//./y\\", "x/y/a.txt", ""},
        TPlanCase{"DotsInsideNames", "..a", "..b\\", "..b/..a", ""},
        TPlanCase{"ColonInPosixName", "a:b", "cd:e/", "cd:e/a:b", ""},
        TPlanCase{"DriveWithoutSeparator", "a", "c:d/", "d/a", ""},
        TPlanCase{"ParentAsName", "..", "", "", "\"..\""},
        TPlanCase{"DotAsName", ".", "", "", "\".\""},
        TPlanCase{"EmptyName", "", "x\\", "", "empty"},
        TPlanCase{"SlashTraversalInName", "../x", "", "", "separator"},
        TPlanCase{"BackslashInName", "a\\b", "", "", "separator"},
        TPlanCase{"SlashInName", "a/b", "", "", "separator"},
        TPlanCase{"ParentInPath", "x", "a/../../", "", "\"..\""},
        TPlanCase{"ParentInWindowsPath", "x", "..\\", "", "\"..\""},
        TPlanCase{"ParentAfterDrive", "x", "C:..\\", "", "\"..\""},
        TPlanCase{"NulInName", std::string("a\0b", 3), "", "", "NUL"},
        TPlanCase{"NulInPath", "a", std::string("d\0\\", 3), "", "NUL"}),
    [](const ::testing::TestParamInfo<TPlanCase>& param) { return std::string(param.param.Label); });

// IsProgramContent takes a buffer and a length, so the tests vary the length as well as the bytes.
TEST(IsProgramContent, RecognisesScriptsAndElf) {
  const uint8_t script[] = {'#', '!', '/'};
  const uint8_t elf[] = {0x7F, 'E', 'L', 'F'};
  const uint8_t text[] = {'#', ' ', 'x', 'y'};
  EXPECT_TRUE(IsProgramContent(script, 2));
  EXPECT_TRUE(IsProgramContent(elf, 4));
  // The four-byte ELF magic is only recognised when all four bytes are within the given length.
  EXPECT_FALSE(IsProgramContent(elf, 3));
  EXPECT_FALSE(IsProgramContent(text, 4));
  EXPECT_FALSE(IsProgramContent(script, 1));
}

}  // namespace
}  // namespace mirvo
