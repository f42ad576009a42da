// The folders of the installer's window: the one it proposes beside the installer, and the one a
// typed name means. Pure path rules, checked in both path forms on every host.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/exception.h"
#include "stub/installfolder.h"

namespace mirvo {
namespace {

struct TDefaultCase {
  const char* Installer;
  TPathStyle Style;
  const char* Folder;
};

// Cases print as what they hold: the test names ctest lists stay the same from build to build.
void PrintTo(const TDefaultCase& c, std::ostream* out) { *out << c.Installer; }

class DefaultInstallFolderTest : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultInstallFolderTest, LiesBesideTheInstallerUnderItsNameWithoutExe) {
  EXPECT_EQ(DefaultInstallFolder(GetParam().Installer, GetParam().Style), GetParam().Folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DefaultInstallFolderTest,
    ::testing::Values(TDefaultCase{"C:\\Downloads\\Tool-1.2.exe", TPathStyle::Windows, "C:\\Downloads\\Tool-1.2"},
                      TDefaultCase{"C:\\Downloads\\SETUP.EXE", TPathStyle::Windows, "C:\\Downloads\\SETUP"},
                      TDefaultCase{"\\\\server\\share\\app.v2.exe", TPathStyle::Windows, "\\\\server\\share\\app.v2"},
                      TDefaultCase{"C:\\Downloads\\archive.bin", TPathStyle::Windows, "C:\\Downloads\\archive"},
                      // Never the installer's own name.
                      TDefaultCase{"C:\\Downloads\\setup", TPathStyle::Windows, "C:\\Downloads\\setup files"},
                      TDefaultCase{"C:\\Downloads\\.exe", TPathStyle::Windows, "C:\\Downloads\\.exe files"},
                      TDefaultCase{"/home/u/tool.exe", TPathStyle::Posix, "/home/u/tool"}));

struct TResolveCase {
  const char* Typed;
  TPathStyle Style;
  const char* Folder;
};

void PrintTo(const TResolveCase& c, std::ostream* out) {
  *out << '"' << c.Typed << '"' << (c.Style == TPathStyle::Windows ? " (Windows)" : " (POSIX)");
}

class ResolveInstallFolderTest : public ::testing::TestWithParam<TResolveCase> {};

TEST_P(ResolveInstallFolderTest, NamesAnAbsoluteFolder) {
  const char* installerFolder = GetParam().Style == TPathStyle::Windows ? "D:\\Downloads\\" : "/home/u/";
  EXPECT_EQ(ResolveInstallFolder(GetParam().Typed, installerFolder, GetParam().Style), GetParam().Folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveInstallFolderTest,
    ::testing::Values(TResolveCase{"C:\\Program Files\\Tool", TPathStyle::Windows, "C:\\Program Files\\Tool"},
                      TResolveCase{"  C:/Tools  ", TPathStyle::Windows, "C:/Tools"},
                      TResolveCase{"\\\\server\\share\\Tool", TPathStyle::Windows, "\\\\server\\share\\Tool"},
                      TResolveCase{"\\Tools", TPathStyle::Windows, "D:\\Tools"},
                      TResolveCase{"E:Tools", TPathStyle::Windows, "E:\\Tools"},
                      TResolveCase{"Tool", TPathStyle::Windows, "D:\\Downloads\\Tool"},
                      TResolveCase{"sub\\Tool", TPathStyle::Windows, "D:\\Downloads\\sub\\Tool"},
                      TResolveCase{"/opt/tool", TPathStyle::Posix, "/opt/tool"},
                      TResolveCase{"tool", TPathStyle::Posix, "/home/u/tool"}));

TEST(ResolveInstallFolder, RefusesAnEmptyName) {
  for (const char* typed : {"", "   ", "\t"}) {
    try {
      ResolveInstallFolder(typed, "C:\\", TPathStyle::Windows);
      ADD_FAILURE() << "accepted \"" << typed << "\"";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Please choose a destination folder.");
      EXPECT_EQ(e.Kind(), TErrorKind::Usage);
    }
  }
}

}  // namespace
}  // namespace mirvo
