// The installer stub as a user runs it: installers built from stub.exe and an archive, run as
// processes, with their output, exit status and the files they leave checked. Hostile archives
// come as a table; each must fail clearly and leave nothing outside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
           {"--bogus"}, {"--target"}, {"--list", "--test"}}) {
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
           {"--target="}, {"--quiet=1"}, {"-qz"}, {"--info", "--list"}, {"--bogus", "stray"}}) {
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
        TStubLineCase{"FirstOtherArgumentEndsTheOptions", {"-q", "one", "two words", "--target", "x", "--"},
                      [](const TStubOptions& o) {
                        return o.Quiet && o.Target == "." && !o.TargetGiven &&
                               o.SetupArguments == std::vector<std::string>{"one", "two words", "--target", "x", "--"};
                      }},
        TStubLineCase{"InfoIsAnAction", {"--info", "--info"},
                      [](const TStubOptions& o) { return o.Mode == TStubMode::Info; }},
        TStubLineCase{"BundledFlags", {"-qlC", "dir"},
                      [](const TStubOptions& o) { return o.Quiet && o.Mode == TStubMode::List && o.Target == "dir"; }}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The NSIS switches, as the Windows installer reads them: /S anywhere before "--", /D= last and
// taking the rest of the line; elsewhere they are arguments like any other.
// An installer built with signature checks takes the public key with any action; one built without
// says that it cannot check, rather than taking the key for a setup argument or ignoring it.
TEST(StubOptions, VerifyKeyIsTakenWhereTheInstallerChecksSignaturesAndRefusedElsewhere) {
  const std::vector<std::string> args = {"setup.exe", "--verify-key=keys/publisher.pub", "--test"};
  if (ChecksSignatures) {
    const TStubOptions options = ParseStubOptions(args);
    EXPECT_EQ(options.VerifyKey, "keys/publisher.pub");
    EXPECT_EQ(options.Mode, TStubMode::Test);
    EXPECT_TRUE(options.SetupArguments.empty());
    return;
  }
  try {
    ParseStubOptions(args);
    ADD_FAILURE() << "--verify-key was taken by an installer that cannot check signatures";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Usage);
    EXPECT_NE(e.Message().find("option --verify-key is not available"), std::string::npos) << e.Message();
  }
}

TEST(StubOptions, NsisSwitchesWhereTheInstallerTakesThem) {
  auto parse = [](std::vector<std::string> args, bool nsis) {
    args.insert(args.begin(), "setup.exe");
    return ParseStubOptions(args, nsis);
  };
  TStubOptions silent = parse({"/S"}, true);
  EXPECT_TRUE(silent.Silent && silent.Quiet && !silent.TargetGiven && silent.SetupArguments.empty());
  TStubOptions destination = parse({"--noexec", "/S", "/D=C:\\Program", "Files\\My  App"}, true);
  EXPECT_TRUE(destination.Silent && destination.NoExec && destination.TargetGiven);
  EXPECT_EQ(destination.Target, "C:\\Program Files\\My  App");
  TStubOptions alone = parse({"/D=C:\\x"}, true);
  EXPECT_FALSE(alone.Silent);
  EXPECT_EQ(alone.Target, "C:\\x");
  EXPECT_EQ(parse({"--", "/S", "/D=x"}, true).SetupArguments, (std::vector<std::string>{"/S", "/D=x"}));
  EXPECT_FALSE(parse({"--", "/S"}, true).Silent);
  EXPECT_EQ(parse({"/S", "/D=x"}, false).SetupArguments, (std::vector<std::string>{"/S", "/D=x"}));
  EXPECT_THROW(parse({"/D="}, true), Exception);
  // The Windows installer replaces existing files; the Linux one keeps them unless --overwrite.
  EXPECT_TRUE(parse({}, true).Overwrite);
  EXPECT_FALSE(parse({}, false).Overwrite);
  EXPECT_EQ(parse({"/LOG=C:\\logs\\setup.log", "/S"}, true).LogFile, "C:\\logs\\setup.log");
  // An option's value is no switch, even when it begins with "/".
  EXPECT_EQ(parse({"--target", "/opt/x"}, true).Target, "/opt/x");
  EXPECT_EQ(parse({"-qC", "/opt/y"}, true).Target, "/opt/y");
}

// What a Windows installer must never take for an installation: a switch it does not know (a
// lower-case /s, Inno's /silent), a bare word before "--", and a /D= that is not last. Each is a
// usage error (status 2), and the help switches ask for the help.
struct TNsisLineCase {
  const char* Label;
  std::vector<std::string> Args;  // without the program's name
  const char* Refusal;            // part of the message; "" when the line asks for the help
};

void PrintTo(const TNsisLineCase& c, std::ostream* out) { *out << c.Label; }

class NsisCommandLine : public ::testing::TestWithParam<TNsisLineCase> {};

TEST_P(NsisCommandLine, IsRefusedOrAsksForTheHelp) {
  std::vector<std::string> args = {"setup.exe"};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  if (*GetParam().Refusal == '\0') {
    EXPECT_EQ(ParseStubOptions(args, true).Mode, TStubMode::Help);
    return;
  }
  try {
    ParseStubOptions(args, true);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Usage);
    EXPECT_NE(e.Message().find(GetParam().Refusal), std::string::npos) << e.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NsisCommandLine,
    ::testing::Values(TNsisLineCase{"QuestionMark", {"/?"}, ""}, TNsisLineCase{"SlashH", {"/h"}, ""},
                      TNsisLineCase{"SlashHelpAnyCase", {"/HELP"}, ""}, TNsisLineCase{"DashH", {"-h"}, ""},
                      TNsisLineCase{"DoubleDashHelp", {"--help"}, ""},
                      TNsisLineCase{"UnknownSwitch", {"/Q"}, "unknown switch /Q"},
                      TNsisLineCase{"LowerCaseSilent", {"/s"}, "unknown switch /s"},
                      TNsisLineCase{"InnoSilent", {"/silent"}, "unknown switch /silent"},
                      TNsisLineCase{"BareWord", {"-q", "stray"}, "unexpected argument stray"},
                      TNsisLineCase{"SwitchAfterDestination", {"/D=C:\\x", "/S"}, "/D= must be the last argument"},
                      TNsisLineCase{"OptionAfterDestination", {"/D=C:\\x y", "--noexec"},
                                    "/D= must be the last argument"},
                      TNsisLineCase{"EmptyLog", {"/LOG="}, "/LOG= needs a file name"}),
    [](const auto& testInfo) { return std::string(testInfo.param.Label); });

// NSIS takes the destination exactly as typed: the blanks between the pieces come from the command
// line, double ones included; quotes around the whole switch are the C runtime's.
TEST(StubOptions, DestinationKeepsTheCommandLinesBlanks) {
  const std::vector<std::string> pieces = {"setup.exe", "/S", "/D=C:\\Program", "Files\\My", "App"};
  EXPECT_EQ(ParseStubOptions(pieces, true, "\"C:\\dl\\setup.exe\" /S /D=C:\\Program Files\\My  App  ").Target,
            "C:\\Program Files\\My  App");
  EXPECT_EQ(ParseStubOptions({"setup.exe", "/D=C:\\a  b"}, true, "setup.exe \"/D=C:\\a  b\"").Target, "C:\\a  b");
  EXPECT_EQ(CommandLineArgumentOffset("setup.exe a \"b c\" d", 3), 18u);
  EXPECT_EQ(CommandLineArgumentOffset("\"C:\\my dir\\setup.exe\"  /S", 1), 23u);
  EXPECT_EQ(CommandLineArgumentOffset("setup.exe \"a\\\" b\" c", 2), 18u);
  EXPECT_EQ(CommandLineArgumentOffset("setup.exe a", 2), std::string::npos);
}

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

  // A target that is there already: what lands beside a refused entry stays (a folder that the
  // run made would go again with it).
  ASSERT_TRUE(CreateDirectory(Work + "/target"));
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

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;
using testing::Tree;

class StubRun : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Work = Path("run");
    ASSERT_TRUE(CreateDirectory(Work));
  }
  std::string WriteInstallerFor(const TBytes& archive) {
    std::string path = Path("setup.exe");
    testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), archive));
    EXPECT_TRUE(MakeExecutable(path));
    return path;
  }
  std::string Work;
};

// Enough files for the extraction to run on several threads, with names that meet (the same file
// twice, a file where another entry needs a folder) and a damaged entry among them: the outcome
// is that of a one-file-at-a-time run, reported in registry order.
TEST_F(StubRun, ManyFilesComeOutAsOneAtATimeWould) {
  TArchiveBuilder builder;
  std::vector<std::pair<std::string, TBytes>> expected;
  for (int i = 0; i < 400; ++i) {
    std::string folder = "f" + std::to_string(i % 23) + "/";
    std::string name = "n" + std::to_string(i) + ".txt";
    TBytes content = i % 5 == 0 ? testing::RandomBytes(static_cast<size_t>(i) * 37 + 1, i) : testing::TextBytes(static_cast<size_t>(i) * 91, i);
    builder.Add(name, content, folder, i % 5 == 0);
    expected.emplace_back(folder + name, content);
    if (i == 50) builder.Add("dup.txt", "first comer\n");
    if (i == 60) builder.Add("DUP.txt", "same name in another case\n");
    if (i == 70) builder.Add("dup.txt", "second comer\n");
    if (i == 80) builder.Add("clash", "a file first\n");
    if (i == 90) builder.Add("inner.txt", "needs clash as a folder\n", "clash/");
    if (i == 100) builder.Add("bad.txt", testing::TextBytes(3000, 9), "f3/deeper/").FileCRC = 1;
  }
  auto result = RunProcess(WriteInstallerFor(builder.Build()), {"--quiet"}, Work);
  EXPECT_EQ(result.ExitCode, 3) << result.Errors;
  for (const auto& [path, content] : expected) EXPECT_EQ(testing::ReadBytes(Work + "/" + path), content) << path;
  // A later entry of a name replaces what the run wrote under it, as tar does.
  EXPECT_EQ(testing::ReadText(Work + "/dup.txt"), "second comer\n");
  EXPECT_EQ(testing::ReadText(Work + "/clash"), "a file first\n");
  // Case matters on Linux: DUP.txt is a file of its own.
  EXPECT_EQ(testing::ReadText(Work + "/DUP.txt"), "same name in another case\n");
  const std::string lines[] = {"setup.exe: clash/inner.txt: Cannot create folder clash/",
                               "setup.exe: f3/deeper/bad.txt: the content is damaged (CRC-32 mismatch)\n"};
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = result.Errors.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nin\n" << result.Errors;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 2) << result.Errors;
  // The damaged entry's own folder went with it; nothing half-written stayed.
  EXPECT_FALSE(PathExists(Work + "/f3/deeper"));
  for (const auto& name : Tree(Work)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(StubRun, FoldersMadeForAFailedEntryAreRemovedButNotOlderOnes) {
  ASSERT_TRUE(CreateDirectory(Work + "/kept"));
  TArchiveBuilder builder;
  builder.Add("x.txt", testing::TextBytes(2000, 1), "kept/new/deeper/").FileCRC = 7;
  builder.Add("y.txt", testing::TextBytes(2000, 2), "fresh/").UncompressedSize = 1999;
  auto result = RunProcess(WriteInstallerFor(builder.Build()), {"--quiet"}, Work);
  EXPECT_EQ(result.ExitCode, 3) << result.Errors;
  EXPECT_EQ(Tree(Work), std::set<std::string>{"kept/"});
}

class SignalDuringExtraction : public StubRun, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringExtraction, RemovesThePartFileAndExitsWith128PlusTheSignal) {
  // Zeros inflate fast but take a while to write: long enough to be caught in the middle.
  static const TBytes archive = [] {
    TArchiveBuilder builder;
    builder.Add("first.txt", "written before the signal\n");
    TBytes zeros(size_t{128} << 20, 0);
    builder.Add("big.bin", zeros).Body = testing::ZlibCompress(zeros, 1);
    return builder.Build();
  }();
  std::string installer = WriteInstallerFor(archive);
  std::string target = Work + "/target";
  auto partFileWritten = [&] {
    for (const auto& name : Tree(target))
      if (name.find(".part") != std::string::npos) return true;
    return false;
  };
  // In a folder that was there, what was written before the signal stays; a folder that the run
  // made goes with everything in it.
  ASSERT_TRUE(CreateDirectory(target));
  auto result = RunProcessAndSignal(installer, {"--target", "target", "--quiet"}, Work, partFileWritten, GetParam());
  EXPECT_EQ(result.ExitCode, 128 + GetParam()) << result.Errors;
  EXPECT_EQ(Tree(target), std::set<std::string>{"first.txt"});
  RemoveTree(target);
  auto made = RunProcessAndSignal(installer, {"--target", "target", "--quiet"}, Work, partFileWritten, GetParam());
  EXPECT_EQ(made.ExitCode, 128 + GetParam()) << made.Errors;
  EXPECT_FALSE(PathExists(target));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringExtraction, ::testing::Values(2, 15, 1),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == 2 ? std::string("Interrupt") : param.param == 15 ? std::string("Terminate") : std::string("Hangup");
                         });

// Files land one of two ways: small ones are created whole under their own name once their
// content is verified, large ones (over 1 MiB) through a temporary file renamed into place. Each
// way must give the same results, so each test runs for both.
struct TLandingCase {
  const char* Label;
  size_t Size;
  friend void PrintTo(const TLandingCase& c, std::ostream* out) { *out << c.Label; }
};

class FileLanding : public StubRun, public ::testing::WithParamInterface<TLandingCase> {
 protected:
  TBytes Content(uint32_t seed) const { return testing::TextBytes(GetParam().Size, seed); }
  TBytes Program() const {
    TBytes program = Content(9);
    program[0] = '#', program[1] = '!';
    return program;
  }
  // Runs the installer through sh, with the shell's commands before it (umask, ulimit).
  TProcessResult RunAfter(const std::string& commands, const std::string& installer, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", commands + " && exec \"$0\" \"$@\"", installer};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/bin/sh", all, Work);
  }
};

TEST_P(FileLanding, ModeIsTheFinalOneLessTheUmask) {
  TArchiveBuilder builder;
  builder.Add("text.txt", Content(1));
  builder.Add("setup.sh", Program(), "bin/");
  std::string installer = WriteInstallerFor(builder.Build());
  for (unsigned umask : {022u, 077u, 002u}) {
    char command[32];
    std::snprintf(command, sizeof command, "umask %03o", umask);
    RemoveTree(Work + "/out");
    auto result = RunAfter(command, installer, {"--quiet", "--target", "out"});
    ASSERT_EQ(result.ExitCode, 0) << command << "\n" << result.Errors;
    unsigned text = 0, program = 0;
    ASSERT_TRUE(GetFileMode(Work + "/out/text.txt", text));
    ASSERT_TRUE(GetFileMode(Work + "/out/bin/setup.sh", program));
    EXPECT_EQ(text & 07777, 0666 & ~umask) << command;
    EXPECT_EQ(program & 07777, 0755 & ~umask) << command;
    EXPECT_EQ(testing::ReadBytes(Work + "/out/bin/setup.sh"), Program());
  }
}

// Whatever stands under an entry's name (a file, a folder, a link, a dangling link) is kept as it
// is; --overwrite replaces the name itself, never what a link points to, and never a folder.
TEST_P(FileLanding, NamesThatExistAreKeptUntouchedUnlessOverwrite) {
  std::string outside = Path("outside");
  ASSERT_TRUE(CreateDirectory(outside));
  testing::WriteText(outside + "/victim", "precious");
  testing::WriteText(Work + "/file", "the user's");
  ASSERT_TRUE(CreateDirectory(Work + "/folder"));
  testing::WriteText(Work + "/folder/inside", "inside");
  ASSERT_TRUE(CreateSymbolicLink(outside + "/victim", Work + "/link"));
  ASSERT_TRUE(CreateSymbolicLink(outside + "/absent", Work + "/dangling"));
  TArchiveBuilder builder;
  for (const char* name : {"file", "folder", "link", "dangling"}) builder.Add(name, Content(2));
  std::string installer = WriteInstallerFor(builder.Build());

  auto kept = RunProcess(installer, {"--quiet"}, Work);
  EXPECT_EQ(kept.ExitCode, 1) << kept.Errors;
  for (const char* name : {"file", "folder", "link", "dangling"})
    EXPECT_NE(kept.Errors.find(std::string("setup.exe: ") + name + ": already exists, kept"), std::string::npos)
        << name << "\n" << kept.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/file"), "the user's");
  EXPECT_EQ(testing::ReadText(Work + "/folder/inside"), "inside");
  EXPECT_TRUE(IsSymbolicLink(Work + "/link"));
  EXPECT_TRUE(IsSymbolicLink(Work + "/dangling"));
  EXPECT_EQ(Tree(outside), std::set<std::string>{"victim"});

  auto replaced = RunProcess(installer, {"--quiet", "--overwrite"}, Work);
  EXPECT_EQ(replaced.ExitCode, 1) << replaced.Errors;  // the folder stays in the way
  EXPECT_NE(replaced.Errors.find("setup.exe: folder: Cannot create file folder"), std::string::npos) << replaced.Errors;
  for (const char* name : {"file", "link", "dangling"}) {
    EXPECT_FALSE(IsSymbolicLink(Work + "/" + name)) << name;
    EXPECT_EQ(testing::ReadBytes(Work + "/" + name), Content(2)) << name;
  }
  EXPECT_EQ(testing::ReadText(Work + "/folder/inside"), "inside");
  EXPECT_EQ(testing::ReadText(outside + "/victim"), "precious");
  EXPECT_EQ(Tree(outside), std::set<std::string>{"victim"});
  for (const auto& name : Tree(Work)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A disk that takes no more (a file size limit here) and a content that fails its check both
// leave nothing under the entry's name, nor the folder made for it; the others still land.
TEST_P(FileLanding, FailedEntriesLeaveNothingUnderTheirName) {
  TArchiveBuilder builder;
  builder.Add("first.txt", "before\n");
  builder.Add("big.txt", Content(3), "new/");
  builder.Add("bad.txt", Content(4), "other/").FileCRC = 1;
  builder.Add("last.txt", "after\n");
  std::string installer = WriteInstallerFor(builder.Build());
  // ulimit -f counts blocks of 512 or 1024 bytes: at most 2 KiB, less than either size.
  auto result = RunAfter("trap '' XFSZ && ulimit -f 2", installer, {"--quiet"});
  EXPECT_EQ(result.ExitCode, 3) << result.Errors;
  EXPECT_NE(result.Errors.find("setup.exe: new/big.txt: Stream write error (File too large)\n"), std::string::npos)
      << result.Errors;
  EXPECT_NE(result.Errors.find("setup.exe: other/bad.txt: the content is damaged (CRC-32 mismatch)\n"), std::string::npos)
      << result.Errors;
  EXPECT_EQ(Tree(Work), (std::set<std::string>{"first.txt", "last.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, FileLanding,
                         ::testing::Values(TLandingCase{"CreatedWhole", 3000}, TLandingCase{"ThroughATemporaryFile", (1 << 20) + 4096}),
                         [](const ::testing::TestParamInfo<TLandingCase>& param) { return std::string(param.param.Label); });

TEST_F(StubRun, FindsItsOwnFileWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime in the stub needs /proc itself";
#endif
  if (!FileExists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
  TArchiveBuilder builder;
  builder.Add("x.txt", "found\n");
  std::string installer = WriteInstallerFor(builder.Build());
  // A mount namespace of its own where /proc is an empty folder.
  auto probe = RunProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}, Work);
  if (probe.ExitCode != 0) GTEST_SKIP() << "no mount namespace here: " << probe.Errors;
  auto result = RunProcess("/usr/bin/unshare",
                           {"-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" --quiet", installer},
                           Work);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/x.txt"), "found\n");
}

// Every installer starts with the stub: it must run on any x86-64 Linux without a library of the
// machine (no program interpreter, so no dynamic linking). On musl, a release stub with every
// check it makes (CRC-32, SHA-256, the publisher's signature) stays within 344 KiB (a third of
// the glibc stub; the goal is 256 KiB) and carries nothing of glibc, whose license would bind
// every publisher of an installer. A stub built on
// glibc (MIRVO_STUB_LIBC=glibc) stays within 1,052 KiB: 1 MiB for extraction (the static C
// library alone takes about 850 KB), 24 KiB for the checks, and a page for the command-line rules
// and folder checks that it shares with the Windows installer.
TEST(StubProgram, IsStaticWithoutGlibcAndSmall) {
  const TBytes& stub = StubBytes();
  ASSERT_GE(stub.size(), 64u);
  ASSERT_TRUE(std::equal(stub.begin(), stub.begin() + 4, "\x7f" "ELF"));
  ASSERT_EQ(stub[4], 2) << "not a 64-bit ELF file";
  auto field = [&](size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | stub.at(at + i);
    return value;
  };
  const uint64_t headers = field(0x20, 8), headerSize = field(0x36, 2), headerCount = field(0x38, 2);
  ASSERT_LE(headers + headerSize * headerCount, stub.size());
  constexpr uint64_t ProgramInterpreter = 3, Dynamic = 2;
  bool interpreter = false, dynamic = false;
  for (uint64_t i = 0; i < headerCount; ++i) {
    const uint64_t type = field(headers + i * headerSize, 4);
    interpreter |= type == ProgramInterpreter;
    dynamic |= type == Dynamic;
  }
  if (MIRVO_STUB_STATIC) {
    EXPECT_FALSE(interpreter) << "the stub names a program interpreter: it is not static";
    EXPECT_FALSE(dynamic) << "the stub has a dynamic section: it is not static";
  }
#ifdef MIRVO_STUB_MUSL
  // glibc's static start-up and allocator leave their own messages in every program they are in.
  const std::string text(stub.begin(), stub.end());
  for (const char* mark : {"glibc", "GLIBC_", "GNU C Library"})
    EXPECT_EQ(text.find(mark), std::string::npos) << "the stub holds \"" << mark << "\": glibc is inside";
  if (MIRVO_STUB_STRIPPED) {
    EXPECT_LE(stub.size(), 344u * 1024u);
  }
#else
  if (MIRVO_STUB_STRIPPED) {
    EXPECT_LE(stub.size(), 1052u * 1024u);
  }
#endif
}

// --licenses prints the notices of everything inside the program and exits 0, with or without
// an archive behind it and before anything is read: an installer can be passed on as it is.
TEST_F(StubTest, LicensesNameEveryPartAndExitZero) {
  const std::string bare = Path("stub.exe");
  testing::WriteBytes(bare, StubBytes());
  ASSERT_TRUE(MakeExecutable(bare));
  const std::string installer = WriteInstallerFor(StandardArchive());
  std::vector<std::string> parts = {"Mirvo Install Maker", "libdeflate", "zlib", "GCC Runtime Library Exception",
                                    "MIT License", "zlib License", "Permission is hereby granted"};
#ifdef MIRVO_STUB_MUSL
  parts.push_back("musl");
#endif
  for (const std::string& program : {bare, installer}) {
    auto result = Run(program, {"--licenses"});
    EXPECT_EQ(result.ExitCode, 0) << program << ": " << result.Errors;
    EXPECT_EQ(result.Errors, "") << program;
    for (const auto& part : parts) EXPECT_NE(result.Output.find(part), std::string::npos) << program << " names no " << part;
  }
  EXPECT_TRUE(Tree(Work).empty()) << "--licenses wrote files";
  auto help = Run(installer, {"--help"});
  EXPECT_NE(help.Output.find("--licenses"), std::string::npos);
  auto combined = Run(installer, {"--licenses", "--list"});
  EXPECT_EQ(combined.ExitCode, ExitUsage) << combined.Output;
}

// Run as an ordinary user (nobody), since root passes every permission check.
class StubAsNobody : public StubRun {
 protected:
  void SetUp() override {
    StubRun::SetUp();
    if (!FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
    ASSERT_TRUE(SetFileMode(Root, 0755));
    ASSERT_TRUE(SetFileMode(Work, 0777));
  }
  TProcessResult RunAsNobody(const std::string& installer, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", installer};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/usr/bin/setpriv", all, Work);
  }
};

TEST_F(StubAsNobody, WritesIntoAFolderItMayWriteButNotList) {
  ASSERT_TRUE(CreateDirectory(Work + "/dropbox"));
  ASSERT_TRUE(SetFileMode(Work + "/dropbox", 0733));
  TArchiveBuilder builder;
  builder.Add("x.txt", "dropped\n");
  builder.Add("y.txt", "in a folder\n", "sub/");
  auto result = RunAsNobody(WriteInstallerFor(builder.Build()), {"--target", "dropbox", "--quiet"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/dropbox/x.txt"), "dropped\n");
  EXPECT_EQ(testing::ReadText(Work + "/dropbox/sub/y.txt"), "in a folder\n");
}

TEST_F(StubAsNobody, GivesTheSystemsReasonWhenTheTargetCannotBeMade) {
  ASSERT_TRUE(CreateDirectory(Work + "/locked"));
  ASSERT_TRUE(SetFileMode(Work + "/locked", 0755));  // root's, not nobody's to write in
  TArchiveBuilder builder;
  builder.Add("x.txt", "x\n");
  auto result = RunAsNobody(WriteInstallerFor(builder.Build()), {"--target", "locked/new/target", "--quiet"});
  EXPECT_NE(result.ExitCode, 0);
  EXPECT_NE(result.Errors.find("Cannot create folder locked/new/target (Permission denied)"), std::string::npos)
      << result.Errors;
}

}  // namespace
}  // namespace mirvo
