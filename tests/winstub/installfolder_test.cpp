// The folders of the Windows installer: the one it proposes (a home for the product, never beside
// the installer), the one a typed name means, and the one Browse… gives. Pure path rules with the
// known folders handed in, checked on every host.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/exception.h"
#include "stub/installfolder.h"

namespace mirvo {
namespace {

// Known folders as a Windows user "ann" has them; never the environment.
std::string Known(TKnownFolder folder) {
  switch (folder) {
    case TKnownFolder::LocalAppData: return "C:\\Users\\ann\\AppData\\Local";
    case TKnownFolder::RoamingAppData: return "C:\\Users\\ann\\AppData\\Roaming";
    case TKnownFolder::ProgramFiles: return "C:\\Program Files";
    case TKnownFolder::ProgramData: return "C:\\ProgramData";
    case TKnownFolder::Profile: return "C:\\Users\\ann";
  }
  return {};
}

struct TDefaultCase {
  const char* Label;
  const char* BuildTarget;
  bool PerMachine;
  const char* Folder;
};

// Cases print as what they hold: the test names ctest lists stay the same from build to build.
void PrintTo(const TDefaultCase& c, std::ostream* out) { *out << c.Label; }

class DefaultInstallFolderTest : public ::testing::TestWithParam<TDefaultCase> {};

// Never beside the installer: a per-user home, the machine's programs, or the build-time target
// with its known folder resolved for the user who runs it.
TEST_P(DefaultInstallFolderTest, IsAHomeOfTheProductNeverBesideTheInstaller) {
  EXPECT_EQ(DefaultInstallFolder(GetParam().BuildTarget, GetParam().PerMachine, "Tool", Known, TPathStyle::Windows),
            GetParam().Folder);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DefaultInstallFolderTest,
    ::testing::Values(TDefaultCase{"PerUser", "", false, "C:\\Users\\ann\\AppData\\Local\\Programs\\Tool"},
                      TDefaultCase{"PerMachine", "", true, "C:\\Program Files\\Tool"},
                      TDefaultCase{"Relative", "Acme\\Tool", false, "C:\\Users\\ann\\AppData\\Local\\Programs\\Acme\\Tool"},
                      TDefaultCase{"Absolute", "D:\\Apps\\Tool", true, "D:\\Apps\\Tool"},
                      TDefaultCase{"LocalAppData", "%LOCALAPPDATA%\\Acme", false, "C:\\Users\\ann\\AppData\\Local\\Acme"},
                      TDefaultCase{"AppDataAnyCase", "%appdata%\\Acme\\Tool", false,
                                   "C:\\Users\\ann\\AppData\\Roaming\\Acme\\Tool"},
                      TDefaultCase{"ProgramFiles", "%ProgramFiles%\\Acme", false, "C:\\Program Files\\Acme"},
                      TDefaultCase{"ProgramData", "%ProgramData%/Acme", false, "C:\\ProgramData\\Acme"},
                      TDefaultCase{"ProfileAlone", "%USERPROFILE%", false, "C:\\Users\\ann"}));

TEST(ResolveBuildTarget, RefusesAnUnknownFolderPrefix) {
  for (const char* target : {"%TEMP%\\x", "%WINDIR%", "%LOCALAPPDATA"}) {
    try {
      ResolveBuildTarget(target, Known, TPathStyle::Windows);
      ADD_FAILURE() << "accepted " << target;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("begins with an unknown folder"), std::string::npos) << e.Message();
    }
  }
}

struct TNameCase {
  const char* Product;
  const char* Label;
  const char* Installer;
  const char* Name;
};

void PrintTo(const TNameCase& c, std::ostream* out) { *out << '"' << c.Product << "\" \"" << c.Label << "\" " << c.Installer; }

class InstallNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(InstallNameTest, IsTheProductElseTheLabelElseTheInstallersName) {
  EXPECT_EQ(InstallName(GetParam().Product, GetParam().Label, GetParam().Installer, TPathStyle::Windows),
            GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, InstallNameTest,
    ::testing::Values(TNameCase{"Acme Tool", "Tool 2.0 setup", "C:\\dl\\setup.exe", "Acme Tool"},
                      TNameCase{"", "Tool 2.0", "C:\\dl\\setup.exe", "Tool 2.0"},
                      TNameCase{"", "", "C:\\dl\\Tool-1.2.exe", "Tool-1.2"},
                      TNameCase{"", "", "C:\\dl\\SETUP.EXE", "SETUP"},
                      // Characters a folder cannot hold become "_"; trailing dots and blanks go.
                      TNameCase{"Tool: the <best>?", "", "C:\\dl\\s.exe", "Tool_ the _best__"},
                      TNameCase{"Tool...  ", "", "C:\\dl\\s.exe", "Tool"},
                      // Nothing usable, or a name Windows reserves: the next source.
                      TNameCase{"...", "CON", "C:\\dl\\app.exe", "app"},
                      TNameCase{"", "", "C:\\dl\\.exe", "Program"}));

TEST(BrowsedInstallFolder, AppendsTheProductsFolderUnlessItIsThere) {
  EXPECT_EQ(BrowsedInstallFolder("C:\\Program Files", "Tool", TPathStyle::Windows), "C:\\Program Files\\Tool");
  EXPECT_EQ(BrowsedInstallFolder("D:\\", "Tool", TPathStyle::Windows), "D:\\Tool");
  EXPECT_EQ(BrowsedInstallFolder("D:\\Apps\\tool\\", "Tool", TPathStyle::Windows), "D:\\Apps\\tool");
  EXPECT_EQ(BrowsedInstallFolder("\\\\server\\share", "Tool", TPathStyle::Windows), "\\\\server\\share\\Tool");
}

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
