// `mirvo list`, `verify` and `extract` on archives and installers made byte by byte: what they
// print for hostile names and unknown storage methods, and that verify refuses what the
// installer's --test refuses.
#include <gtest/gtest.h>

#include <ostream>

#include "archivebuilder.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;

class ReadCommands : public testing::TempDirTest {
 protected:
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  std::string Write(const std::string& name, const TBytes& bytes) {
    testing::WriteBytes(Path(name), bytes);
    return name;
  }
};

// A stand-in for the Windows stub: what makes a file a Windows program to the reader is its
// "MZ" header in front of the archive.
TBytes WindowsProgramHeader() {
  TBytes header(512, 0);
  header[0] = 'M', header[1] = 'Z';
  return header;
}

TEST_F(ReadCommands, ListShowsUnknownStorageMethodsAsUnknown) {
  TArchiveBuilder builder;
  builder.Add("odd.bin", "odd").StoredRaw = 7;
  builder.Add("plain.txt", "plain", "", true);
  auto list = Mirvo({"list", Write("a.arc", builder.Build())});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("unknown"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("stored "), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find("stored  ") , list.Output.rfind("stored  ")) << list.Output;  // only plain.txt
}

TEST_F(ReadCommands, ListEscapesC1ControlsAndBytesThatAreNotUtf8) {
  TArchiveBuilder builder;
  builder.Add("a\xC2\x9B" "31mred", "x");
  builder.Add("b\x9B" "2J", "y");
  builder.Add("caf\xC3\xA9", "z");
  auto list = Mirvo({"list", Write("a.arc", builder.Build())});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("a\\xC2\\x9B31mred"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("b\\x9B2J"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("caf\xC3\xA9"), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find('\x9B'), list.Output.npos);
}

struct TNameCase {
  const char* Label;
  std::string FileName, FilePath;
  bool WindowsInstaller;
  bool Refused;
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.Label; }

class VerifyNameRules : public ReadCommands, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(VerifyNameRules, RefusesWhatTheInstallerRefuses) {
  const TNameCase& c = GetParam();
  TArchiveBuilder builder;
  builder.Add("fine.txt", "fine");
  builder.Add(c.FileName, "content", c.FilePath);
  TBytes archive = builder.Build();
  std::string file = Write("setup.exe", c.WindowsInstaller ? testing::Concatenate(WindowsProgramHeader(), archive) : archive);
  auto verify = Mirvo({"verify", "-q", file});
  if (c.Refused) {
    EXPECT_EQ(verify.ExitCode, 3) << verify.Output << verify.Errors;
    EXPECT_NE(verify.Errors.find(": refused, "), std::string::npos) << verify.Errors;
    EXPECT_NE(verify.Errors.find("1 of 2 files failed verification"), std::string::npos) << verify.Errors;
  } else {
    EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
    EXPECT_NE(verify.Output.find("OK, 2 files verified"), std::string::npos) << verify.Output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyNameRules,
    ::testing::Values(TNameCase{"BackslashInName", "back\\slash.txt", "", false, true},
                      TNameCase{"ClimbingPath", "x.txt", "../", false, true},
                      TNameCase{"DeviceNameOnLinuxIsFine", "CON", "", false, false},
                      TNameCase{"DeviceNameForWindows", "CON", "", true, true},
                      TNameCase{"ColonForWindows", "x:y.txt", "", true, true},
                      TNameCase{"QuestionMarkForWindows", "q?.txt", "", true, true},
                      TNameCase{"TrailingDotForWindows", "trail.", "", true, true},
                      TNameCase{"OrdinaryForWindows", "setup.ini", "conf\\", true, false}),
    [](const ::testing::TestParamInfo<TNameCase>& param) { return std::string(param.param.Label); });

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

TEST_F(ReadCommands, ExtractNamesTheSystemsReasonWhenTheTargetCannotBeMade) {
  testing::TArchiveBuilder builder;
  builder.Add("x.txt", "x");
  testing::WriteText(Path("file"), "a file where a folder is asked for");
  auto extract = Mirvo({"extract", Write("a.arc", builder.Build()), "-C", "file/target"});
  EXPECT_NE(extract.ExitCode, 0);
  EXPECT_NE(extract.Errors.find("Cannot create folder file/target (Not a directory)"), std::string::npos) << extract.Errors;
}

// All or nothing in a folder that extract makes, as the installer does: one file that fails its
// CRC and the folder goes again, the others with it; in a folder that was there, older files stay
// and the good ones are written.
TEST_F(ReadCommands, ExtractIntoANewFolderIsAllOrNothing) {
  testing::TArchiveBuilder builder;
  builder.Add("good.txt", "good", "data/");
  builder.Add("bad.txt", "bad").FileCRC = 1;
  const std::string archive = Write("a.arc", builder.Build());
  auto extract = Mirvo({"extract", archive, "-C", "new/target"});
  EXPECT_EQ(extract.ExitCode, 3);
  EXPECT_NE(extract.Errors.find("nothing was extracted: the folder new that this run made was removed again"),
            std::string::npos)
      << extract.Errors;
  EXPECT_FALSE(PathExists(Path("new")));

  ASSERT_TRUE(CreateDirectory(Path("old")));
  testing::WriteText(Path("old/mine.txt"), "mine");
  auto existing = Mirvo({"extract", archive, "-C", "old"});
  EXPECT_EQ(existing.ExitCode, 3);
  EXPECT_EQ(testing::ReadText(Path("old/mine.txt")), "mine");
  EXPECT_EQ(testing::ReadText(Path("old/data/good.txt")), "good");
  EXPECT_FALSE(PathExists(Path("old/bad.txt")));
}

}  // namespace
}  // namespace mirvo
