// The installer settings entry: texts that round-trip, texts that must be refused as damaged (each
// with the reason it must give), the reserved name in its forms, and reading the settings from an
// archive, by the locating reader and by the component's OpenArchive.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/zlbarchive.h"
#include "archivebuilder.h"
#include "platform/exception.h"
#include "testutil.h"

namespace mirvo {
// Settings print as what they hold (a test's name and a failed comparison show it).
void PrintTo(const TInstallerInfo& info, std::ostream* out) {
  *out << "label \"" << info.Label << "\", run \"" << info.Run << "\", " << info.License.size() << "-byte license"
       << (info.Temp ? ", temporary" : "");
}

namespace {

using testing::TArchiveBuilder;
using testing::TBytes;

std::unique_ptr<TStream> Memory(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

TEST(InstallerSettings, EncodesOnlyWhatIsSetInFixedOrder) {
  EXPECT_EQ(EncodeInstallerSettings({}), "[Installer]\n");
  TInstallerInfo info{"My App 1.0", "sh ./setup.sh --prefix \"C:\\Program Files\"", "Line 1\n\tLine\\2\r\n", true, {}, {}, false};
  EXPECT_EQ(EncodeInstallerSettings(info),
            "[Installer]\nLabel=My App 1.0\nRun=sh ./setup.sh --prefix \"C:\\Program Files\"\nTemp=1\n"
            "License=Line 1\\n\\tLine\\\\2\\r\\n\n");
}

// Each parameter is encoded and then decoded. The comparison uses TInstallerInfo's operator==, and
// the PrintTo above shows both sides when it fails.
class SettingsRoundTrip : public ::testing::TestWithParam<TInstallerInfo> {};

TEST_P(SettingsRoundTrip, DecodesWhatWasEncoded) {
  EXPECT_EQ(DecodeInstallerSettings(EncodeInstallerSettings(GetParam())), GetParam());
}

// Each field is tried alone, along with non-ASCII bytes and a Run holding a literal backslash-n,
// which stays as written because Run is not escaped. Further cases are a License that only looks
// escaped, 4000 LFs, control and high bytes, relative and absolute values in the fifth field, and
// the sixth field with the last flag set.
INSTANTIATE_TEST_SUITE_P(Table, SettingsRoundTrip,
                         ::testing::Values(TInstallerInfo{}, TInstallerInfo{"Label only", "", "", false, {}, {}, false},
                                           TInstallerInfo{"", "./run.sh a=b", "", false, {}, {}, false},
                                           TInstallerInfo{"", "", "", true, {}, {}, false},
                                           TInstallerInfo{"Étiquette ünïcode", "echo \\n stays", "", false, {}, {}, false},
                                           TInstallerInfo{"", "", "\\n is not a line break\n\\\\", false, {}, {}, false},
                                           TInstallerInfo{"", "", std::string(4000, '\n'), false, {}, {}, false},
                                           TInstallerInfo{"x", "y", "\x01\x7f\xff bytes\r\r\n", true, {}, {}, false},
                                           TInstallerInfo{"", "./setup.sh", "", false, "../opt/my app", {}, false},
                                           TInstallerInfo{"", "", "", false, "/opt/app", {}, false},
                                           TInstallerInfo{"", "", "", false, {}, "Ünïcode Product 2", true},
                                           TInstallerInfo{"App", "", "", false, {}, "", true}));

// "Label=" with nothing after it decodes as unset. The Run and Label after [Later] are ignored,
// even though the last line has no LF.
TEST(InstallerSettings, ReadsWhatOtherWritersMayAdd) {
  // Comments, blank lines, unknown keys and later sections are passed over; a missing final LF
  // and Temp=0 are fine; an empty value is unset.
  TInstallerInfo info = DecodeInstallerSettings(
      "; made by hand\n[Installer]\n\nLabel=\nIcon=app.ico\nRun=./go\nTemp=0\n[Later]\nRun=ignored\nLabel=x");
  EXPECT_EQ(info, (TInstallerInfo{"", "./go", "", false, {}, {}, false}));
}

// Label names the generated test, Text is the decoder's input, and Reason is a substring that the
// error message must contain.
struct TMalformed {
  const char* Label;
  std::string Text;
  const char* Reason;
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const TMalformed& c, std::ostream* out) { *out << c.Label; }

class MalformedSettings : public ::testing::TestWithParam<TMalformed> {};

// The second argument names the source and becomes the message's prefix. FAIL() only runs when
// decoding returned instead of throwing.
TEST_P(MalformedSettings, AreRefusedAsDamaged) {
  try {
    DecodeInstallerSettings(GetParam().Text, "setup.exe: .mirvo-installer.ini");
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
    // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the source name,
    // then "damaged installer settings".
    EXPECT_EQ(e.Message().rfind("setup.exe: .mirvo-installer.ini: damaged installer settings", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find(GetParam().Reason), std::string::npos) << e.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSettings,
    ::testing::Values(
        TMalformed{"Empty", "", "no [Installer] section"},
        TMalformed{"CommentsOnly", "; nothing\n\n", "no [Installer] section"},
        TMalformed{"KeyBeforeSection", "Run=x\n[Installer]\n", "line 1: text before the [Installer] section"},
        TMalformed{"OtherSectionFirst", "[Other]\n[Installer]\n", "line 1: the first section must be [Installer]"},
        TMalformed{"SectionCase", "[installer]\n", "the first section must be [Installer]"},
        TMalformed{"SectionTwice", "[Installer]\n[Installer]\n", "line 2: a second [Installer] section"},
        TMalformed{"UnclosedSection", "[Installer\n", "without ']'"},
        TMalformed{"NoEquals", "[Installer]\nRun\n", "line 2: not a Key=value line"},
        TMalformed{"EmptyKey", "[Installer]\n=x\n", "not a Key=value line"},
        TMalformed{"DuplicateRun", "[Installer]\nRun=a\nRun=b\n", "line 3: key Run given twice"},
        TMalformed{"DuplicateLicense", "[Installer]\nLicense=a\nLicense=a\n", "key License given twice"},
        TMalformed{"TempNotBoolean", "[Installer]\nTemp=yes\n", "Temp must be 0 or 1"},
        TMalformed{"EmptyTarget", "[Installer]\nTarget=\n", "line 2: Target is empty"},
        TMalformed{"DuplicateTarget", "[Installer]\nTarget=a\nTarget=b\n", "line 3: key Target given twice"},
        TMalformed{"PerMachineNotBoolean", "[Installer]\nPerMachine=yes\n", "line 2: PerMachine must be 0 or 1"},
        TMalformed{"UnknownEscape", "[Installer]\nLicense=a\\qb\n", "unknown escape \\q"},
        TMalformed{"TrailingBackslash", "[Installer]\nLicense=a\\\n", "backslash at the end"},
        TMalformed{"CrLfLines", "[Installer]\r\nRun=x\r\n", "CR byte"},
        TMalformed{"NulByte", std::string("[Installer]\nRun=a\0b\n", 20), "NUL byte"},
        TMalformed{"TooLong", "[Installer]\nLicense=" + std::string(MaxInstallerSettingsSize, 'x') + "\n",
                   "text too long"}),
    [](const ::testing::TestParamInfo<TMalformed>& param) { return std::string(param.param.Label); });

// The encoder reports Usage, not Corrupt, for values it cannot write. These are an LF or CR in a
// one-line field, a NUL even in License, a License whose escaped text with its header passes the
// maximum, an LF in the fifth field, and Temp set together with the fifth field. ADD_FAILURE does
// not stop the loop, so every case is tried.
TEST(InstallerSettings, EncoderRefusesWhatCannotTravel) {
  for (const TInstallerInfo& info :
       {TInstallerInfo{"two\nlines", "", "", false, {}, {}, false}, TInstallerInfo{"", "a\rb", "", false, {}, {}, false},
        TInstallerInfo{"", std::string("a\0b", 3), "", false, {}, {}, false}, TInstallerInfo{"", "", std::string("\0", 1), false, {}, {}, false},
        TInstallerInfo{"", "", std::string(MaxInstallerSettingsSize, 'x'), false, {}, {}, false},
        TInstallerInfo{"", "", "", false, "a\nb", {}, false}, TInstallerInfo{"", "", "", true, "/opt/app", {}, false}}) {
    try {
      EncodeInstallerSettings(info);
      ADD_FAILURE() << "accepted " << info.Label << info.Run;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Usage) << e.Message();
    }
  }
}

// The reserved name is matched without regard to case. IsReservedStoredName also accepts it under
// top-level folder forms ("/", "\.\", "C:\", "./"), but not under a subfolder, a parent or a
// dot-named folder. IsSettingsEntry accepts only an empty path. Names that merely contain the
// reserved name, or lack its dot, are neither reserved nor the entry.
TEST(InstallerSettings, ReservedNameInEveryTopLevelForm) {
  struct TCase {
    std::string Path, Name;
    bool Reserved, Entry;
  };
  for (const TCase& c : std::vector<TCase>{{"", ".mirvo-installer.ini", true, true},
                                           {"", ".MIRVO-Installer.INI", true, true},
                                           {"/", ".mirvo-installer.ini", true, false},
                                           {"\\.\\", ".mirvo-installer.ini", true, false},
                                           {"C:\\", ".mirvo-installer.ini", true, false},
                                           {"./", ".mirvo-installer.ini", true, false},
                                           {"sub/", ".mirvo-installer.ini", false, false},
                                           {"..\\", ".mirvo-installer.ini", false, false},
                                           {".x/", ".mirvo-installer.ini", false, false},
                                           {"", "mirvo-installer.ini", false, false},
                                           {"", ".mirvo-installer.ini.txt", false, false}}) {
    TArchiveEntry entry;
    entry.FilePath = c.Path;
    entry.FileName = c.Name;
    EXPECT_EQ(IsReservedStoredName(c.Path, c.Name), c.Reserved) << c.Path << c.Name;
    EXPECT_EQ(IsSettingsEntry(entry), c.Entry) << c.Path << c.Name;
  }
}

// The encoded text is turned into the byte vector that TArchiveBuilder::Add takes.
TBytes SettingsBytes(const TInstallerInfo& info) {
  std::string text = EncodeInstallerSettings(info);
  return TBytes(text.begin(), text.end());
}

// The fourth argument of Add picks raw or compressed storage, and both must decode to the same
// info. The 100 random bytes in front mean the reader has to locate the archive inside the file.
TEST(InstallerSettings, ReadFromTheFirstEntryCompressedOrRaw) {
  TInstallerInfo info{"Label", "./setup.sh", "Accept me\n", true, {}, {}, false};
  for (bool raw : {false, true}) {
    TArchiveBuilder builder;
    builder.Add(SettingsEntryName, SettingsBytes(info), "", raw);
    builder.Add("a.txt", "a");
    TArchiveReader reader;
    reader.Open(Memory(testing::Concatenate(testing::RandomBytes(100), builder.Build())), "setup.exe");
    auto read = ReadInstallerSettings(reader);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, info);
  }
  TArchiveBuilder plain;
  plain.Add("a.txt", "a");
  TArchiveReader reader;
  reader.Open(Memory(plain.Build()), "plain");
  // An archive without the settings entry yields an empty optional rather than an error.
  EXPECT_FALSE(ReadInstallerSettings(reader).has_value());
}

// The settings entry must come first, and only once. Placing it second, or following it with a
// differently cased copy of the reserved name, gives the same reason. The "Malformed" text has no
// section. TooLarge is one byte past MaxInstallerSettingsSize. BadCrc overwrites the CRC through
// the entry reference that Add returns. In every case the error is Corrupt and its message starts
// with the name given to Open.
TEST(InstallerSettings, DamagedOrMisplacedEntriesAreRefused) {
  struct TCase {
    const char* Label;
    std::function<void(TArchiveBuilder&)> Make;
    const char* Reason;
  };
  std::vector<TCase> cases = {
      {"Second", [](TArchiveBuilder& b) { b.Add("a.txt", "a"); b.Add(SettingsEntryName, SettingsBytes({})); },
       "must be the archive's first entry"},
      {"Twice", [](TArchiveBuilder& b) { b.Add(SettingsEntryName, SettingsBytes({})); b.Add(".Mirvo-Installer.ini", "x"); },
       "must be the archive's first entry"},
      {"Malformed", [](TArchiveBuilder& b) { b.Add(SettingsEntryName, "Run=rm -rf /\n"); }, "damaged installer settings"},
      {"TooLarge", [](TArchiveBuilder& b) { b.Add(SettingsEntryName, TBytes(MaxInstallerSettingsSize + 1, ' ')); },
       "larger than 1024 KiB"},
      {"BadCrc", [](TArchiveBuilder& b) { b.Add(SettingsEntryName, SettingsBytes({})).FileCRC = 1; }, "CRC"},
  };
  for (const auto& c : cases) {
    TArchiveBuilder builder;
    c.Make(builder);
    TArchiveReader reader;
    reader.Open(Memory(builder.Build()), "setup.exe");
    try {
      ReadInstallerSettings(reader);
      ADD_FAILURE() << c.Label << ": accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt) << c.Label;
      EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << c.Label << ": " << e.Message();
      EXPECT_EQ(e.Message().rfind("setup.exe", 0), 0u) << c.Label << ": " << e.Message();
    }
  }
}

// An archive that carries settings is a plain archive: the component opens and verifies it, and
// finds the settings under their reserved name as its first record.
class SettingsInComponent : public testing::TempDirTest {};

// The component's OpenArchive accepts the archive and lists the settings entry at index 0, found
// by its reserved name. ReadInstallerSettings then gives back the info that was built in, after
// the reader has verified the file; the optional is compared to the value directly.
TEST_F(SettingsInComponent, OpenArchiveReadsAnArchiveWithSettings) {
  TInstallerInfo info{"Label", "./setup.sh", "", false, {}, {}, false};
  TArchiveBuilder builder;
  builder.Add(SettingsEntryName, SettingsBytes(info));
  builder.Add("setup.sh", "#!/bin/sh\n", "", true);
  std::string path = Path("archive.zlb");
  testing::WriteBytes(path, builder.Build());

  TZLBArchive archive;
  ASSERT_TRUE(archive.OpenArchive(path));
  ASSERT_EQ(archive.EntryCount(), 2);
  EXPECT_TRUE(IsSettingsEntry(archive.GetEntry(0)));
  EXPECT_EQ(archive.IndexOfEntry(SettingsEntryName), 0);
  EXPECT_EQ(archive.IndexOfEntry("setup.sh"), 1);
  archive.CloseArchive();

  TArchiveReader reader;
  reader.Open(path);
  reader.Verify();
  EXPECT_EQ(ReadInstallerSettings(reader), info);
}

}  // namespace
}  // namespace mirvo
