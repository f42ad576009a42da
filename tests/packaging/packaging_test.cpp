// The installed tree as a user gets it from `cmake --install` or the .deb: the programs run from
// it and find their stubs, also after the tree is moved; the desktop entry, MIME type, icons, man
// pages and completion are what the desktop and the shell expect. Tools that only some machines
// have (lintian, desktop-file-validate, update-mime-database, bash-completion) skip their test
// with the reason when missing; tools/setup.sh installs them all.
#include <gtest/gtest.h>

#include <cctype>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#ifdef MIRVO_WITH_GUI
#include <QMimeDatabase>
#endif

#include "platform/paths.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first program of that name in /usr/bin or /bin, or "" when there is none.
std::string Tool(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/"})
    if (FileExists(folder + name)) return folder + name;
  return {};
}

std::string Gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char buffer[4096];
  int got;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  gzclose(file);
  return text;
}

// The long options a --help text lists ("--output", "--noexec", ...), without "--" itself and the
// "--opt=value" of the text on conventions.
std::set<std::string> LongOptions(const std::string& help) {
  std::set<std::string> options;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    if (end > at + 2) options.insert(help.substr(at, end - at));
  }
  options.erase("--opt");
  return options;
}

class Installed : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Dest = Path("dest");
    setenv("DESTDIR", Dest.c_str(), 1);  // read by cmake --install
    auto install = RunProcess(MIRVO_CMAKE, {"--install", MIRVO_BUILD_DIR, "--prefix", "/usr"}, Root);
    unsetenv("DESTDIR");
    ASSERT_EQ(install.ExitCode, 0) << install.Errors;
  }
  std::string Usr(const std::string& name) const { return Dest + "/usr/" + name; }
  bool HasWindowsStub() const { return FileExists(Usr("lib/mirvo/stub-win64.exe")); }
  void RequireWindowsStub() {
    if (HasWindowsStub()) return;
    const char* required = std::getenv("MIRVO_REQUIRE_WINDOWS_STUB");
    ASSERT_FALSE(required != nullptr && std::string(required) == "1") << "stub-win64.exe was not installed";
    GTEST_SKIP() << "stub-win64.exe was not built (preset windows-stub), so it is not installed";
  }
  TProcessResult Mirvo(const std::string& usr, const std::vector<std::string>& args) {
    return RunProcess(usr + "/bin/mirvo", args, Root);
  }

  std::string Dest;
};

TEST_F(Installed, HoldsTheProgramsStubsAndDesktopFiles) {
  for (const char* name :
       {"bin/mirvo", "lib/mirvo/stub.exe", "share/man/man1/mirvo.1.gz", "share/bash-completion/completions/mirvo",
        "share/doc/mirvo/copyright", "share/doc/mirvo/changelog.gz", "share/lintian/overrides/mirvo"})
    EXPECT_TRUE(FileExists(Usr(name))) << name;
#ifdef MIRVO_WITH_GUI
  for (const char* name :
       {"bin/mirvo-install-maker", "share/man/man1/mirvo-install-maker.1.gz",
        "share/applications/mirvo-install-maker.desktop", "share/mime/packages/mirvo-install-maker.xml",
        "share/icons/hicolor/scalable/apps/mirvo-install-maker.svg",
        "share/icons/hicolor/48x48/apps/mirvo-install-maker.png",
        "share/icons/hicolor/256x256/apps/mirvo-install-maker.png",
        "share/doc/mirvo-install-maker/copyright", "share/doc/mirvo-install-maker/changelog.gz"})
    EXPECT_TRUE(FileExists(Usr(name))) << name;
#endif
  // Nothing of the build tree's own: the stubs are not beside the programs.
  EXPECT_FALSE(FileExists(Usr("bin/stub.exe")));
}

// The package is published under the MIT license and names, in SPDX terms, what its statically
// linked stubs carry; nothing in its documentation reserves rights.
TEST_F(Installed, CopyrightGivesTheLicenseOfEveryPart) {
  const std::string copyright = testing::ReadText(Usr("share/doc/mirvo/copyright"));
  for (const char* part : {"License: MIT", "(musl)", "(libdeflate)", "License: Zlib",
                           "License: GPL-3.0-or-later WITH GCC-exception-3.1", "License: ZPL-2.1", "(winpthreads)"})
    EXPECT_TRUE(Contains(copyright, part)) << part;
  std::string lower = copyright;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(Contains(lower, "all rights reserved"));
}

// The installed mirvo finds its stub in lib/mirvo, and still does after the whole tree is moved.
TEST_F(Installed, BuildsInstallersAlsoWhenMoved) {
  testing::WriteBytes(Path("readme.txt"), testing::TextBytes(20000));
  auto built = Mirvo(Usr(""), {"build", "-q", "-o", "app.exe", "readme.txt"});
  ASSERT_EQ(built.ExitCode, 0) << built.Errors;
  auto tested = RunProcess(Path("app.exe"), {"--test"}, Root);
  EXPECT_EQ(tested.ExitCode, 0) << tested.Errors;
  EXPECT_TRUE(Contains(tested.Output, "1 file(s) tested, all OK")) << tested.Output;

  const std::string moved = Path("elsewhere/tree");
  ASSERT_TRUE(CreateDirectory(Path("elsewhere")));
  std::filesystem::rename(Usr(""), moved);
  auto again = Mirvo(moved, {"build", "-q", "--no-project", "-o", "again.exe", "readme.txt"});
  ASSERT_EQ(again.ExitCode, 0) << again.Errors;
  EXPECT_EQ(testing::ReadBytes(Path("again.exe")), testing::ReadBytes(Path("app.exe")));
}

TEST_F(Installed, BuildsAWindowsInstaller) {
  RequireWindowsStub();
  if (IsSkipped() || HasFatalFailure()) return;  // a skip or failure in the helper ends only the helper
  testing::WriteBytes(Path("readme.txt"), testing::TextBytes(20000));
  auto windows = Mirvo(Usr(""), {"build", "-q", "--windows", "-o", "win.exe", "readme.txt"});
  ASSERT_EQ(windows.ExitCode, 0) << windows.Errors;
  testing::TBytes installer = testing::ReadBytes(Path("win.exe"));
  ASSERT_GT(installer.size(), 2u);
  EXPECT_EQ(installer[0], 'M');
  EXPECT_EQ(installer[1], 'Z');
  auto verified = Mirvo(Usr(""), {"verify", "win.exe"});
  EXPECT_EQ(verified.ExitCode, 0) << verified.Errors;
  auto listed = Mirvo(Usr(""), {"list", "win.exe"});
  EXPECT_TRUE(Contains(listed.Output, "readme.txt")) << listed.Output;
}

TEST_F(Installed, AMissingStubNamesThePlacesTriedAndStubOverrides) {
  testing::WriteText(Path("a.txt"), "a");
  const std::string stub = Path("my-stub.exe");
  std::filesystem::rename(Usr("lib/mirvo/stub.exe"), stub);
  auto missing = Mirvo(Usr(""), {"build", "-q", "-o", "x.exe", "a.txt"});
  EXPECT_EQ(missing.ExitCode, 4);
  const std::string bin = std::filesystem::canonical(Usr("bin")).string();
  EXPECT_TRUE(Contains(missing.Errors, "stub.exe was not found")) << missing.Errors;
  EXPECT_TRUE(Contains(missing.Errors, bin + "/stub.exe")) << missing.Errors;
  EXPECT_TRUE(Contains(missing.Errors, bin + "/../lib/mirvo/stub.exe")) << missing.Errors;
  EXPECT_FALSE(FileExists(Path("x.exe")));

  auto overridden = Mirvo(Usr(""), {"build", "-q", "--stub", stub, "-o", "x.exe", "a.txt"});
  EXPECT_EQ(overridden.ExitCode, 0) << overridden.Errors;
  EXPECT_EQ(RunProcess(Path("x.exe"), {"--test", "-q"}, Root).ExitCode, 0);
}

#ifdef MIRVO_WITH_GUI
// --help and --version print without a window: with no display to connect to, they still work.
TEST_F(Installed, WindowAnswersHelpAndVersionWithoutADisplay) {
  const std::string program = Usr("bin/mirvo-install-maker");
  for (const char* option : {"--help", "-h", "--version", "-v"}) {
    auto result = RunProcess("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                                              program, option}, Root);
    EXPECT_EQ(result.ExitCode, 0) << option << ": " << result.Errors;
    const bool help = std::string(option) == "--help" || std::string(option) == "-h";
    EXPECT_TRUE(Contains(result.Output, help ? "mirvo-install-maker [options] [PROJECT]" : "mirvo-install-maker 0.1.0"))
        << option << ": " << result.Output;
  }
  auto wrong = RunProcess(program, {"--bogus", "-platform", "offscreen"}, Root);
  EXPECT_EQ(wrong.ExitCode, 2);
  EXPECT_TRUE(Contains(wrong.Errors, "Unknown option 'bogus'. (try --help)")) << wrong.Errors;
}
#endif

TEST_F(Installed, DesktopEntryValidatesAndOpensProjects) {
  const std::string entry = Usr("share/applications/mirvo-install-maker.desktop");
  const std::string text = testing::ReadText(entry);
  EXPECT_TRUE(Contains(text, "\nMimeType=application/x-mirvo-project;")) << text;
  EXPECT_TRUE(Contains(text, "\nExec=mirvo-install-maker %f\n")) << text;
  EXPECT_TRUE(Contains(text, "\nIcon=mirvo-install-maker\n")) << text;
  const std::string validate = Tool("desktop-file-validate");
  if (validate.empty()) GTEST_SKIP() << "desktop-file-validate is missing (package desktop-file-utils)";
  auto result = RunProcess(validate, {entry}, Root);
  EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Errors;
  EXPECT_TRUE(result.Output.empty() && result.Errors.empty()) << result.Output << result.Errors;
}

// The MIME package compiles, and project files are recognised whatever the case of their extension.
TEST_F(Installed, MimeTypeMatchesProjectFilesInAnyCase) {
  const std::string update = Tool("update-mime-database");
  if (update.empty()) GTEST_SKIP() << "update-mime-database is missing (package shared-mime-info)";
  // Searched folders, for update-mime-database (which otherwise notes they are not) and for Qt.
  setenv("XDG_DATA_HOME", Usr("share").c_str(), 1);
  setenv("XDG_DATA_DIRS", Usr("share").c_str(), 1);
  auto result = RunProcess(update, {Usr("share/mime")}, Root);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(result.Errors.empty()) << result.Errors;  // warnings about the package text go here
  EXPECT_TRUE(Contains(testing::ReadText(Usr("share/mime/globs2")), ":application/x-mirvo-project:*.mirvoproj\n"));
#ifdef MIRVO_WITH_GUI
  QMimeDatabase database;
  for (const char* name : {"hello.Mirvoproj", "HELLO.MIRVOPROJ", "x.mirvoproj"})
    EXPECT_EQ(database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toStdString(),
              "application/x-mirvo-project") << name;
  EXPECT_NE(database.mimeTypeForFile("hello.Mirvoproj.bak", QMimeDatabase::MatchExtension).name().toStdString(),
            "application/x-mirvo-project");
#endif
}

// Width and height from a PNG's IHDR chunk.
std::pair<uint32_t, uint32_t> PngSize(const testing::TBytes& png) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin())) return {0, 0};
  if (std::string(png.begin() + 12, png.begin() + 16) != "IHDR") return {0, 0};
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | uint32_t(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST_F(Installed, IconsAreTheSizesTheirFoldersName) {
  for (uint32_t size : {48u, 256u}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    auto [width, height] = PngSize(testing::ReadBytes(Usr("share/icons/hicolor/" + folder + "/apps/mirvo-install-maker.png")));
    EXPECT_EQ(width, size) << folder;
    EXPECT_EQ(height, size) << folder;
  }
  const std::string svg = testing::ReadText(Usr("share/icons/hicolor/scalable/apps/mirvo-install-maker.svg"));
  EXPECT_TRUE(Contains(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
  EXPECT_TRUE(Contains(svg, "viewBox=\"0 0 48 48\"")) << svg;
  EXPECT_TRUE(Contains(svg, "</svg>")) << svg;
}

// Every option that mirvo and the installers list in their --help is in the man page.
TEST_F(Installed, ManPagesDocumentEveryOption) {
  std::string page = Gunzip(Usr("share/man/man1/mirvo.1.gz"));
  ASSERT_FALSE(page.empty());
  for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
  auto mirvoHelp = Mirvo(Usr(""), {"--help"});
  auto stubHelp = RunProcess(Usr("lib/mirvo/stub.exe"), {"--help"}, Root);
  ASSERT_EQ(stubHelp.ExitCode, 0);
  for (const auto& help : {mirvoHelp.Output, stubHelp.Output}) {
    for (const auto& option : LongOptions(help)) {
        EXPECT_TRUE(Contains(page, option)) << option << " is not in mirvo(1)";
    }
  }
  for (const char* section : {".SH EXIT STATUS", ".SH EXAMPLES", ".SH THE INSTALLERS"})
    EXPECT_TRUE(Contains(page, section)) << section;
  EXPECT_TRUE(Contains(Gunzip(Usr("share/man/man1/mirvo-install-maker.1.gz")), ".SH EXIT STATUS"));
}

// The numbers in the part of text that starts at start and ends before the next end (or at the
// text's end): the exit statuses that part documents.
std::set<int> NumbersIn(const std::string& text, const std::string& start, const std::string& end) {
  size_t from = text.find(start);
  if (from == std::string::npos) return {};
  size_t to = end.empty() ? std::string::npos : text.find(end, from + start.size());
  std::set<int> numbers;
  const std::string part = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  for (size_t at = 0; at < part.size();) {
    if (!std::isdigit(static_cast<unsigned char>(part[at]))) {
      ++at;
      continue;
    }
    size_t stop = at;
    while (stop < part.size() && std::isdigit(static_cast<unsigned char>(part[stop]))) ++stop;
    numbers.insert(std::stoi(part.substr(at, stop - at)));
    at = stop;
  }
  return numbers;
}

// Every exit status of mirvo and of the installers is in their --help texts and in mirvo(1): the
// installer's 4 (license declined) and the statuses of a run stopped by a signal among them.
TEST_F(Installed, HelpTextsAndManPageDocumentEveryExitStatus) {
  const std::string page = Gunzip(Usr("share/man/man1/mirvo.1.gz"));
  ASSERT_FALSE(page.empty());
  const std::string mirvoHelp = Mirvo(Usr(""), {"--help"}).Output;
  const std::string stubHelp = RunProcess(Usr("lib/mirvo/stub.exe"), {"--help"}, Root).Output;
  struct TPart {
    const char* what;
    std::string text, start, end;
  } parts[] = {
      {"mirvo --help", mirvoHelp, "Exit status:", ""},
      {"the installer's --help", stubHelp, "Exit status:", ""},
      {"mirvo(1), EXIT STATUS", page, ".SH EXIT STATUS", ".SH"},
      {"mirvo(1), THE INSTALLERS", page, "An installer exits with status", ".SH"},
  };
  for (const TPart& part : parts) {
    const std::set<int> listed = NumbersIn(part.text, part.start, part.end);
    for (int status : {0, 1, 2, 3, 4, 129, 130, 143})
      EXPECT_TRUE(listed.count(status)) << part.what << " does not document status " << status;
  }
}

// Completion as bash-completion runs it: commands, each command's options, the levels.
TEST_F(Installed, CompletionOffersCommandsOptionsAndLevels) {
  const std::string library = "/usr/share/bash-completion/bash_completion";
  if (!FileExists(library)) GTEST_SKIP() << "bash-completion is missing (package bash-completion)";
  const std::string script = R"(source )" + library + R"(
source ")" + Usr("share/bash-completion/completions/mirvo") + R"("
complete_words() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=(); _mirvo mirvo; echo "${COMPREPLY[*]}"
}
complete_words mirvo ""
complete_words mirvo build --
complete_words mirvo build -l ""
complete_words mirvo extract --
complete_words mirvo list --
complete_words mirvo verify --
complete_words mirvo keygen --
)";
  testing::WriteText(Path("complete.sh"), script);
  auto result = RunProcess("/bin/bash", {Path("complete.sh")}, Root);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  std::istringstream lines(result.Output);
  std::string commands, buildOptions, levels, extractOptions, listOptions, verifyOptions, keygenOptions;
  std::getline(lines, commands), std::getline(lines, buildOptions), std::getline(lines, levels),
      std::getline(lines, extractOptions), std::getline(lines, listOptions), std::getline(lines, verifyOptions),
      std::getline(lines, keygenOptions);
  EXPECT_EQ(commands, "build list verify extract keygen --help --version");
  EXPECT_EQ(levels, "none fastest default maximum");
  auto help = Mirvo(Usr(""), {"--help"});
  std::set<std::string> offered;
  std::istringstream words(buildOptions + " " + extractOptions + " " + listOptions + " " + verifyOptions + " " +
                           keygenOptions);
  for (std::string word; words >> word;) offered.insert(word);
  for (const auto& option : LongOptions(help.Output)) {
    EXPECT_TRUE(offered.count(option)) << option << " is not completed";
  }
}

// The install rules and the Windows stub's link, apart from an installed tree.
class StubRules : public testing::TempDirTest {
 protected:
  // The windows-stub build, or a skip when there is none (a failure under
  // MIRVO_REQUIRE_WINDOWS_STUB=1).
  std::string WindowsStubBuild() {
    const std::string build = ExtractFilePath(ExcludeTrailingPathDelimiter(ExtractFilePath(MIRVO_WINDOWS_STUB)));
    if (FileExists(build + "stub/CMakeFiles/stub.dir/link.txt")) return build;
    const char* required = std::getenv("MIRVO_REQUIRE_WINDOWS_STUB");
    EXPECT_FALSE(required != nullptr && std::string(required) == "1") << "no windows-stub build at " << build;
    return {};
  }
};

// Whether the Windows stub is installed is decided when installing: a stub that appears after
// CMake configured goes into the install (and so into the .deb) without CMake running again. A
// tree is configured while the stub is missing and given the programs this build made, which is
// all that installing copies from a build tree.
TEST_F(StubRules, AWindowsStubBuiltAfterConfiguringIsInstalled) {
  const std::string tree = Path("tree"), stub = Path("later/stub-win64.exe");
  auto configured = RunProcess(MIRVO_CMAKE, {"-S", MIRVO_SOURCE_DIR, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                                             "-DMIRVO_BUILD_GUI=OFF", "-DMIRVO_BUILD_TESTS=OFF",
                                             "-DMIRVO_WINDOWS_STUB=" + stub},
                               Root);
  ASSERT_EQ(configured.ExitCode, 0) << configured.Output << configured.Errors;
  ASSERT_TRUE(CreateDirectory(tree + "/bin"));
  for (const char* made : {"bin/mirvo", "bin/stub.exe", "dist/mirvo.1.gz", "dist/mirvo-install-maker.1.gz",
                           "dist/changelog.gz"}) {
    testing::WriteBytes(tree + "/" + made, testing::ReadBytes(std::string(MIRVO_BUILD_DIR) + "/" + made));
  }
  auto install = [&](const std::string& dest) {
    setenv("DESTDIR", dest.c_str(), 1);
    auto result = RunProcess(MIRVO_CMAKE, {"--install", tree, "--prefix", "/usr"}, Root);
    unsetenv("DESTDIR");
    EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Errors;
    return dest + "/usr/lib/mirvo/";
  };
  // Missing, it is left out, and the rest is installed.
  const std::string without = install(Path("without"));
  EXPECT_TRUE(FileExists(without + "stub.exe"));
  EXPECT_FALSE(PathExists(without + "stub-win64.exe"));

  ASSERT_TRUE(CreateDirectory(Path("later")));
  testing::WriteText(stub, "MZ a Windows stub built later");
  EXPECT_EQ(testing::ReadText(install(Path("with")) + "stub-win64.exe"), "MZ a Windows stub built later");
}

// stub-win64.exe carries no link time: two links of the windows-stub build's objects, with the
// clock that the linker reads (SOURCE_DATE_EPOCH) years apart, give the same bytes.
TEST_F(StubRules, TheWindowsStubRelinksToTheSameBytes) {
  const std::string build = WindowsStubBuild();
  if (build.empty()) GTEST_SKIP() << "stub-win64.exe was not built (preset windows-stub)";
  std::string link;
  {
    std::istringstream lines(testing::ReadText(build + "stub/CMakeFiles/stub.dir/link.txt"));
    for (std::string line; std::getline(lines, line);)
      if (line.find(" -o ../bin/stub-win64.exe") != std::string::npos) link = line;
  }
  ASSERT_FALSE(link.empty()) << "no link command in the windows-stub build";
  std::vector<testing::TBytes> linked;
  for (const char* epoch : {"1", "2000000000"}) {
    std::string command = link;
    const std::string output = Path(std::string("stub-") + epoch + ".exe");
    command.replace(command.find("-o ../bin/stub-win64.exe"), 24, "-o '" + output + "'");
    const auto implib = command.find("libstub-win64.dll.a");
    if (implib != std::string::npos) command.replace(implib, 19, "'" + Path(std::string("implib-") + epoch) + "'");
    setenv("SOURCE_DATE_EPOCH", epoch, 1);
    auto result = RunProcess("/bin/sh", {"-c", command}, build + "stub");
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(result.ExitCode, 0) << command << "\n" << result.Errors;
    linked.push_back(testing::ReadBytes(output));
  }
  EXPECT_GT(linked[0].size(), 1000u);
  EXPECT_TRUE(linked[0] == linked[1]) << "two links of the same objects differ";
}

// The .debs: `mirvo` (command line and stubs) needs no desktop; `mirvo-install-maker` (the window)
// depends on it at the same version. Each has the documentation Debian asks for and passes lintian,
// pedantic and informational tags included, with nothing about missing hardening.
class DebianPackages : public testing::TempDirTest {
 protected:
  struct TPackage {
    std::string Path;
    std::string Depends;
    std::string Contents;
  };
  // Packs the build tree with CPack, and reads each package's Depends field and file list.
  std::map<std::string, TPackage> Pack() {
    std::map<std::string, TPackage> packages;
    const std::string root = Path("deb");
    EXPECT_TRUE(CreateDirectory(root));
    auto packed = RunProcess(MIRVO_CPACK, {"-G", "DEB", "-B", root, "--config",
                                           std::string(MIRVO_BUILD_DIR) + "/CPackConfig.cmake"}, root);
    EXPECT_EQ(packed.ExitCode, 0) << packed.Output << packed.Errors;
    std::vector<TDirectoryEntry> entries;
    ListDirectory(root, entries);
    for (const auto& entry : entries) {
      if (!entry.Name.ends_with(".deb")) continue;
      const std::string deb = root + "/" + entry.Name;
      auto name = RunProcess("/usr/bin/dpkg-deb", {"-f", deb, "Package"}, root).Output;
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
      packages[name] = {deb, RunProcess("/usr/bin/dpkg-deb", {"-f", deb, "Depends"}, root).Output,
                        RunProcess("/usr/bin/dpkg-deb", {"-c", deb}, root).Output};
    }
    return packages;
  }
};

TEST_F(DebianPackages, SplitTheCommandLineFromTheWindowAndPassLintian) {
  if (MIRVO_SANITIZED) GTEST_SKIP() << "a sanitizer build is not what is shipped: the packages are checked in release";
  const std::string lintian = Tool("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is missing (tools/setup.sh installs it)";
  auto packages = Pack();
#ifdef MIRVO_WITH_GUI
  ASSERT_EQ(packages.size(), 2u);
#else
  ASSERT_EQ(packages.size(), 1u);
#endif
  ASSERT_TRUE(packages.count("mirvo"));
  const TPackage& cli = packages["mirvo"];
  EXPECT_TRUE(Contains(cli.Depends, "libc6")) << cli.Depends;
  EXPECT_TRUE(Contains(cli.Depends, "zlib1g")) << cli.Depends;
  EXPECT_TRUE(Contains(cli.Depends, "libsodium23")) << "signing and checking signatures: " << cli.Depends;
  EXPECT_FALSE(Contains(cli.Depends, "qt6")) << "the command line must not pull a desktop: " << cli.Depends;
  for (const char* name : {"./usr/bin/mirvo", "./usr/lib/mirvo/stub.exe", "./usr/share/man/man1/mirvo.1.gz",
                           "./usr/share/bash-completion/completions/mirvo", "./usr/share/doc/mirvo/copyright",
                           "./usr/share/doc/mirvo/changelog.gz"})
    EXPECT_TRUE(Contains(cli.Contents, name)) << name;
  for (const char* name : {"mirvo-install-maker", "applications/", "icons/"})
    EXPECT_FALSE(Contains(cli.Contents, name)) << name << " belongs to the window's package";

#ifdef MIRVO_WITH_GUI
  ASSERT_TRUE(packages.count("mirvo-install-maker"));
  const TPackage& gui = packages["mirvo-install-maker"];
  EXPECT_TRUE(Contains(gui.Depends, "mirvo (= 0.1.0)")) << gui.Depends;
  EXPECT_TRUE(Contains(gui.Depends, "libqt6widgets6")) << gui.Depends;
  EXPECT_TRUE(Contains(gui.Depends, "libsodium23")) << "the window signs too: " << gui.Depends;
  for (const char* name : {"./usr/bin/mirvo-install-maker", "./usr/share/man/man1/mirvo-install-maker.1.gz",
                           "./usr/share/applications/mirvo-install-maker.desktop",
                           "./usr/share/mime/packages/mirvo-install-maker.xml",
                           "./usr/share/doc/mirvo-install-maker/copyright"})
    EXPECT_TRUE(Contains(gui.Contents, name)) << name;
  for (const char* name : {"./usr/bin/mirvo\n", "stub.exe", "completions/"})
    EXPECT_FALSE(Contains(gui.Contents, name)) << name << " belongs to the command line's package";
#endif

  for (const auto& [name, package] : packages) {
    auto checked = RunProcess(lintian, {"--fail-on", "error,warning", "--pedantic", "--display-info", package.Path},
                              Root);
    EXPECT_EQ(checked.ExitCode, 0) << name << "\n" << checked.Output << checked.Errors;
    EXPECT_FALSE(Contains(checked.Output, "E: ")) << checked.Output;
    EXPECT_FALSE(Contains(checked.Output, "W: ")) << checked.Output;
    EXPECT_FALSE(Contains(checked.Output, "hardening-no-")) << checked.Output;
  }
}

}  // namespace
}  // namespace mirvo
