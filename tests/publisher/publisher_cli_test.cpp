// The publisher's identity in Windows installers, as a user builds them with `mirvo build
// --windows`, read back with the tools others use: wrestool (icoutils) for the icon and the
// version information, objdump for the PE headers, osslsigncode to sign and verify. Each test
// skips without the Windows stub or the tool it reads with (MIRVO_REQUIRE_WINDOWS_STUB=1 fails it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "iconcraft.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testutil.h"

#if !defined(MIRVO_PROGRAM) || !defined(MIRVO_WINDOWS_STUB_PATH)
#error "MIRVO_PROGRAM and MIRVO_WINDOWS_STUB_PATH must be defined"
#endif

namespace mirvo {
namespace {

using namespace testing;

// Searches each ':'-separated PATH element for name and falls back to "/usr/bin:/bin" when PATH is
// unset. An empty element, as in a trailing ':', yields "/" + name. Returns an empty string when
// no candidate exists.
std::string FindTool(const std::string& name) {
  const char* variable = std::getenv("PATH");
  std::string list = variable ? variable : "/usr/bin:/bin";
  // start <= list.size() lets the loop visit the element after a final ':'; once find returns
  // npos, end is clamped to the size and start moves past it.
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(':', start), list.size());
    std::string candidate = list.substr(start, end - start) + "/" + name;
    if (FileExists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

// The strings of a VS_VERSIONINFO resource, read block by block as its format lays them out
// (length, value length, type, key, padding, value, children), each length checked against the
// block that holds it: a block that does not fit fails the test.
void ReadVersionBlocks(const std::string& bytes, size_t at, size_t end, const std::string& parent,
                       std::map<std::string, std::string>& strings) {
  // Each block needs at least its three 16-bit header words (6 bytes) before end.
  while (at + 6 <= end) {
    // Reads a little-endian 16-bit word; the callers keep i + 1 inside the current block.
    auto word = [&bytes](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8); };
    const size_t length = word(at), valueLength = word(at + 2), type = word(at + 4);
    // A length under 6 could never advance at and would loop forever, so it fails the test
    // instead.
    ASSERT_GE(length, 6u);
    ASSERT_LE(at + length, end) << "a block runs past its parent " << parent;
    std::string key;
    size_t i = at + 6;
    // The key is UTF-16 up to its zero word; only the low byte of each unit is kept, which is
    // enough for the ASCII keys compared below.
    for (; i + 1 < at + length && word(i) != 0; i += 2) key += static_cast<char>(word(i));
    // Skips the key's terminating zero (2 bytes), then rounds up to a multiple of 4: a key ending
    // at 37 moves i to 39 and then to 40.
    i = (i + 2 + 3) / 4 * 4;
    // Type 1 marks text, whose value length counts 16-bit units, so it is doubled; for binary
    // values it is already in bytes.
    const size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    // A block whose parent key has 8 characters sits inside a string table, so it is read as a key
    // and value pair, not searched for children.
    if (parent.size() == 8) {  // a string table ("040904b0"): its children are strings
      std::string value;
      for (size_t v = i; v + 1 < i + valueBytes && word(v) != 0; v += 2) {
        const size_t unit = word(v);
        // Units from 0x80 up are shown as "?", so only ASCII values compare exactly.
        if (unit < 0x80) value += static_cast<char>(unit);
        else value += "?";
      }
      strings[key] = value;
    } else {
      // Children start after the value, rounded up to 4, and must end inside this block.
      ReadVersionBlocks(bytes, (i + valueBytes + 3) / 4 * 4, at + length, key, strings);
    }
    // Siblings also start on 4-byte boundaries.
    at = (at + length + 3) / 4 * 4;
  }
}

// Each test builds into the temporary directory Root, with the stub, a text payload and an icon in
// place; tools are found on PATH, and any missing piece skips the test, or fails it when
// MIRVO_REQUIRE_WINDOWS_STUB is "1".
class PublishedInstaller : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Missing skips or fails from inside SetUp, and the return keeps the files and environment
    // from being set up for a test that will not run.
    if (!FileExists(MIRVO_WINDOWS_STUB_PATH)) return Missing("no " + std::string(MIRVO_WINDOWS_STUB_PATH) + " (windows-stub preset)");
    // Fixes the time that reproducible builds take from SOURCE_DATE_EPOCH, so the tests that
    // compare two builds byte for byte see the same input both times. TearDown removes it again.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    WriteText(Path("app.txt"), "the application\n");
    WriteText(Path("acme.ico"), TwoImageIcon());
  }
  void TearDown() override {
    unsetenv("SOURCE_DATE_EPOCH");
    TempDirTest::TearDown();
  }
  void Missing(const std::string& what) {
    const char* required = std::getenv("MIRVO_REQUIRE_WINDOWS_STUB");
    if (required && std::string(required) == "1") FAIL() << what;
    // GTEST_SKIP and FAIL return only from this helper, so each test must check IsSkipped() itself
    // before it uses anything that depends on it.
    GTEST_SKIP() << what;
  }
  std::string Tool(const std::string& name) {
    std::string path = FindTool(name);
    // On a skip the empty path is still returned; the caller's IsSkipped() check is what keeps it
    // from being run.
    if (path.empty()) Missing("no " + name + " on PATH");
    return path;
  }
  TProcessResult Mirvo(const std::vector<std::string>& args) { return RunProcess(MIRVO_PROGRAM, args, Root); }
  // Builds Acme-Setup.exe with the whole identity and the given further options.
  TProcessResult BuildFull(std::vector<std::string> more = {}) {
    // The options are in the order a user would type them, with the file list last, after anything
    // more adds.
    std::vector<std::string> args = {"build", "-q", "--windows", "-o", "Acme-Setup.exe", "--icon", "acme.ico",
                                     "--product-name", "Acme Widget", "--product-version", "2.5.1",
                                     "--company", "Acme Ltd", "--description", "Acme Widget installer",
                                     "--copyright", "(c) 2026 Acme Ltd"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("app.txt");
    return Mirvo(args);
  }
  std::string Resource(const std::string& file, const std::string& type, const std::string& name) {
    // --raw extracts the resource's bytes as stored, without turning icon groups into .ico files.
    auto got = RunProcess(Tool("wrestool"), {"-x", "--raw", "--type=" + type, "--name=" + name, file}, Root);
    EXPECT_EQ(got.ExitCode, 0) << got.Errors;
    return got.Output;
  }
  std::map<std::string, std::string> VersionStrings(const std::string& file) {
    // Type 16 is the Windows version-information resource, stored under name 1.
    const std::string info = Resource(file, "16", "1");
    std::map<std::string, std::string> strings;
    ReadVersionBlocks(info, 0, info.size(), "", strings);
    return strings;
  }
};

TEST_F(PublishedInstaller, WrestoolReadsBackEveryIconImageAndTheVersionStrings) {
  const std::string wrestool = Tool("wrestool");
  if (IsSkipped()) return;
  auto built = BuildFull();
  ASSERT_EQ(built.ExitCode, 0) << built.Errors;
  auto listed = RunProcess(wrestool, {"-l", "Acme-Setup.exe"}, Root);
  ASSERT_EQ(listed.ExitCode, 0) << listed.Errors;
  // Types 3, 14, 16 and 24 are the standard Windows resource types for icon image, icon group,
  // version information and manifest. The trailing space keeps name=1 from also matching name=10
  // and up.
  for (const char* line : {"--type=3 --name=1 ", "--type=3 --name=2 ", "--type=14 --name=1 ", "--type=16 --name=1 ",
                           "--type=24 --name=1 "})
    EXPECT_NE(listed.Output.find(line), std::string::npos) << line << "\n" << listed.Output;
  // The icon has two images, so a third image name can only be one the stub itself carried.
  EXPECT_EQ(listed.Output.find("--type=3 --name=3 "), std::string::npos) << "the stub's own images are gone";

  // The images come back in the icon file's order, byte for byte.
  EXPECT_EQ(Resource("Acme-Setup.exe", "3", "1"), BitmapImage(16, 0xFFCC2200));
  EXPECT_EQ(Resource("Acme-Setup.exe", "3", "2"), PngImage(32, 0x2266CCFF));
  // The group as wrestool makes an .ico of it: the file given, directory and images.
  auto group = RunProcess(wrestool, {"-x", "--type=14", "--name=1", "Acme-Setup.exe"}, Root);
  // Without --raw, wrestool writes the group as an .ico file; its start must equal the icon file
  // the build was given.
  EXPECT_EQ(group.Output.substr(0, TwoImageIcon().size()), TwoImageIcon());

  const auto strings = VersionStrings("Acme-Setup.exe");
  // InternalName is the output file's name without ".exe", and the file and product versions keep
  // the text as it was typed.
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "Acme Ltd"},        {"FileDescription", "Acme Widget installer"},
      {"FileVersion", "2.5.1"},           {"InternalName", "Acme-Setup"},
      {"LegalCopyright", "(c) 2026 Acme Ltd"}, {"OriginalFilename", "Acme-Setup.exe"},
      {"ProductName", "Acme Widget"},     {"ProductVersion", "2.5.1"}};
  EXPECT_EQ(strings, expected);
  // The fixed part: 2.5.1.0 as file and product version.
  const std::string info = Resource("Acme-Setup.exe", "16", "1");
  // 0xFEEF04BD, little-endian, is the signature that opens the fixed-size version structure.
  const size_t fixed = info.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(info.substr(fixed + 8, 16), std::string("\5\0\2\0\0\0\1\0\5\0\2\0\0\0\1\0", 16));
}

TEST_F(PublishedInstaller, DefaultsNameTheProductNeverThisTool) {
  const std::string wrestool = Tool("wrestool");
  if (IsSkipped()) return;
  struct TCase {
    std::vector<std::string> Options;
    std::string Product;
  } cases[] = {{{}, "Tool-Setup"}, {{"--label", "Frobnicator 3"}, "Frobnicator 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Product);
    std::vector<std::string> args = {"build", "-q", "--windows", "--no-project", "-o", "Tool-Setup.exe"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back("app.txt");
    auto built = Mirvo(args);
    ASSERT_EQ(built.ExitCode, 0) << built.Errors;
    auto strings = VersionStrings("Tool-Setup.exe");
    EXPECT_EQ(strings["ProductName"], c.Product);
    EXPECT_EQ(strings["FileDescription"], c.Product + " Setup");
    EXPECT_EQ(strings["FileVersion"], "0.0.0.0");
    EXPECT_EQ(strings.count("CompanyName"), 0u);
    // No version string and no manifest may carry the tool's own name.
    for (const auto& [key, value] : strings) EXPECT_EQ(value.find("Mirvo"), std::string::npos) << key << "=" << value;
    EXPECT_EQ(Resource("Tool-Setup.exe", "24", "1").find("Mirvo"), std::string::npos) << "the manifest";
    auto list = Mirvo({"list", "Tool-Setup.exe"});
    // The list command must show the same product name as the version resource.
    EXPECT_NE(list.Output.find("  Product:        " + c.Product + "\n"), std::string::npos) << list.Output;
  }
}

TEST_F(PublishedInstaller, ObjdumpReadsTheRebuiltHeadersAndTheSameInputsGiveTheSameBytes) {
  // The mingw-w64 objdump reads PE32+ headers; -p prints the data directories and -h the section
  // table.
  const std::string objdump = Tool("x86_64-w64-mingw32-objdump");
  if (IsSkipped()) return;
  ASSERT_EQ(BuildFull().ExitCode, 0);
  const TBytes first = ReadBytes(Path("Acme-Setup.exe"));
  auto headers = RunProcess(objdump, {"-p", "-h", "Acme-Setup.exe"}, Root);
  ASSERT_EQ(headers.ExitCode, 0) << headers.Errors;
  // The resource section is the last, and the data directory names it whole.
  const size_t rsrc = headers.Output.rfind(" .rsrc ");  // the section table, after the headers
  ASSERT_NE(rsrc, std::string::npos) << headers.Output;
  // objdump -h numbers the sections; a line for a section numbered 11 after .rsrc would mean that
  // a section follows it.
  EXPECT_EQ(headers.Output.find("\n 11 ", rsrc), std::string::npos) << "a section after .rsrc";
  // The size column follows " .rsrc" after some padding; its 8 hex digits are taken as they are
  // printed.
  const size_t sizeAt = headers.Output.find_first_not_of(' ', rsrc + 6);
  const std::string rsrcSize = headers.Output.substr(sizeAt, 8);
  EXPECT_NE(headers.Output.find("Resource Directory [.rsrc]"), std::string::npos);
  // The resource directory entry of the data directories must give the same size as the section,
  // so the directory names the section whole.
  EXPECT_NE(headers.Output.find(" " + rsrcSize + " Resource Directory"), std::string::npos) << rsrcSize;
  EXPECT_EQ(headers.Errors, "");

  DeleteFile(Path("Acme-Setup.exe"));
  ASSERT_EQ(BuildFull().ExitCode, 0);
  // A second build from the same inputs, with SOURCE_DATE_EPOCH fixed in SetUp, must give the same
  // bytes.
  EXPECT_EQ(ReadBytes(Path("Acme-Setup.exe")), first);
}

TEST_F(PublishedInstaller, OsslsigncodeSignsAndVerifiesItAndMirvoVerifyChecksTheSameDigest) {
  const std::string osslsigncode = Tool("osslsigncode"), openssl = Tool("openssl");
  if (IsSkipped()) return;
  ASSERT_EQ(BuildFull().ExitCode, 0);
  // A throwaway self-signed certificate, valid for two days and made in Root, is enough to sign
  // with and to verify against as the CA.
  auto certificate = RunProcess(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                                          "cert.pem", "-days", "2", "-subj", "/CN=Acme Test"}, Root);
  ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  auto signature = RunProcess(osslsigncode, {"sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Acme Widget",
                                             "-in", "Acme-Setup.exe", "-out", "signed.exe"}, Root);
  ASSERT_EQ(signature.ExitCode, 0) << signature.Output << signature.Errors;
  auto verified = RunProcess(osslsigncode, {"verify", "-in", "signed.exe", "-CAfile", "cert.pem"}, Root);
  EXPECT_EQ(verified.ExitCode, 0) << verified.Output << verified.Errors;

  auto ours = Mirvo({"verify", "signed.exe"});
  EXPECT_EQ(ours.ExitCode, 0) << ours.Errors;
  EXPECT_NE(ours.Output.find("signed.exe: Authenticode signature present; its SHA-256 digest matches the file"),
            std::string::npos) << ours.Output;

  // One byte of the program changed: osslsigncode and mirvo both refuse it; the archive is whole.
  TBytes bytes = ReadBytes(Path("signed.exe"));
  // Flipping one bit at 0x1000 changes the signed image, so its Authenticode digest no longer
  // matches.
  bytes[0x1000] ^= 0x01;
  WriteBytes(Path("tampered.exe"), bytes);
  EXPECT_NE(RunProcess(osslsigncode, {"verify", "-in", "tampered.exe", "-CAfile", "cert.pem"}, Root).ExitCode, 0);
  auto tampered = Mirvo({"verify", "tampered.exe"});
  // Exit code 3 is the one verify gives for a digest that does not match.
  EXPECT_EQ(tampered.ExitCode, 3);
  EXPECT_NE(tampered.Errors.find("mirvo: tampered.exe: Authenticode signature present, but its SHA-256 digest does not "
                                 "match the file: the file was changed after it was signed"),
            std::string::npos) << tampered.Errors;
  // The unsigned installer has nothing to say about Authenticode.
  auto unsigned_ = Mirvo({"verify", "Acme-Setup.exe"});
  EXPECT_EQ(unsigned_.ExitCode, 0);
  // The unsigned installer verifies with the plain message and no Authenticode line.
  EXPECT_EQ(unsigned_.Output, "Acme-Setup.exe: OK, 1 file verified\n");
}

TEST_F(PublishedInstaller, PerMachineAsksForAdministratorRightsAndEveryManifestKeepsItsAwareness) {
  // Only the skip matters here; Resource looks wrestool up again itself.
  Tool("wrestool");
  if (IsSkipped()) return;
  struct TCase {
    bool PerMachine;
    std::string Level;
  } cases[] = {{false, "asInvoker"}, {true, "requireAdministrator"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    // Each case builds into the same file, so the manifest read below is the one from this build.
    ASSERT_EQ(BuildFull(c.PerMachine ? std::vector<std::string>{"--per-machine"} : std::vector<std::string>{}).ExitCode, 0);
    const std::string manifest = Resource("Acme-Setup.exe", "24", "1");
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"" + c.Level + "\" uiAccess=\"false\"/>"), std::string::npos)
        << manifest;
    // Besides the execution level, the manifest must keep these settings from the stub and carry
    // the identity's description, name and the version padded to four numbers.
    for (const char* kept : {"Microsoft.Windows.Common-Controls", "<dpiAware", "<dpiAwareness", "<longPathAware",
                             "<description>Acme Widget installer</description>", "name=\"Acme.Widget.Setup\" version=\"2.5.1.0\""})
      EXPECT_NE(manifest.find(kept), std::string::npos) << kept;
    auto list = Mirvo({"list", "Acme-Setup.exe"});
    // The "Per machine" line appears in the list output exactly when --per-machine was given.
    EXPECT_EQ(list.Output.find("  Per machine:    yes (administrator rights)\n") != std::string::npos, c.PerMachine)
        << list.Output;
  }
}

TEST_F(PublishedInstaller, TheProjectKeepsTheIdentityAndRebuildsTheSameInstaller) {
  if (IsSkipped()) return;
  ASSERT_EQ(BuildFull({"--per-machine"}).ExitCode, 0);
  const TBytes first = ReadBytes(Path("Acme-Setup.exe"));
  // The project file is written next to the output with CRLF line ends, the whole identity in
  // [Setup] and the files in [Files].
  EXPECT_EQ(ReadText(Path("Acme-Setup.Mirvoproj")),
            CrLf({"[Setup]", "Output=Acme-Setup.exe", "Stub=windows", "Icon=acme.ico", "ProductName=Acme Widget",
                  "ProductVersion=2.5.1", "Company=Acme Ltd", "Description=Acme Widget installer",
                  "Copyright=(c) 2026 Acme Ltd", "PerMachine=1", "", "[Files]", "Count=1", "1=app.txt", ""}));
  DeleteFile(Path("Acme-Setup.exe"));
  auto rebuilt = Mirvo({"build", "-q", "Acme-Setup.Mirvoproj"});
  ASSERT_EQ(rebuilt.ExitCode, 0) << rebuilt.Errors;
  // A build from the project alone must give the same bytes as the build from options.
  EXPECT_EQ(ReadBytes(Path("Acme-Setup.exe")), first);
}

// Each refusal must leave no installer, no project file and nothing in the temporary directory.
TEST_F(PublishedInstaller, BadIdentityIsRefusedWithItsReasonAndNothingIsWritten) {
  if (IsSkipped()) return;
  WriteText(Path("logo.png"), PngImage(16, 0));
  struct TCase {
    std::vector<std::string> Options;
    std::string Error;
  } cases[] = {
      {{"--icon", "logo.png"},
       "mirvo: logo.png is not an icon: it is a PNG image; an icon file (.ico) holds the images (icotool -c makes one from PNGs)\n"},
      {{"--icon", "none.ico"}, "none.ico"},
      {{"--product-version", "1.2.3.4.5"},
       "mirvo: the product version \"1.2.3.4.5\" is not one to four numbers from 0 to 65535 separated by dots\n"},
      {{"--company", "Acme \xff"}, "mirvo: The company name is not UTF-8 text\n"},
      {{"--copyright", std::string(1025, 'c')}, "mirvo: The copyright is longer than 1024 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    std::vector<std::string> args = {"build", "-q", "--windows", "-o", "out.exe"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back("app.txt");
    auto built = Mirvo(args);
    EXPECT_NE(built.ExitCode, 0);
    // Errors written in full are checked exactly, with exit code 2; the missing icon is checked
    // only for its name, since the rest of the message is not fixed here.
    if (c.Error.starts_with("mirvo: ")) {
      EXPECT_EQ(built.Errors, c.Error);
      EXPECT_EQ(built.ExitCode, 2);
    } else {
      EXPECT_NE(built.Errors.find(c.Error), std::string::npos) << built.Errors;
    }
    EXPECT_FALSE(FileExists(Path("out.exe")));
    EXPECT_FALSE(FileExists(Path("out.Mirvoproj")));
  }
  // Checked once after all cases: no refused build may leave a temporary file behind.
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(PublishedInstaller, ALinuxBuildSaysTheIdentityDoesNotApplyAndStillBuilds) {
  if (IsSkipped()) return;
  auto built = Mirvo({"build", "--no-project", "-o", "linux.run", "--icon", "acme.ico", "--company", "Acme Ltd",
                      "--per-machine", "app.txt"});
  EXPECT_EQ(built.ExitCode, 0) << built.Errors;
  // The Windows-only options are named in the warning, but the Linux installer is still built.
  EXPECT_NE(built.Errors.find("mirvo: warning: the icon, company and per-machine install apply to Windows installers "
                              "only; this Linux installer is built without them\n"),
            std::string::npos) << built.Errors;
  EXPECT_TRUE(FileExists(Path("linux.run")));
}

}  // namespace
}  // namespace mirvo
