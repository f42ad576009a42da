// Path rules in both forms: the Windows examples the archive format is described with, and the
// host's POSIX form.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/paths.h"

namespace mirvo {
namespace {

// One path with its expected pieces: directory keeps its trailing separator, name is what follows
// it, and storedDirectory is that directory after StripDrive.
struct TPathCase {
  const char* path;
  TPathStyle style;
  const char* directory;
  const char* name;
  const char* storedDirectory;
};

// Cases print as the path they take and its style, so the test names that ctest lists stay the
// same from build to build.
template <class TCase>
void PrintCase(const TCase& c, std::ostream* out) {
  *out << '"' << c.path << '"' << (c.style == TPathStyle::Windows ? " (Windows)" : " (POSIX)");
}
// gtest looks PrintTo up by the exact parameter type, so each case struct gets its own overload.
// All of them share PrintCase, which needs only path and style members.
void PrintTo(const TPathCase& c, std::ostream* out) { PrintCase(c, out); }

class PathParts : public ::testing::TestWithParam<TPathCase> {};

TEST_P(PathParts, SplitsAndStripsAsStored) {
  const auto& c = GetParam();
  EXPECT_EQ(ExtractFilePath(c.path, c.style), c.directory);
  EXPECT_EQ(ExtractFileName(c.path, c.style), c.name);
  // StripDrive works on the directory, not the whole path. "C:" becomes empty, a UNC share stays
  // whole, and POSIX directories pass unchanged.
  EXPECT_EQ(StripDrive(ExtractFilePath(c.path, c.style), c.style), c.storedDirectory);
}

// In POSIX style ':' and '\' are ordinary characters, so "back\slash" has no directory and "a:b"
// is a whole name.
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

// expected is the path after ChangeFileExt with ".Mirvoproj".
struct TExtCase {
  const char* path;
  TPathStyle style;
  const char* expected;
};

void PrintTo(const TExtCase& c, std::ostream* out) { PrintCase(c, out); }

class ProjectExtension : public ::testing::TestWithParam<TExtCase> {};

TEST_P(ProjectExtension, ReplacesOnlyTheFilePartsExtension) {
  // Only a dot in the file part counts, so "C:\my.dir\setup" gains the extension. Only the last
  // dot is replaced, so "setup.tar.exe" keeps ".tar". In Windows style a ':' after the dot stops
  // it counting, as in "C:a.b:c". ".hidden" is taken as all extension.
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

// Adding a separator to a path that already ends in one leaves it unchanged, and each style uses
// its own separator.
TEST(PathDelimiters, TrailingSeparatorAddedOnceAndRemovedOnce) {
  EXPECT_EQ(IncludeTrailingPathDelimiter(R"(C:\TEMP)", TPathStyle::Windows), R"(C:\TEMP\)");
  EXPECT_EQ(IncludeTrailingPathDelimiter(R"(C:\TEMP\)", TPathStyle::Windows), R"(C:\TEMP\)");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp", TPathStyle::Posix), "/tmp/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp/", TPathStyle::Posix), "/tmp");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(R"(C:\in\)", TPathStyle::Windows), R"(C:\in)");
}

// normal is NormalizePath's text, worked out from the string alone without looking at the file
// system.
struct TNormalCase {
  const char* path;
  TPathStyle style;
  const char* normal;
};

void PrintTo(const TNormalCase& c, std::ostream* out) { PrintCase(c, out); }

class PathNormalisation : public ::testing::TestWithParam<TNormalCase> {};

TEST_P(PathNormalisation, WritesThePathPlainlyWithoutTheFileSystem) {
  EXPECT_EQ(NormalizePath(GetParam().path, GetParam().style), GetParam().normal);
}

// Doubled separators, "." parts and trailing separators go. ".." above a root stays at the root,
// but in a relative path an unmatched ".." is kept: "a/../../b" gives "../b". An empty or all-"."
// path becomes ".". Windows style accepts '/' and writes '\'. A ".." after a UNC share removes the
// share, leaving "\\server\x".
INSTANTIATE_TEST_SUITE_P(
    Both, PathNormalisation,
    ::testing::Values(TNormalCase{"/home//u/./src/", TPathStyle::Posix, "/home/u/src"},
                      TNormalCase{"/home/u/../v/x", TPathStyle::Posix, "/home/v/x"},
                      TNormalCase{"/../..", TPathStyle::Posix, "/"},
                      TNormalCase{"a/../../b", TPathStyle::Posix, "../b"},
                      TNormalCase{"./", TPathStyle::Posix, "."},
                      TNormalCase{"", TPathStyle::Posix, "."},
                      TNormalCase{"/", TPathStyle::Posix, "/"},
                      TNormalCase{R"(back\slash/..)", TPathStyle::Posix, "."},
                      TNormalCase{R"(C:\a\.\b\..\c\)", TPathStyle::Windows, R"(C:\a\c)"},
                      TNormalCase{"C:/a//b", TPathStyle::Windows, R"(C:\a\b)"},
                      TNormalCase{R"(\\server\share\..\x)", TPathStyle::Windows, R"(\\server\x)"}));

// Each case is checked three ways: its absolute form, the relative form from base back to it, and
// that the relative form resolves to the same absolute path again.
TEST(PathRelations, AbsoluteAndRelativeFormsLeadToTheSamePlace) {
  struct TCase {
    const char* base;
    const char* name;
    const char* absolute;
    const char* relative;  // from base back to absolute
  } cases[] = {
      {"/p/proj", "src/a.txt", "/p/proj/src/a.txt", "src/a.txt"},
      {"/p/proj", "../lib/./x", "/p/lib/x", "../lib/x"},
      {"/p/proj", "/elsewhere/y", "/elsewhere/y", "../../elsewhere/y"},
      {"/p/proj", ".", "/p/proj", "."},
      {"/", "a", "/a", "a"},
  };
  for (const auto& c : cases) {
    // Example: base "/p/proj" with "../lib/./x" normalises to "/p/lib/x", and from base that is
    // "../lib/x" again.
    EXPECT_EQ(AbsolutePathFrom(c.base, c.name, TPathStyle::Posix), c.absolute) << c.name;
    EXPECT_EQ(RelativePathFrom(c.base, c.absolute, TPathStyle::Posix), c.relative) << c.name;
    EXPECT_EQ(AbsolutePathFrom(c.base, c.relative, TPathStyle::Posix), c.absolute) << c.name;
  }
  EXPECT_TRUE(IsAbsolutePath("/x", TPathStyle::Posix));
  EXPECT_FALSE(IsAbsolutePath("x/y", TPathStyle::Posix));
  EXPECT_TRUE(IsAbsolutePath(R"(C:\x)", TPathStyle::Windows));
  // A drive with no separator after it, "C:x", does not count as absolute.
  EXPECT_FALSE(IsAbsolutePath("C:x", TPathStyle::Windows));
  // Paths on different drives have no relative form, so the target comes back unchanged.
  EXPECT_EQ(RelativePathFrom(R"(C:\a)", R"(D:\b)", TPathStyle::Windows), R"(D:\b)");
}

TEST(StoredDirectories, TheBaseMarkerStoresAFolderUnderItsOwnName) {
  struct TCase {
    const char* path;
    TPathStyle style;
    const char* stored;
  } cases[] = {
      {"/home/u/src/./myapp/bin/x", TPathStyle::Posix, "myapp/bin/"},
      {"/cwd/./f.txt", TPathStyle::Posix, ""},
      {"/./top.txt", TPathStyle::Posix, ""},
      {"/a/./b/./c/x", TPathStyle::Posix, "b/./c/"},  // only the first marker counts
      {"/home/u/src/myapp/x", TPathStyle::Posix, "/home/u/src/myapp/"},
      {R"(C:\src\.\myapp\bin\x)", TPathStyle::Windows, R"(myapp\bin\)"},
      {R"(C:\Data\Docs\report.txt)", TPathStyle::Windows, R"(\Data\Docs\)"},
  };
  // A "/./" marker cuts the directory there, keeping only what follows it; a marker right before
  // the file name leaves "". Without a marker the full directory is kept, minus any drive letter.
  for (const auto& c : cases) EXPECT_EQ(StoredDirectory(c.path, c.style), c.stored) << c.path;
}

}  // namespace
}  // namespace mirvo
