// The Windows installer stub, stub-win64.exe, run under Wine as a user runs it: installers made of
// its bytes and an archive (from the test builder, from TZLBArchive, from `mirvo build --windows`)
// list, test and extract, and the files that land compare equal to their sources; hostile
// archives get the Linux stub's refusals; names that Windows cannot hold are refused.
//
// Wine shows the root folder as drive Z:, so installers are started by their Z:\ path and the
// results are read back through Linux paths. The tests are skipped when Wine or stub-win64.exe is
// missing, unless MIRVO_REQUIRE_WINDOWS_STUB=1 (as in CI) turns that into a failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "archive/archivereader.h"
#include "archive/chaininfo.h"
#include "archive/treeinfo.h"
#include "archive/zlbarchive.h"
#include "archivebuilder.h"
#include "common/crcforgery.h"
#include "hostilecases.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stringlist.h"
#include "platform/symboliclink.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH) || !defined(MIRVO_PROGRAM) || !defined(MIRVO_LIMITED_PROGRAM) || \
    !defined(MIRVO_WINE_PREFIX) || !defined(MIRVO_SOURCE_DIR)
#error "MIRVO_WINDOWS_STUB_PATH, MIRVO_PROGRAM, MIRVO_LIMITED_PROGRAM, MIRVO_WINE_PREFIX and MIRVO_SOURCE_DIR must be defined"
#endif

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;
using testing::THostileCase;
using testing::Tree;

const TBytes& StubBytes() {
  static const TBytes bytes = testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH);
  return bytes;
}

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

class WindowsStub : public testing::WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    SetUpConsole(MIRVO_WINDOWS_STUB_PATH, MIRVO_WINE_PREFIX);
  }

  std::string WriteInstaller(const TBytes& installer) {
    std::string path = Path("setup.exe");
    testing::WriteBytes(path, installer);
    return path;
  }
  std::string WriteInstallerFor(const TBytes& archive) { return WriteInstaller(testing::Concatenate(StubBytes(), archive)); }
  // A throwaway self-signed certificate and its key, key.pem and cert.pem, for signing installers.
  void MakeCertificate(const std::string& openssl) {
    auto certificate = RunProcess(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                            "/CN=Mirvo Install Maker test", "-keyout", Path("key.pem"), "-out",
                                            Path("cert.pem")});
    ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  }
  // Runs a Windows program under Wine in the work folder; output with LF line ends.
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunWine(program, args, Work);
  }

  // Compressed, raw and empty files; rooted, drive and UTF-8 paths.
  struct TFile {
    std::string Name, Path, Landed;
    TBytes Content;
  };
  static std::vector<TFile> Files() {
    return {{"readme.txt", "", "readme.txt", testing::TextBytes(20000, 1)},
            {"data.bin", "", "data.bin", testing::RandomBytes(150000, 2)},
            {"empty.txt", "", "empty.txt", {}},
            {"guide.txt", "\\Docs\\Guide\\", "Docs/Guide/guide.txt", testing::TextBytes(7000, 3)},
            {"notes.txt", "/data/notes/", "data/notes/notes.txt", Text("notes\n")},
            {"setup.cmd", "C:\\Tools\\", "Tools/setup.cmd", Text("@echo off\r\n")},
            {"r\xC3\xA9sum\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC\\", "\xE6\x97\xA5\xE6\x9C\xAC/r\xC3\xA9sum\xC3\xA9.txt",
             testing::TextBytes(3000, 4)}};
  }
  static TBytes StandardArchive() {
    TArchiveBuilder builder;
    for (const auto& f : Files()) builder.Add(f.Name, f.Content, f.Path, f.Content.size() < 100);
    return builder.Build();
  }
  static void ExpectExtracted(const std::string& target) {
    for (const auto& f : Files()) EXPECT_EQ(testing::ReadBytes(target + "/" + f.Landed), f.Content) << f.Landed;
    for (const auto& name : Tree(target)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }

};

TEST_F(WindowsStub, ListsTestsAndExtractsByteForByte) {
  std::string installer = WriteInstallerFor(StandardArchive());
  auto list = Run(installer, {"--list"});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("       20000"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("deflate  readme.txt\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("           6            6  stored   /data/notes/notes.txt\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("\xE6\x97\xA5\xE6\x9C\xAC\\r\xC3\xA9sum\xC3\xA9.txt"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("7 file(s)"), std::string::npos) << list.Output;

  auto test = Run(installer, {"--test"});
  EXPECT_EQ(test.ExitCode, 0) << test.Errors;
  EXPECT_NE(test.Output.find("7 file(s) tested, all OK\n"), std::string::npos) << test.Output;
  EXPECT_TRUE(test.Errors.empty()) << test.Errors;
  EXPECT_TRUE(Tree(Work).empty());

  auto extract = Run(installer, {});
  EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
  EXPECT_TRUE(extract.Errors.empty()) << extract.Errors;  // no progress line: stderr is no console
  EXPECT_NE(extract.Output.find("7 of 7 file(s) extracted to .\n"), std::string::npos) << extract.Output;
  ExpectExtracted(Work);
}

TEST_F(WindowsStub, CreatesATargetOfAnyNameWithItsParents) {
  std::string target = "neu/Zielordner \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC";
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--target", target, "--quiet"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(result.Output.empty()) << result.Output;
  ExpectExtracted(Work + "/" + target);
}

// As NSIS and Inno Setup installers do, the Windows installer replaces what a run before it (or
// the user) left under a file's name; --overwrite changes nothing.
TEST_F(WindowsStub, ReplacesExistingFilesAsWindowsInstallersDo) {
  std::string installer = WriteInstallerFor(StandardArchive());
  ASSERT_EQ(Run(installer, {"--quiet"}).ExitCode, 0);
  testing::WriteText(Work + "/readme.txt", "changed by the user");

  auto again = Run(installer, {"--quiet"});
  EXPECT_EQ(again.ExitCode, 0) << again.Errors;
  EXPECT_EQ(again.Errors, "");
  ExpectExtracted(Work);
  testing::WriteText(Work + "/readme.txt", "changed again");
  auto overwrite = Run(installer, {"--overwrite", "--quiet"});
  EXPECT_EQ(overwrite.ExitCode, 0) << overwrite.Errors;
  ExpectExtracted(Work);
  for (const auto& name : Tree(Work)) EXPECT_EQ(name.find(".mirvo-"), std::string::npos) << name;
}

// Wine shows a Linux symbolic link as what it points to (no reparse point), so only the rename's
// part can be checked here: a link under a file's name is replaced as a name, never written through.
TEST_F(WindowsStub, ReplacesALinkUnderAFilesNameWithoutWritingThroughIt) {
  std::string outside = Path("outside");
  ASSERT_TRUE(CreateDirectory(outside));
  testing::WriteText(outside + "/victim", "precious");
  ASSERT_TRUE(CreateSymbolicLink(outside + "/victim", Work + "/readme.txt"));
  std::string installer = WriteInstallerFor(StandardArchive());

  auto replaced = Run(installer, {"--quiet"});
  EXPECT_EQ(replaced.ExitCode, 0) << replaced.Errors;
  EXPECT_FALSE(IsSymbolicLink(Work + "/readme.txt"));
  EXPECT_EQ(testing::ReadBytes(Work + "/readme.txt"), Files()[0].Content);
  EXPECT_EQ(testing::ReadText(outside + "/victim"), "precious");
}

// Wine does not report a Linux symbolic link as a reparse point; the stub still finds out, on
// Windows' own terms (the folder's final path is not the name it was opened by), and refuses it.
TEST_F(WindowsStub, RefusesALinkPlantedAtAFolderName) {
  std::string outside = Path("outside");
  ASSERT_TRUE(CreateDirectory(outside));
  ASSERT_TRUE(CreateSymbolicLink(outside, Work + "/Docs"));
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--quiet"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Errors.find("setup.exe: Docs/Guide/guide.txt: Cannot create folder Docs/ ("), std::string::npos)
      << result.Errors;
  EXPECT_TRUE(Tree(outside).empty());
  EXPECT_EQ(testing::ReadBytes(Work + "/data.bin"), Files()[1].Content);
}

// Signing appends a certificate table behind the archive (aligned with zero bytes) and names it
// in the PE header: the signed installer still lists, tests and extracts, and mirvo verifies it.
TEST_F(WindowsStub, SignedInstallerKeepsWorking) {
  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (openssl.empty() || signer.empty()) return testing::SkipOrFail("openssl or osslsigncode missing (tools/setup.sh)");
  ASSERT_NO_FATAL_FAILURE(MakeCertificate(openssl));
  for (size_t extra : {0u, 3u}) {
    SCOPED_TRACE(extra);
    // Archives of two lengths, so that the table's alignment takes a different number of zeros.
    TArchiveBuilder builder;
    for (const auto& f : Files()) builder.Add(f.Name, f.Content, f.Path, f.Content.size() < 100);
    builder.Add("pad.txt", TBytes(extra, 'p'), "", true);
    std::string unsigned_ = WriteInstallerFor(builder.Build());
    std::string signedInstaller = Path("signed" + std::to_string(extra) + ".exe");
    auto sign = RunProcess(signer, {"sign", "-certs", Path("cert.pem"), "-key", Path("key.pem"), "-n", "Mirvo test",
                                    "-in", unsigned_, "-out", signedInstaller});
    ASSERT_EQ(sign.ExitCode, 0) << sign.Output << sign.Errors;
    ASSERT_GT(testing::ReadBytes(signedInstaller).size(), testing::ReadBytes(unsigned_).size());

    auto verify = RunProcess(MIRVO_PROGRAM, {"verify", "-q", signedInstaller}, Root);
    EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
    auto list = Run(signedInstaller, {"--list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Errors;
    EXPECT_NE(list.Output.find("8 file(s)"), std::string::npos) << list.Output;
    auto test = Run(signedInstaller, {"--test"});
    EXPECT_EQ(test.ExitCode, 0) << test.Errors;
    std::string target = "out" + std::to_string(extra);
    auto extract = Run(signedInstaller, {"--target", target, "--quiet"});
    EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
    ExpectExtracted(Work + "/" + target);
  }
}

// The README's block on signing, run as it stands in a folder holding myapp/: osslsigncode signs
// and verifies, mirvo verifies, and the signed installer extracts under Wine.
TEST_F(WindowsStub, SigningCommandsOfTheReadmeWork) {
  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (openssl.empty() || signer.empty()) return testing::SkipOrFail("openssl or osslsigncode missing (tools/setup.sh)");
  const std::string readme = testing::ReadText(MIRVO_SOURCE_DIR "/README.md");
  const size_t section = readme.find("\n## Signing a Windows installer\n");
  ASSERT_NE(section, std::string::npos) << "README.md has no section on signing";
  const size_t begin = readme.find("```sh\n", section), end = readme.find("\n```", begin + 1);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string block = readme.substr(begin + 6, end - begin - 6);
  ASSERT_TRUE(CreateDirectory(Work + "/myapp") && CreateDirectory(Work + "/myapp/bin"));
  testing::WriteText(Work + "/myapp/bin/hello", "#!/bin/sh\necho hello from myapp\n");

  const std::string bin = std::string(MIRVO_PROGRAM).substr(0, std::string(MIRVO_PROGRAM).rfind('/'));
  auto commands = RunProcess("/bin/bash", {"-euo", "pipefail", "-c", "PATH='" + bin + "':$PATH\n" + block}, Work);
  ASSERT_EQ(commands.ExitCode, 0) << block << "\n" << commands.Output << commands.Errors;
  EXPECT_NE(commands.Output.find("Signature verification: ok"), std::string::npos) << commands.Output;
  EXPECT_NE(commands.Output.find("myapp-setup.exe: OK"), std::string::npos) << commands.Output;

  auto extract = Run(Work + "/myapp-setup.exe", {"--target", "out", "--quiet"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/out/myapp/bin/hello"), "#!/bin/sh\necho hello from myapp\n");
}

// A payload of several archives behind the Windows stub, signed: a file whose parts lie in the
// first two archives comes out whole, is listed once and tested; mirvo verifies the installer.
TEST_F(WindowsStub, SignedPayloadOfSeveralArchivesKeepsWorking) {
  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (openssl.empty() || signer.empty()) return testing::SkipOrFail("openssl or osslsigncode missing (tools/setup.sh)");
  ASSERT_NO_FATAL_FAILURE(MakeCertificate(openssl));
  const TBytes one = testing::TextBytes(5000, 4), two = testing::RandomBytes(3000, 5);
  TArchiveBuilder first, second, last;
  first.Add("readme.txt", Text("read me\n"));
  first.Add("big.bin", one);
  second.Add("big.bin.part002", two, "", true);
  const TBytes firstBytes = first.Build(), secondBytes = second.Build();
  TTreeEncoder encoder;
  encoder.AddFile(0, 0644, {0, 0});
  encoder.AddSplitFile(1, 0644, {0, 0}, 2, testing::ZlibCrc(testing::Concatenate(one, two)));
  last.Add(TreeEntryName, encoder.Finish());
  const auto f = static_cast<int64_t>(firstBytes.size()), s = static_cast<int64_t>(secondBytes.size());
  last.Add(ChainEntryName, EncodeChain({{f + s, f}, {s, s}}));
  const std::string unsigned_ =
      WriteInstallerFor(testing::Concatenate(testing::Concatenate(firstBytes, secondBytes), last.Build()));
  const std::string signedInstaller = Path("signed.exe");
  auto sign = RunProcess(signer, {"sign", "-certs", Path("cert.pem"), "-key", Path("key.pem"), "-n", "Mirvo test", "-in",
                                  unsigned_, "-out", signedInstaller});
  ASSERT_EQ(sign.ExitCode, 0) << sign.Output << sign.Errors;

  auto verify = RunProcess(MIRVO_PROGRAM, {"verify", signedInstaller}, Root);
  EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
  EXPECT_NE(verify.Output.find("OK, 2 files verified"), std::string::npos) << verify.Output;
  auto list = Run(signedInstaller, {"--list"});
  EXPECT_EQ(list.ExitCode, 0) << list.Errors;
  EXPECT_NE(list.Output.find("2 file(s)"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("        8000 "), std::string::npos) << list.Output;
  auto test = Run(signedInstaller, {"--test"});
  EXPECT_EQ(test.ExitCode, 0) << test.Errors;
  auto extract = Run(signedInstaller, {"--target", "out", "--quiet"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
  EXPECT_EQ(Tree(Work + "/out"), (std::set<std::string>{"big.bin", "readme.txt"}));
  EXPECT_EQ(testing::ReadBytes(Work + "/out/big.bin"), testing::Concatenate(one, two));
}

// A payload of several archives as `mirvo build --windows` writes it (its limit lowered to 4 MiB
// through mirvo-limited), and the same installer signed: the Windows stub lists a file past the
// limit once at its true size, tests it, and extracts every file whole; mirvo verifies it.
TEST_F(WindowsStub, AWrittenPayloadOfSeveralArchivesKeepsWorkingSigned) {
  const std::vector<std::pair<std::string, TBytes>> files = {{"big.bin", testing::RandomBytes(5 << 20, 7)},
                                                             {"docs/text.txt", testing::TextBytes(3 << 20, 8)},
                                                             {"noise.bin", testing::RandomBytes(3 << 20, 9)},
                                                             {"small.txt", Text("small\n")}};
  ASSERT_TRUE(CreateDirectory(Path("src")));
  ASSERT_TRUE(CreateDirectory(Path("src/docs")));
  for (const auto& [name, content] : files) testing::WriteBytes(Path("src/" + name), content);
  const std::string installer = Path("chained.exe");
  setenv("MIRVO_TEST_FORMAT_LIMIT", std::to_string(4 << 20).c_str(), 1);
  setenv("MIRVO_TEST_SPLIT_SIZE", std::to_string(2 << 20).c_str(), 1);
  auto built = RunProcess(MIRVO_LIMITED_PROGRAM,
                          {"build", "-q", "--no-project", "--windows", "-r", "-l", "fastest", "-o", installer, "."},
                          Path("src"));
  unsetenv("MIRVO_TEST_FORMAT_LIMIT");
  unsetenv("MIRVO_TEST_SPLIT_SIZE");
  ASSERT_EQ(built.ExitCode, 0) << built.Errors;
  TArchiveReader reader;
  reader.Open(installer);
  EXPECT_GE(reader.ArchiveCount(), 3u);
  reader.Close();

  std::vector<std::string> installers = {installer};
  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (!openssl.empty() && !signer.empty()) {
    ASSERT_NO_FATAL_FAILURE(MakeCertificate(openssl));
    installers.push_back(Path("chained-signed.exe"));
    auto sign = RunProcess(signer, {"sign", "-certs", Path("cert.pem"), "-key", Path("key.pem"), "-n", "Mirvo test",
                                    "-in", installer, "-out", installers.back()});
    ASSERT_EQ(sign.ExitCode, 0) << sign.Output << sign.Errors;
  }
  for (size_t k = 0; k < installers.size(); ++k) {
    SCOPED_TRACE(installers[k]);
    auto verify = RunProcess(MIRVO_PROGRAM, {"verify", installers[k]}, Root);
    EXPECT_EQ(verify.ExitCode, 0) << verify.Errors;
    EXPECT_NE(verify.Output.find("OK, 4 files verified"), std::string::npos) << verify.Output;
    auto list = Run(installers[k], {"--list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Errors;
    EXPECT_NE(list.Output.find("     5242880 "), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("4 file(s)"), std::string::npos) << list.Output;
    auto test = Run(installers[k], {"--test"});
    EXPECT_EQ(test.ExitCode, 0) << test.Errors;
    const std::string target = "out" + std::to_string(k);
    auto extract = Run(installers[k], {"--target", target, "--quiet"});
    ASSERT_EQ(extract.ExitCode, 0) << extract.Errors;
    for (const auto& [name, content] : files)
      EXPECT_TRUE(testing::ReadBytes(Work + "/" + target + "/" + name) == content) << name;
    EXPECT_EQ(Tree(Work + "/" + target),
              (std::set<std::string>{"big.bin", "docs/", "docs/text.txt", "noise.bin", "small.txt"}));
  }
}

TEST_F(WindowsStub, RefusesAFileWhereAFolderIsExpected) {
  testing::WriteText(Work + "/Docs", "a file, not a folder");
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--quiet"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Errors.find("setup.exe: Docs/Guide/guide.txt: Cannot create folder Docs/ ("), std::string::npos)
      << result.Errors;
  EXPECT_EQ(testing::ReadText(Work + "/Docs"), "a file, not a folder");
  EXPECT_EQ(testing::ReadBytes(Work + "/data.bin"), Files()[1].Content);
}

// The stub's own file, read as Windows loads it: the DLLs it imports are the system's, it is a
// GUI program (no console window on a double click), it carries its manifest and version, and it
// stays small, since every installer carries it.
uint32_t Little(const TBytes& bytes, size_t at, size_t width) {
  if (at + width > bytes.size()) throw std::out_of_range("outside the file");
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::vector<std::string> ImportedDlls(const TBytes& image) {
  size_t header = Little(image, 0x3C, 4);
  size_t optional = header + 24;
  size_t sections = optional + Little(image, header + 20, 2);
  size_t sectionCount = Little(image, header + 6, 2);
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (size_t i = 0; i < sectionCount; ++i) {
      size_t section = sections + 40 * i;
      uint32_t address = Little(image, section + 12, 4), size = Little(image, section + 16, 4);
      if (rva >= address && rva < address + size) return rva - address + Little(image, section + 20, 4);
    }
    throw std::out_of_range("address outside every section");
  };
  std::vector<std::string> names;
  for (size_t descriptor = offsetOf(Little(image, optional + 120, 4));; descriptor += 20) {
    uint32_t name = Little(image, descriptor + 12, 4);
    if (name == 0) break;
    std::string text;
    for (size_t at = offsetOf(name); image.at(at) != 0; ++at) text += static_cast<char>(std::tolower(image[at]));
    names.push_back(text);
  }
  return names;
}

// The raw bytes of each section of a PE image but its resources (.rsrc), by name: what a build
// that gives the installer its publisher's resources keeps of the stub.
std::map<std::string, TBytes> SectionsBesideResources(const TBytes& image) {
  size_t header = Little(image, 0x3C, 4);
  size_t sections = header + 24 + Little(image, header + 20, 2);
  std::map<std::string, TBytes> found;
  for (size_t i = 0, count = Little(image, header + 6, 2); i < count; ++i) {
    size_t section = sections + 40 * i;
    std::string name(image.begin() + static_cast<std::ptrdiff_t>(section), image.begin() + static_cast<std::ptrdiff_t>(section + 8));
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    if (name == ".rsrc") continue;
    size_t at = Little(image, section + 20, 4), size = Little(image, section + 16, 4);
    if (at + size > image.size()) throw std::out_of_range("section outside the file");
    found[name] = TBytes(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return found;
}

bool Holds(const TBytes& bytes, const std::string& text, bool utf16) {
  TBytes pattern;
  for (char c : text) {
    pattern.push_back(static_cast<uint8_t>(c));
    if (utf16) pattern.push_back(0);
  }
  return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

// 512 KiB for extraction and the window, 8 KiB for the SHA-256 of every file, 32 KiB for what
// Windows users expect of an installer (the undo journal, the per-user home, the log, the
// replace, room and stop questions of the window), and 8 KiB for the held target folder, the
// signature's PE layout and the notices of --licenses.
TEST(WindowsStubImage, ImportsOnlySystemDllsAndStaysSmall) {
  if (!FileExists(MIRVO_WINDOWS_STUB_PATH)) GTEST_SKIP() << "no " MIRVO_WINDOWS_STUB_PATH;
  const TBytes& image = StubBytes();
  EXPECT_LE(image.size(), 560u * 1024);
  ASSERT_EQ(Little(image, Little(image, 0x3C, 4), 4), 0x4550u);  // "PE\0\0"
  EXPECT_EQ(Little(image, Little(image, 0x3C, 4) + 24 + 68, 2), 2u);  // the GUI subsystem
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "comctl32.dll", "shell32.dll", "ole32.dll",
                                        "msvcrt.dll", "advapi32.dll", "gdi32.dll"};
  std::vector<std::string> imported = ImportedDlls(image);
  EXPECT_FALSE(imported.empty());
  for (const auto& name : imported) EXPECT_TRUE(system.count(name)) << name;
  EXPECT_TRUE(Holds(image, "Microsoft.Windows.Common-Controls", false));
  EXPECT_TRUE(Holds(image, "PerMonitorV2", false));
  EXPECT_TRUE(Holds(image, "asInvoker", false));
  EXPECT_TRUE(Holds(image, "FileDescription", true));
  EXPECT_TRUE(Holds(image, "Mirvo Install Maker installer", true));
}

TEST_F(WindowsStub, BareStubReportsMissingArchive) {
  auto result = Run(WriteInstaller(StubBytes()), {});
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_EQ(result.Errors.rfind("setup.exe: ", 0), 0u) << result.Errors;
  EXPECT_NE(result.Errors.find("no archive found"), std::string::npos) << result.Errors;
  EXPECT_TRUE(Tree(Work).empty());
}

TEST_F(WindowsStub, CommandLineUsageHelpAndVersion) {
  std::string installer = WriteInstallerFor(StandardArchive());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--bogus", "stray"}, {"--target"}, {"--list", "--test"}}) {
    auto result = Run(installer, args);
    EXPECT_EQ(result.ExitCode, 2) << args[0];
    EXPECT_NE(result.Errors.find("\nUsage: setup.exe "), std::string::npos) << result.Errors;
  }
  auto help = Run(installer, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Output.rfind("Usage: setup.exe ", 0), 0u) << help.Output;
  auto version = Run(installer, {"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_NE(version.Output.find("setup.exe (Mirvo Install Maker installer) 0.1.0"), std::string::npos) << version.Output;
  EXPECT_TRUE(Tree(Work).empty());
}

// --licenses prints the notices of what the Windows program contains and exits 0.
TEST_F(WindowsStub, LicensesNameEveryPartAndExitZero) {
  auto result = Run(WriteInstallerFor(StandardArchive()), {"--licenses"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  for (const char* part : {"Mirvo Install Maker", "zlib", "mingw-w64 runtime", "winpthreads", "GCC Runtime Library Exception",
                           "MIT License", "Zope Public License 2.1"})
    EXPECT_NE(result.Output.find(part), std::string::npos) << "names no " << part << ":\n" << result.Output;
  EXPECT_EQ(result.Output.find("musl"), std::string::npos);
  EXPECT_TRUE(Tree(Work).empty());
}

// Archives written by the component itself, with and without stored paths, unpack to the same bytes.
TEST_F(WindowsStub, ArchivesFromTheWriterRoundTrip) {
  ASSERT_TRUE(CreateDirectory(Path("src")));
  TStringList list;
  std::vector<std::pair<std::string, TBytes>> files = {{"a.txt", testing::TextBytes(100000, 11)},
                                                       {"b.bin", testing::RandomBytes(70000, 12)},
                                                       {"c.cmd", Text("@exit 0\r\n")},
                                                       {"d.txt", {}}};
  for (const auto& [name, content] : files) {
    testing::WriteBytes(Path("src/" + name), content);
    list.Add(Path("src/" + name));
  }
  for (bool savePaths : {false, true}) {
    std::string archivePath = Path(savePaths ? "with-paths" : "without-paths");
    {
      TZLBArchive archive;
      archive.SetCompressionLevel(fcMaximum);
      archive.SetSavePaths(savePaths);
      archive.CreateArchive(archivePath);
      TStringList copy = list;
      archive.AddFiles(copy);
      archive.CloseArchive();
    }
    std::string installer = WriteInstallerFor(testing::ReadBytes(archivePath));
    auto test = Run(installer, {"--test"});
    EXPECT_EQ(test.ExitCode, 0) << test.Errors;
    std::string target = savePaths ? "out-paths" : "out";
    auto extract = Run(installer, {"--target", target, "--quiet"});
    EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
    // A stored path is the source's folder, rooted: it lands below the target as it was.
    std::string landed = Work + "/" + target + (savePaths ? Path("src") : std::string()) + "/";
    for (const auto& [name, content] : files) EXPECT_EQ(testing::ReadBytes(landed + name), content) << landed << name;
  }
}

TEST_F(WindowsStub, MirvoBuildWindowsPutsTheWindowsStubInFront) {
  ASSERT_TRUE(CreateDirectory(Path("src")));
  testing::WriteBytes(Path("src/a.txt"), testing::TextBytes(40000, 31));
  testing::WriteBytes(Path("src/b.bin"), testing::RandomBytes(9000, 32));
  auto build = RunProcess(MIRVO_PROGRAM, {"build", "--windows", "-q", "-o", "setup.exe", "src/a.txt", "src/b.bin"}, Root);
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  TBytes installer = testing::ReadBytes(Path("setup.exe"));
  ASSERT_GT(installer.size(), StubBytes().size());
  // The stub's code and data come first as they are; only its resources are the publisher's.
  EXPECT_TRUE(std::equal(StubBytes().begin(), StubBytes().begin() + 0x3C, installer.begin()));
  const auto stubSections = SectionsBesideResources(StubBytes());
  EXPECT_FALSE(stubSections.empty());
  EXPECT_EQ(SectionsBesideResources(installer), stubSections);

  auto extract = Run(Path("setup.exe"), {"--target", "out"});
  EXPECT_EQ(extract.ExitCode, 0) << extract.Errors;
  EXPECT_NE(extract.Output.find("2 of 2 file(s) extracted to out\n"), std::string::npos) << extract.Output;
  EXPECT_EQ(testing::ReadBytes(Work + "/out/a.txt"), testing::TextBytes(40000, 31));
  EXPECT_EQ(testing::ReadBytes(Work + "/out/b.bin"), testing::RandomBytes(9000, 32));
}

// The Windows stub checks each file's SHA-256 too: a sound installer from `mirvo build --windows --sha256`
// tests and extracts, and one whose file body was exchanged for other bytes with a forged CRC-32
// (every CRC-32 holding) is refused by --test and by the extraction, which leaves no such file.
TEST_F(WindowsStub, ABodyExchangedWithAForgedCrc32IsRefusedBySha256) {
  const TBytes small = testing::RandomBytes(4096, 41), large = testing::RandomBytes(3 << 20, 42);
  ASSERT_TRUE(CreateDirectory(Path("src")) && CreateDirectory(Path("src/app")));
  testing::WriteBytes(Path("src/app/small.bin"), small);
  testing::WriteBytes(Path("src/app/large.bin"), large);
  testing::WriteText(Path("src/app/ok.txt"), "ok\n");
  auto build = RunProcess(MIRVO_PROGRAM, {"build", "--windows", "--sha256", "-q", "--no-project", "-r", "-o", "built.exe", "app"},
                          Path("src"));
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;
  const TBytes original = testing::ReadBytes(Path("src/built.exe"));
  auto sound = Run(WriteInstaller(original), {"--test"});
  EXPECT_EQ(sound.ExitCode, 0) << sound.Errors;
  auto soundRun = Run(Path("setup.exe"), {"--quiet", "--target", "sound"});
  EXPECT_EQ(soundRun.ExitCode, 0) << soundRun.Errors;
  EXPECT_EQ(testing::ReadBytes(Work + "/sound/app/large.bin"), large);

  const std::vector<std::pair<std::string, const TBytes*>> bodies = {{"small.bin", &small}, {"large.bin", &large}};
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    TBytes forged = testing::RandomBytes(body->size(), 43);
    testing::ForgeCrc32Tail(forged, testing::ZlibCrc(*body));
    TBytes tampered = original;
    const auto at = std::search(tampered.begin(), tampered.end(), body->begin(), body->end());
    ASSERT_NE(at, tampered.end());
    std::copy(forged.begin(), forged.end(), at);
    const std::string installer = WriteInstaller(tampered);
    const std::string said = name + ": the content is damaged (SHA-256 mismatch)";
    auto test = Run(installer, {"--test"});
    auto extract = Run(installer, {"--quiet", "--target", "out"});
    for (const auto* result : {&test, &extract}) {
      EXPECT_EQ(result->ExitCode, 3) << result->Errors;
      EXPECT_NE(result->Errors.find(said), std::string::npos) << result->Errors;
    }
    EXPECT_FALSE(PathExists(Work + "/out"));
  }
}

TEST_F(WindowsStub, RefusesNamesWindowsCannotHold) {
  const std::vector<std::pair<std::string, std::string>> forbidden = {
      {"a<b", ""},        {"a>b", ""},     {"a:b", ""},       {"a\"b", ""},       {"a|b", ""},
      {"what?", ""},      {"*.txt", ""},   {"ctl\x01", ""},   {"name.", ""},      {"name ", ""},
      {"CON", ""},        {"nul.txt", ""}, {"Com1.log", ""},  {"lpt9", ""},       {"ok.txt", "aux\\"},
      {"ok.txt", "dir.\\"}};
  TArchiveBuilder builder;
  builder.Add("x.txt", testing::HostileContent());
  for (const auto& [name, path] : forbidden) builder.Add(name, "must not land", path);
  std::string installer = WriteInstallerFor(builder.Build());

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--test", "--quiet"}, {"--quiet"}}) {
    auto result = Run(installer, args);
    EXPECT_EQ(result.ExitCode, 3) << args[0] << "\n" << result.Errors;
    for (const auto& [name, path] : forbidden) {
      TArchiveEntry entry;
      entry.FileName = name;
      entry.FilePath = path;
      EXPECT_NE(result.Errors.find("setup.exe: " + EntryDisplayName(entry) + ": refused, "), std::string::npos)
          << EntryDisplayName(entry) << "\n" << result.Errors;
    }
    EXPECT_EQ(static_cast<size_t>(std::count(result.Errors.begin(), result.Errors.end(), '\n')),
              forbidden.size() + (args[0] == "--test" ? 1 : 0))
        << result.Errors;
  }
  EXPECT_EQ(Tree(Work), std::set<std::string>{"x.txt"});
  EXPECT_EQ(testing::ReadBytes(Work + "/x.txt"), testing::HostileContent());
}

// --- Hostile archives: the Linux stub's table ---------------------------------------------------

class HostileWindowsInstaller : public WindowsStub, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(HostileWindowsInstaller, FailsClearlyAndWritesNothingOutsideTarget) {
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
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--test", "--quiet"}, {"--target", "target", "--quiet"}}) {
    auto result = Run(program, args);
    EXPECT_EQ(result.ExitCode, c.Exit) << args[0] << "\n" << result.Errors;
    bool named = c.Errors.empty() && result.Errors.empty();
    for (const auto& text : c.Errors) named = named || result.Errors.find(text) != std::string::npos;
    EXPECT_TRUE(named) << args[0] << ": " << result.Errors;
    // Every complaint is one line, prefixed with the program's name.
    size_t lines = static_cast<size_t>(std::count(result.Errors.begin(), result.Errors.end(), '\n'));
    size_t prefixed = result.Errors.rfind("setup.exe: ", 0) == 0 ? 1 : 0;
    for (size_t at = 0; (at = result.Errors.find("\nsetup.exe: ", at)) != std::string::npos; ++at) ++prefixed;
    EXPECT_EQ(lines, prefixed) << result.Errors;
  }

  std::set<std::string> outside = Tree(Root);
  for (const char* expected : {"setup.exe", "run/", "tmp/"}) outside.erase(expected);
  std::set<std::string> below;
  for (const auto& name : outside)
    if (name.rfind("run/target/", 0) == 0 && name.back() != '/') below.insert(name.substr(11));
  std::erase_if(outside, [](const std::string& name) { return name.rfind("run/target/", 0) == 0; });
  EXPECT_TRUE(outside.empty()) << *outside.begin();
  EXPECT_EQ(below, c.Landed);
  for (const auto& name : c.Landed) EXPECT_EQ(testing::ReadBytes(Work + "/target/" + name), testing::HostileContent());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileWindowsInstaller, ::testing::ValuesIn(testing::HostileCases()),
                         [](const ::testing::TestParamInfo<THostileCase>& param) { return std::string(param.param.Label); });

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// A tree built for Windows: times come out as packed, a file without its owner's write bit is
// read-only, a link to a file of the archive is a copy of it, any other link is named and left
// out, and an empty folder is made.
TEST_F(WindowsStub, TreesKeepTimesReadOnlyFilesCopiesOfLinksAndEmptyFolders) {
  const std::string app = Path("src/app");
  ASSERT_TRUE(CreateDirectory(Path("src")) && CreateDirectory(app) && CreateDirectory(app + "/lib") &&
              CreateDirectory(app + "/empty"));
  testing::WriteText(app + "/lib/libfoo.so.1", "library\n");
  testing::WriteText(app + "/readonly.txt", "do not change\n");
  ASSERT_TRUE(SetFileMode(app + "/readonly.txt", 0444));
  ASSERT_TRUE(CreateSymbolicLink("libfoo.so.1", app + "/lib/libfoo.so"));
  ASSERT_TRUE(CreateSymbolicLink("/etc/hostname", app + "/outside"));
  const time_t past = 1577934245;
  for (const char* name : {"lib/libfoo.so.1", "readonly.txt", "empty"}) {
    struct timespec times[2] = {{past, 0}, {past, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (app + "/" + name).c_str(), times, 0), 0) << name;
  }
  auto build = RunProcess(MIRVO_PROGRAM, {"build", "--windows", "-q", "--no-project", "-r", "-o", "setup.exe", "app"},
                          Path("src"));
  ASSERT_EQ(build.ExitCode, 0) << build.Errors;

  auto extract = Run(Path("src/setup.exe"), {"--quiet", "--target", "out"});
  EXPECT_EQ(extract.ExitCode, 1) << extract.Errors;
  EXPECT_NE(extract.Errors.find("app/outside: a symbolic link to /etc/hostname, which cannot be made here"),
            std::string::npos)
      << extract.Errors;
  const std::string out = Work + "/out/app";
  EXPECT_EQ(testing::ReadText(out + "/lib/libfoo.so"), "library\n");
  EXPECT_FALSE(IsSymbolicLink(out + "/lib/libfoo.so"));
  EXPECT_FALSE(PathExists(out + "/outside"));
  EXPECT_TRUE(DirectoryExists(out + "/empty"));
  struct stat info {};
  ASSERT_EQ(::stat((out + "/lib/libfoo.so.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, past);
  ASSERT_EQ(::stat((out + "/empty").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, past);
  ASSERT_EQ(::stat((out + "/readonly.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u) << "Wine shows a read-only file without write bits";
  EXPECT_EQ(testing::ReadText(out + "/readonly.txt"), "do not change\n");
}

}  // namespace
}  // namespace mirvo
