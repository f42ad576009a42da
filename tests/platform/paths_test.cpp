// Path rules in both forms: the Windows examples the archive format is described with, and the
// host's POSIX form.
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace mirvo {
namespace {

struct TPathCase {
  const char* path;
  TPathStyle style;
  const char* directory;
  const char* name;
  const char* storedDirectory;
};

class PathParts : public ::testing::TestWithParam<TPathCase> {};

TEST_P(PathParts, SplitsAndStripsAsStored) {
  const auto& c = GetParam();
  EXPECT_EQ(ExtractFilePath(c.path, c.style), c.directory);
  EXPECT_EQ(ExtractFileName(c.path, c.style), c.name);
  EXPECT_EQ(StripDrive(ExtractFilePath(c.path, c.style), c.style), c.storedDirectory);
}

INSTANTIATE_TEST_SUITE_P(
    Both, PathParts,
    ::testing::Values(TPathCase{R"(C:\Data\Docs\report.txt)", TPathStyle::Windows, R"(C:\Data\Docs\)", "report.txt", R"(\Data\Docs\)"},
                      TPathCase{R"(C:\data\a.txt)", TPathStyle::Windows, R"(C:\data\)", "a.txt", R"(\data\)"},
                      TPathCase{R"(\\server\share\x.bin)", TPathStyle::Windows, R"(\\server\share\)", "x.bin", R"(\\server\share\)"},
                      TPathCase{"C:name", TPathStyle::Windows, "C:", "name", ""},
                      TPathCase{"plain", TPathStyle::Windows, "", "plain", ""},
                      TPathCase{"/data/docs/report.txt", TPathStyle::Posix, "/data/docs/", "report.txt", "/data/docs/"},
                      TPathCase{"/odd:dir/a:b", TPathStyle::Posix, "/odd:dir/", "a:b", "/odd:dir/"},
                      TPathCase{R"(back\slash)", TPathStyle::Posix, "", R"(back\slash)", ""}));

struct TExtCase {
  const char* path;
  TPathStyle style;
  const char* expected;
};

class ProjectExtension : public ::testing::TestWithParam<TExtCase> {};

TEST_P(ProjectExtension, ReplacesOnlyTheFilePartsExtension) {
  EXPECT_EQ(ChangeFileExt(GetParam().path, ".Mirvoproj", GetParam().style), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Both, ProjectExtension,
    ::testing::Values(TExtCase{R"(C:\out\setup.exe)", TPathStyle::Windows, R"(C:\out\setup.Mirvoproj)"},
                      TExtCase{R"(C:\my.dir\setup)", TPathStyle::Windows, R"(C:\my.dir\setup.Mirvoproj)"},
                      TExtCase{"C:a.b:c", TPathStyle::Windows, "C:a.b:c.Mirvoproj"},
                      TExtCase{"/out/setup.tar.exe", TPathStyle::Posix, "/out/setup.tar.Mirvoproj"},
                      TExtCase{"/my.dir/setup", TPathStyle::Posix, "/my.dir/setup.Mirvoproj"},
                      TExtCase{"/out/.hidden", TPathStyle::Posix, "/out/.Mirvoproj"}));

TEST(PathDelimiters, TrailingSeparatorAddedOnceAndRemovedOnce) {
  EXPECT_EQ(IncludeTrailingPathDelimiter(R"(C:\TEMP)", TPathStyle::Windows), R"(C:\TEMP\)");
  EXPECT_EQ(IncludeTrailingPathDelimiter(R"(C:\TEMP\)", TPathStyle::Windows), R"(C:\TEMP\)");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp", TPathStyle::Posix), "/tmp/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp/", TPathStyle::Posix), "/tmp");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(R"(C:\in\)", TPathStyle::Windows), R"(C:\in)");
}

}  // namespace
}  // namespace mirvo
