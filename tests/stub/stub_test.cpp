// The installer stub as a user runs it: installers built from stub.exe and an archive, run as
// processes, with their output, exit status and the files they leave checked. Hostile archives
// come as a table; each must fail clearly and leave nothing outside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "archive/zlbarchive.h"
#include "archivebuilder.h"
#include "hostilecases.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stringlist.h"
#include "platform/symboliclink.h"
#include "stub/stuboptions.h"

#ifndef MIRVO_STUB_PATH
#error "MIRVO_STUB_PATH must name the built stub.exe"
#endif

namespace mirvo {
namespace {

using testing::THostileCase;
using testing::Tree;

using testing::TArchiveBuilder;
using testing::TBuilderEntry;
using testing::TBytes;

const TBytes& StubBytes() {
  static const TBytes bytes = testing::ReadBytes(MIRVO_STUB_PATH);
  return bytes;
}

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }


bool IsExecutable(const std::string& path) {
  unsigned mode = 0;
  return GetFileMode(path, mode) && (mode & 0111) != 0;
}

class StubTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Work = Path("run");
    ASSERT_TRUE(CreateDirectory(Work));
  }
  std::string WriteInstaller(const TBytes& installer) {
    std::string path = Path("setup.exe");
    testing::WriteBytes(path, installer);
    EXPECT_TRUE(MakeExecutable(path));
    return path;
  }
  std::string WriteInstallerFor(const TBytes& archive) { return WriteInstaller(testing::Concatenate(StubBytes(), archive)); }
  TProcessResult Run(const std::string& program, std::vector<std::string> args) {
    return RunProcess(program, args, Work);
  }

  // The standard contents: compressed, raw, empty, stored paths, programs.
  struct TFile {
    std::string Name, Path, Landed;
    TBytes Content;
    bool Program;
  };
  std::vector<TFile> Files() const {
    TBytes elf = testing::RandomBytes(3000, 7);
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
    return {{"readme.txt", "", "readme.txt", testing::TextBytes(20000, 1), false},
            {"data.bin", "", "data.bin", testing::RandomBytes(150000, 2), false},
            {"empty.txt", "", "empty.txt", {}, false},
            {"guide.txt", "\\Docs\\Guide\\", "Docs/Guide/guide.txt", testing::TextBytes(7000, 3), false},
            {"notes.txt", "/data/notes/", "data/notes/notes.txt", Text("notes\n"), false},
            {"install.sh", "", "install.sh", Text("#!/bin/sh\necho installed\n"), true},
            {"program", "bin\\", "bin/program", elf, true}};
  }
  TBytes StandardArchive() const {
    TArchiveBuilder builder;
    for (const auto& f : Files()) builder.Add(f.Name, f.Content, f.Path, f.Content.size() < 100);
    return builder.Build();
  }
  void ExpectExtracted(const std::string& target) {
    for (const auto& f : Files()) {
      std::string path = target + "/" + f.Landed;
      EXPECT_EQ(testing::ReadBytes(path), f.Content) << f.Landed;
      EXPECT_EQ(IsExecutable(path), f.Program) << f.Landed;
      EXPECT_FALSE(IsSymbolicLink(path)) << f.Landed;
    }
    for (const auto& name : Tree(target)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }

  std::string Work;  // the current folder of every run
};

TEST_F(StubTest, ListShowsNamesSizesAndMethods) {
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--list"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Output.find("       20000"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("deflate  readme.txt"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("           6            6  stored   /data/notes/notes.txt"), std::string::npos)
      << result.Output;
  EXPECT_NE(result.Output.find("\\Docs\\Guide\\guide.txt"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("7 file(s)"), std::string::npos) << result.Output;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(StubTest, TestChecksEveryFileWithoutWriting) {
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--test"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Output.find("7 file(s) tested, all OK"), std::string::npos) << result.Output;
  EXPECT_TRUE(result.Errors.empty()) << result.Errors;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(StubTest, ExtractsIntoCurrentFolderByteForByte) {
  auto result = Run(WriteInstallerFor(StandardArchive()), {});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(result.Errors.empty()) << result.Errors;  // no progress line: stderr is no terminal
  EXPECT_NE(result.Output.find("7 of 7 file(s) extracted"), std::string::npos) << result.Output;
  ExpectExtracted(Work);
}

TEST_F(StubTest, KeepsExistingFilesUnlessOverwrite) {
  std::string installer = WriteInstallerFor(StandardArchive());
  ASSERT_EQ(Run(installer, {"--quiet"}).ExitCode, 0);
  testing::WriteText(Work + "/readme.txt", "changed by the user");

  auto again = Run(installer, {"--quiet"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_TRUE(again.Output.empty()) << again.Output;
  EXPECT_NE(again.Errors.find("setup.exe: readme.txt: already exists, kept (use --overwrite to replace it)\n"),
            std::string::npos)
      << again.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/readme.txt"), "changed by the user");

  auto overwrite = Run(installer, {"--overwrite", "--quiet"});
  EXPECT_EQ(overwrite.ExitCode, 0) << overwrite.Errors;
  ExpectExtracted(Work);
}

TEST_F(StubTest, TargetIsCreatedWithItsParents) {
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--target", "new/deeper/target"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  ExpectExtracted(Work + "/new/deeper/target");
}

TEST_F(StubTest, PlantedLinksInTargetAreNotFollowed) {
  std::string outside = Path("outside");
  ASSERT_TRUE(CreateDirectory(outside));
  testing::WriteText(outside + "/victim", "precious");
  ASSERT_TRUE(CreateSymbolicLink(outside + "/victim", Work + "/readme.txt"));
  ASSERT_TRUE(CreateSymbolicLink(outside, Work + "/Docs"));
  std::string installer = WriteInstallerFor(StandardArchive());

  auto kept = Run(installer, {"--quiet"});
  EXPECT_EQ(kept.ExitCode, 1);
  EXPECT_NE(kept.Errors.find("readme.txt: already exists, kept"), std::string::npos) << kept.Errors;
  EXPECT_NE(kept.Errors.find("Docs/Guide/guide.txt: Cannot create folder Docs/"), std::string::npos) << kept.Errors;

  auto replaced = Run(installer, {"--overwrite", "--quiet"});
  EXPECT_EQ(replaced.ExitCode, 1);  // the folder link still stands in the way
  EXPECT_FALSE(IsSymbolicLink(Work + "/readme.txt"));
  EXPECT_EQ(testing::ReadBytes(Work + "/readme.txt"), Files()[0].Content);
  EXPECT_EQ(testing::ReadText(outside + "/victim"), "precious");
  EXPECT_EQ(Tree(outside), std::set<std::string>{"victim"});
}

TEST_F(StubTest, BareStubReportsMissingArchive) {
  auto result = Run(WriteInstaller(StubBytes()), {});
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_NE(result.Errors.find("setup.exe: "), std::string::npos);
  EXPECT_NE(result.Errors.find("no archive found"), std::string::npos) << result.Errors;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(StubTest, CommandLineUsageHelpAndVersion) {
  std::string installer = WriteInstallerFor(StandardArchive());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"stray"}, {"--target"}, {"--list", "--test"}}) {
    auto result = Run(installer, args);
    EXPECT_EQ(result.ExitCode, 2) << args[0];
    EXPECT_NE(result.Errors.find("(try --help)"), std::string::npos) << result.Errors;
  }
  auto help = Run(installer, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  "}) EXPECT_NE(help.Output.find(code), std::string::npos);
  auto version = Run(installer, {"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_NE(version.Output.find("0.1.0"), std::string::npos) << version.Output;
  EXPECT_TRUE(Tree(Work).empty());
}

// getopt_long's conventions: --target=DIR, -CDIR, bundled flags, and the installer's own
// options accepted; --info, like --list, writes nothing.
TEST_F(StubTest, OptionsFollowGetoptLongConventions) {
  std::string installer = WriteInstallerFor(StandardArchive());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--target=a"}, {"-qCb"}, {"-qC", "c"}, {"--noexec", "--keep", "--accept", "-C", "d", "--", "-x", "y"}}) {
    auto result = Run(installer, args);
    EXPECT_EQ(result.ExitCode, 0) << args[0] << ": " << result.Errors;
  }
  for (const char* target : {"a", "b", "c", "d"}) ExpectExtracted(Work + "/" + target);

  std::string quiet = Path("quiet");
  ASSERT_TRUE(CreateDirectory(quiet));
  auto bundled = RunProcess(installer, {"-qC", "."}, quiet);
  EXPECT_EQ(bundled.ExitCode, 0);
  EXPECT_TRUE(bundled.Output.empty()) << bundled.Output;

  std::string info = Path("info");
  ASSERT_TRUE(CreateDirectory(info));
  auto shown = RunProcess(installer, {"--info"}, info);
  EXPECT_EQ(shown.ExitCode, 0) << shown.Errors;
  EXPECT_TRUE(Tree(info).empty());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--target="}, {"--quiet=1"}, {"-qz"}, {"--info", "--list"}, {"stray", "--", "x"}}) {
    auto result = RunProcess(installer, args, info);
    EXPECT_EQ(result.ExitCode, 2) << args[0];
    EXPECT_NE(result.Errors.find("(try --help)"), std::string::npos) << result.Errors;
  }
  EXPECT_TRUE(Tree(info).empty());
}

struct TStubLineCase {
  const char* label;
  std::vector<std::string> args;  // without the program's name
  std::function<bool(const TStubOptions&)> holds;
};

void PrintTo(const TStubLineCase& testCase, std::ostream* out) { *out << testCase.label; }

class StubOptionFields : public ::testing::TestWithParam<TStubLineCase> {};

TEST_P(StubOptionFields, OptionsLandInTheirFields) {
  std::vector<std::string> args = {"setup.exe"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_TRUE(GetParam().holds(ParseStubOptions(args)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StubOptionFields,
    ::testing::Values(
        TStubLineCase{"Defaults", {},
                      [](const TStubOptions& o) {
                        return o.Mode == TStubMode::Extract && o.Target == "." && !o.TargetGiven && !o.NoExec &&
                               !o.Keep && !o.Accept && o.SetupArguments.empty();
                      }},
        TStubLineCase{"InstallerOptions", {"--noexec", "--keep", "--accept", "--target=/opt/x"},
                      [](const TStubOptions& o) {
                        return o.NoExec && o.Keep && o.Accept && o.Target == "/opt/x" && o.TargetGiven;
                      }},
        TStubLineCase{"SetupArgumentsAfterDoubleDash", {"-q", "--", "--target", "x", "--", ""},
                      [](const TStubOptions& o) {
                        return o.Quiet && o.Target == "." &&
                               o.SetupArguments == std::vector<std::string>{"--target", "x", "--", ""};
                      }},
        TStubLineCase{"InfoIsAnAction", {"--info", "--info"},
                      [](const TStubOptions& o) { return o.Mode == TStubMode::Info; }},
        TStubLineCase{"BundledFlags", {"-qlC", "dir"},
                      [](const TStubOptions& o) { return o.Quiet && o.Mode == TStubMode::List && o.Target == "dir"; }}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Archives written by the component itself, as a compilation writes them, unpack to the same bytes.
TEST_F(StubTest, ArchivesFromTheWriterRoundTrip) {
  ASSERT_TRUE(CreateDirectory(Path("src")));
  TStringList list;
  std::vector<std::pair<std::string, TBytes>> files = {{"a.txt", testing::TextBytes(100000, 11)},
                                                       {"b.bin", testing::RandomBytes(70000, 12)},
                                                       {"c.sh", Text("#!/bin/sh\nexit 0\n")},
                                                       {"d.txt", {}}};
  for (const auto& [name, content] : files) {
    testing::WriteBytes(Path("src/" + name), content);
    list.Add(Path("src/" + name));
  }
  std::string archivePath = Path("archive");
  {
    TZLBArchive archive;
    archive.SetCompressionLevel(fcMaximum);
    archive.CreateArchive(archivePath);
    archive.AddFiles(list);
    archive.CloseArchive();
  }
  std::string installer = WriteInstallerFor(testing::ReadBytes(archivePath));
  auto test = Run(installer, {"--test"});
  EXPECT_EQ(test.ExitCode, 0) << test.Errors;
  auto extract = Run(installer, {"--target", "out"});
  EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
  for (const auto& [name, content] : files) EXPECT_EQ(testing::ReadBytes(Work + "/out/" + name), content) << name;
  EXPECT_TRUE(IsExecutable(Work + "/out/c.sh"));
  EXPECT_FALSE(IsExecutable(Work + "/out/a.txt"));
}

// --- Hostile archives -------------------------------------------------------------------------

class HostileInstaller : public StubTest, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(HostileInstaller, FailsClearlyAndWritesNothingOutsideTarget) {
  const THostileCase& c = GetParam();
  TArchiveBuilder builder;
  builder.Add("x.txt", testing::HostileContent());
  c.Edit(builder);
  TBytes installer = testing::Concatenate(StubBytes(), builder.Build());
  if (c.Damage) c.Damage(installer);
  std::string program = WriteInstaller(installer);

  for (const char* mode : {"--test", "--target"}) {
    auto result = mode == std::string("--test") ? Run(program, {"--test", "--quiet"})
                                                : Run(program, {"--target", "target", "--quiet"});
    EXPECT_EQ(result.ExitCode, c.Exit) << mode << "\n" << result.Errors;
    bool named = c.Errors.empty() && result.Errors.empty();
    for (const auto& text : c.Errors) named = named || result.Errors.find(text) != std::string::npos;
    EXPECT_TRUE(named) << mode << ": " << result.Errors;
    // Every complaint is one line, prefixed with the program's name.
    size_t lines = static_cast<size_t>(std::count(result.Errors.begin(), result.Errors.end(), '\n'));
    size_t prefixed = result.Errors.rfind("setup.exe: ", 0) == 0 ? 1 : 0;
    for (size_t at = 0; (at = result.Errors.find("\nsetup.exe: ", at)) != std::string::npos; ++at) ++prefixed;
    EXPECT_EQ(lines, prefixed) << result.Errors;
    EXPECT_TRUE(result.Errors.empty() || result.Errors.back() == '\n') << result.Errors;
  }

  std::set<std::string> outside = Tree(Root);
  for (const char* expected : {"setup.exe", "run/", "tmp/"}) outside.erase(expected);
  std::set<std::string> below;
  for (const auto& name : outside)
    if (name.rfind("run/target/", 0) == 0 && name.back() != '/') below.insert(name.substr(11));
  std::erase_if(outside, [](const std::string& name) { return name.rfind("run/target/", 0) == 0 || name == "run/target/"; });
  EXPECT_TRUE(outside.empty()) << *outside.begin();
  EXPECT_EQ(below, c.Landed);
  if (!c.Landed.empty()) {
    for (const auto& name : c.Landed) EXPECT_EQ(testing::ReadBytes(Work + "/target/" + name), testing::HostileContent());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInstaller, ::testing::ValuesIn(testing::HostileCases()),
                         [](const ::testing::TestParamInfo<THostileCase>& param) { return std::string(param.param.Label); });

}  // namespace
}  // namespace mirvo
