// The tree entry from outside: the codec's round trip and its refusals, and the real stub.exe on
// archives whose tree is damaged, names what the archive does not hold, or whose links meet
// links planted in the target. Nothing may be written outside the target, and a tree that cannot
// be read writes nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "archive/chaininfo.h"
#include "archive/treeinfo.h"
#include "archivebuilder.h"
#include "extract/extraction.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/symboliclink.h"
#include "trust/sha256.h"

#ifndef MIRVO_STUB_PATH
#error "MIRVO_STUB_PATH must name the built stub.exe"
#endif

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;

// A registry of the given names, for the codec's checks of references.
TEntryList Registry(const std::vector<std::pair<std::string, int32_t>>& names) {
  TEntryList list;
  for (const auto& [name, size] : names) {
    TArchiveEntry entry;
    entry.FileName = name;
    entry.UncompressedSize = size;
    auto bytes = entry.Encode();
    list.Add(bytes.data());
  }
  return list;
}

TEST(TreeCodec, RecordsComeBackAsWrittenAndFoldersInByteOrder) {
  const TEntryList entries = Registry({{"a", 5}, {"l", 3}, {"b", 5}, {TreeEntryName, 100}});
  TTreeEncoder encoder;
  encoder.AddFile(0, 0104755, {1577934245, 123456789});
  encoder.AddSymbolicLink(1, {-5, 0});
  encoder.AddHardLink(2, 0);
  encoder.AddFolder("z", 0750, {7, 0});
  encoder.AddFolder("a b/c\nd", 01777, {8, 1});
  const std::string text = encoder.Finish();
  // Gaps between the entries described, and each time as the difference from the one before.
  EXPECT_EQ(text,
            "[Tree]\nf 0 4755 1577934245.123456789\nl 0 -1577934251.876543211\nh 0 0\n"
            "d 1777 13.000000001 a b/c\\nd\nd 750 -2.999999999 z\n");
  const TTreeInfo info = DecodeTreeInfo(text, entries);
  ASSERT_EQ(info.Entries.size(), 4u);
  EXPECT_EQ(info.Entries[0].Kind, TTreeKind::File);
  EXPECT_EQ(info.Entries[0].Mode, 04755);
  EXPECT_EQ(info.Entries[0].Time, (TStoredTime{1577934245, 123456789}));
  EXPECT_EQ(info.Entries[1].Kind, TTreeKind::SymbolicLink);
  EXPECT_EQ(info.Entries[1].Time.Seconds, -5);
  EXPECT_EQ(info.Entries[2].Kind, TTreeKind::HardLink);
  EXPECT_EQ(info.Entries[2].First, 0);
  EXPECT_EQ(info.Entries[3].Kind, TTreeKind::None);
  ASSERT_EQ(info.Folders.size(), 2u);
  EXPECT_EQ(info.Folders[0].Path, "a b/c\nd");
  EXPECT_EQ(info.Folders[0].Mode, 01777);
  EXPECT_EQ(info.Folders[1].Path, "z");
  EXPECT_EQ(info.Folders[1].Time, (TStoredTime{7, 0}));
  EXPECT_EQ(info.Folders[0].Time, (TStoredTime{8, 1}));
}

// Gaps pass over the entries that the tree does not describe; times of every size and sign come
// back as they were, the first record's counted from 1970.
TEST(TreeCodec, GapsAndTimeDifferencesComeBackAsTheEntriesAndTimesWritten) {
  const TEntryList entries = Registry({{".mirvo-installer.ini", 9}, {"a", 5}, {"skipped", 1}, {"b", 5}, {"c", 5},
                                       {"d", 5}, {TreeEntryName, 100}});
  const TStoredTime times[] = {{-9000000000, 999999999}, {9000000000, 0}, {9000000000, 0}, {0, 1}};
  const int32_t indexes[] = {1, 3, 4, 5};
  TTreeEncoder encoder;
  for (size_t i = 0; i < 4; ++i) encoder.AddFile(indexes[i], 0644, times[i]);
  encoder.AddFolder("x", 0755, {-1, 500000000});
  const std::string text = encoder.Finish();
  EXPECT_EQ(text,
            "[Tree]\nf 1 644 -9000000000.999999999\nf 1 644 17999999999.000000001\nf 0 644 0\n"
            "f 0 644 -9000000000.000000001\nd 755 -1.499999999 x\n");
  const TTreeInfo info = DecodeTreeInfo(text, entries);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(info.Of(static_cast<size_t>(indexes[i])).Kind, TTreeKind::File) << i;
    EXPECT_EQ(info.Of(static_cast<size_t>(indexes[i])).Time, times[i]) << i;
  }
  EXPECT_EQ(info.Of(0).Kind, TTreeKind::None);
  EXPECT_EQ(info.Of(2).Kind, TTreeKind::None);
  EXPECT_EQ(info.Folders[0].Time, (TStoredTime{-1, 500000000}));
  // Records out of order are the builder's fault, never written.
  TTreeEncoder backwards;
  backwards.AddFile(2, 0644, {0, 0});
  EXPECT_THROW(backwards.AddFile(1, 0644, {0, 0}), Exception);
}

// The first and the last time a file system can hold (Windows' range) are read as written.
TEST(TreeCodec, TimesAtTheEdgesOfWhatAFileSystemHoldsAreKept) {
  const TEntryList entries = Registry({{"a", 5}, {"b", 5}, {TreeEntryName, 100}});
  TTreeEncoder encoder;
  encoder.AddFile(0, 0644, {-11644473600, 0});
  encoder.AddFile(1, 0644, {910692730084, 999999999});
  const TTreeInfo info = DecodeTreeInfo(encoder.Finish(), entries);
  EXPECT_EQ(info.Entries[0].Time, (TStoredTime{-11644473600, 0}));
  EXPECT_EQ(info.Entries[1].Time, (TStoredTime{910692730084, 999999999}));
}

TEST(TreeCodec, RefusesWhatItCannotReadUnambiguously) {
  const TEntryList entries = Registry({{"a", 5}, {"l", 3}, {"b", 5}, {".mirvo-installer.ini", 9}, {"big", 5000}});
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Said;
  } cases[] = {
      {"NoHeader", "f 0 644 0\n", "must begin with [Tree]"},
      {"LastLineCut", "[Tree]\nf 0 644 0", "does not end in LF"},
      {"UnknownRecord", "[Tree]\nx 0 644 0\n", "unknown record"},
      {"EntryNotInArchive", "[Tree]\nf 5 644 0\n", "entry 5 is not in the archive"},
      {"GapPastTheArchive", "[Tree]\nf 2 644 0\nf 2 644 0\n", "entry 5 is not in the archive"},
      {"GapFarPastTheArchive", "[Tree]\nf 0 644 0\nf 9223372036854775807 644 0\n", "entry past 5 is not in the archive"},
      {"GapNegative", "[Tree]\nf 0 644 0\nf -1 644 0\n", "bad entry gap"},
      {"TimesAddUpPastWhatSecondsHold", "[Tree]\nf 0 644 9223372036854775807\nf 0 644 1\n", "bad time"},
      {"TheSettingsEntry", "[Tree]\nf 3 644 0\n", "the archive's own"},
      {"ModeOutOfRange", "[Tree]\nf 0 10000 0\n", "bad mode"},
      {"ModeNotOctal", "[Tree]\nf 0 648 0\n", "bad mode"},
      {"TimeWithAShortFraction", "[Tree]\nf 0 644 5.5\n", "bad time"},
      {"TimeTooLarge", "[Tree]\nf 0 644 99999999999999999999\n", "bad time"},
      {"TimeLargestInt64", "[Tree]\nf 0 644 9223372036854775807\n", "bad time"},
      {"TimeSmallestInt64", "[Tree]\nl 1 -9223372036854775808\n", "bad time"},
      {"TimeAfterWindowsRange", "[Tree]\nf 0 644 910692730085\n", "bad time"},
      {"TimeBefore1601", "[Tree]\nd 755 -11644473601 a\n", "bad time"},
      {"ExtraField", "[Tree]\nf 0 644 0 x\n", "bad SHA-256 x"},  // the one field a file record may add
      {"HardLinkToALink", "[Tree]\nl 1 0\nh 0 1\n", "is not a file of the tree"},
      {"HardLinkForward", "[Tree]\nh 0 2\nf 2 644 0\n", "bad first name"},
      {"LinkTooLong", "[Tree]\nl 4 0\n", "5000 bytes long"},
      {"FolderClimbs", "[Tree]\nd 755 0 a/../b\n", "\"..\" component"},
      {"FolderAbsolute", "[Tree]\nd 755 0 /etc\n", "empty"},
      {"FolderTwice", "[Tree]\nd 755 0 a\nd 755 0 a\n", "given twice"},
      {"EntryAfterFolders", "[Tree]\nd 755 0 a\nf 0 644 0\n", "after the folder records"},
      {"BadEscape", "[Tree]\nd 755 0 a\\x\n", "bad escape"},
      {"CarriageReturn", "[Tree]\r\nf 0 644 0\n", "CR byte"},
      {"LongLine", "[Tree]\nd 755 0 " + std::string(2000, 'a') + "\n", "longer than"},
      {"OnePart", "[Tree]\ns 0 644 0 1 00000000\n", "bad number of parts"},
      {"TooManyParts", "[Tree]\ns 0 644 0 65537 00000000\n", "bad number of parts"},
      {"PartsPastTheRegistry", "[Tree]\ns 2 644 0 4 00000000\n", "run past the end"},
      {"APartIsTheSettings", "[Tree]\ns 2 644 0 2 00000000\n", "the archive's own"},
      {"PartCrcNotHex", "[Tree]\ns 0 644 0 2 0000abcg\n", "bad CRC-32"},
      {"PartCrcInCapitals", "[Tree]\ns 0 644 0 2 0000ABCD\n", "bad CRC-32"},
      {"PartCrcShort", "[Tree]\ns 0 644 0 2 abcd\n", "bad CRC-32"},
      {"HardLinkToAPart", "[Tree]\ns 0 644 0 3 00000000\nh 1 1\n", "is not a file of the tree"},
      {"DigestInCapitals", "[Tree]\nf 0 644 0 " + std::string(64, 'A') + "\n", "bad SHA-256"},
      {"DigestShort", "[Tree]\nf 0 644 0 " + std::string(63, 'a') + "\n", "bad SHA-256"},
      {"DigestLong", "[Tree]\nf 0 644 0 " + std::string(65, 'a') + "\n", "bad SHA-256"},
      {"DigestNotHex", "[Tree]\nf 0 644 0 " + std::string(63, 'a') + "g\n", "bad SHA-256"},
      {"DigestEmpty", "[Tree]\nf 0 644 0 \n", "bad SHA-256"},
      {"FieldAfterTheDigest", "[Tree]\nf 0 644 0 " + std::string(64, 'a') + " x\n", "wrong number of fields"},
      {"PartsDigestBad", "[Tree]\ns 0 644 0 2 00000000 " + std::string(64, 'G') + "\n", "bad SHA-256"},
      {"DigestOfALink", "[Tree]\nl 1 0 " + std::string(64, 'a') + "\n", "wrong number of fields"},
      {"DigestOfAHardLink", "[Tree]\nf 0 644 0\nh 2 0 " + std::string(64, 'a') + "\n", "wrong number of fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      DecodeTreeInfo(c.Text, entries, "x.run: .mirvo-tree");
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_EQ(e.Message().rfind("x.run: .mirvo-tree: damaged tree record, line ", 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find(c.Said), std::string::npos) << e.Message();
    }
  }
}

TEST(TreeCodec, AFileInPartsComesBackAsOneFileOfItsPartsSizes) {
  const TEntryList entries = Registry({{"a", 5}, {"big", 7}, {"big.part002", 7}, {"big.part003", 2}, {"b", 1}});
  TTreeEncoder encoder;
  encoder.AddFile(0, 0644, {1, 0});
  encoder.AddSplitFile(1, 0755, {2, 5}, 3, 0x0badf00d);
  encoder.AddFile(4, 0600, {3, 0});
  const std::string text = encoder.Finish();
  EXPECT_EQ(text, "[Tree]\nf 0 644 1\ns 0 755 1.000000005 3 0badf00d\nf 0 600 0.999999995\n");
  const TTreeInfo info = DecodeTreeInfo(text, entries);
  EXPECT_EQ(info.Entries[1].Kind, TTreeKind::File);
  EXPECT_EQ(info.Entries[1].Mode, 0755);
  for (size_t part : {2u, 3u}) {
    EXPECT_EQ(info.Entries[part].Kind, TTreeKind::Part);
    EXPECT_EQ(info.Entries[part].First, 1);
    EXPECT_TRUE(IsLaterPart(&info, part));
  }
  EXPECT_FALSE(IsLaterPart(&info, 1));
  ASSERT_NE(info.SplitAt(1), nullptr);
  EXPECT_EQ(info.SplitAt(1)->Parts, 3u);
  EXPECT_EQ(info.SplitAt(1)->CRC, 0x0badf00du);
  EXPECT_EQ(FileSizeAt(&info, entries, 1), 16);
  EXPECT_EQ(FileSizeAt(&info, entries, 4), 1);
  EXPECT_EQ(info.SplitAt(0), nullptr);
}

// A file record may end in the file's SHA-256; trees without it read as before.
TEST(TreeCodec, FileRecordsCarryTheirSha256WhenGivenOne) {
  const TEntryList entries = Registry({{"a", 3}, {"big", 7}, {"big.part002", 7}, {"b", 1}, {"h", 1}});
  const TSha256Digest abc = Sha256("abc", 3), whole = Sha256("0123456789abcd", 14);
  TTreeEncoder encoder;
  encoder.AddFile(0, 0644, {1, 0}, &abc);
  encoder.AddSplitFile(1, 0755, {2, 0}, 2, 0x0badf00d, &whole);
  encoder.AddFile(3, 0600, {3, 0});
  encoder.AddHardLink(4, 0);
  const std::string text = encoder.Finish();
  EXPECT_EQ(text, "[Tree]\nf 0 644 1 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\ns 0 755 1 2 0badf00d " +
                      DigestText(whole) + "\nf 0 600 1\nh 0 0\n");
  const TTreeInfo info = DecodeTreeInfo(text, entries);
  ASSERT_NE(info.DigestOf(0), nullptr);
  EXPECT_EQ(*info.DigestOf(0), abc);
  EXPECT_EQ(info.Entries[0].Time, (TStoredTime{1, 0}));
  ASSERT_NE(info.DigestOf(1), nullptr);
  EXPECT_EQ(*info.DigestOf(1), whole);
  ASSERT_NE(info.SplitAt(1), nullptr);
  EXPECT_EQ(info.SplitAt(1)->CRC, 0x0badf00du);
  EXPECT_EQ(info.DigestOf(2), nullptr);  // a later part: the file's digest is on its first
  EXPECT_EQ(info.DigestOf(3), nullptr);
  EXPECT_EQ(info.DigestOf(4), nullptr);  // a hard link: the file's digest is on its first name
  EXPECT_EQ(info.Entries[3].Mode, 0600);
}

TEST(TreeCodec, PartNamesSortInOrderAndStayWithinAName) {
  EXPECT_EQ(PartName("big.iso", 1, 3), "big.iso");
  EXPECT_EQ(PartName("big.iso", 2, 3), "big.iso.part002");
  EXPECT_EQ(PartName("big.iso", 12, 1200), "big.iso.part0012");
  const std::string longName(255, 'n');
  EXPECT_EQ(PartName(longName, 3, 3), std::string(247, 'n') + ".part003");
}

class TreeInstaller : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Work = Path("run");
    Outside = Path("outside");
    ASSERT_TRUE(CreateDirectory(Work));
    ASSERT_TRUE(CreateDirectory(Outside));
    testing::WriteText(Outside + "/victim", "precious");
  }
  std::string Installer(const TBytes& archive) {
    const std::string path = Path("setup.run");
    testing::WriteBytes(path, testing::Concatenate(testing::ReadBytes(MIRVO_STUB_PATH), archive));
    EXPECT_TRUE(SetFileMode(path, 0755));
    return path;
  }
  TProcessResult Run(const std::string& installer, const std::vector<std::string>& args) {
    return RunProcess(installer, args, Work);
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(testing::Tree(Outside), (std::set<std::string>{"victim"}));
    EXPECT_EQ(testing::ReadText(Outside + "/victim"), "precious");
  }
  std::string Work, Outside;
};

TEST_F(TreeInstaller, ADamagedTreeWritesNothingAndSaysSo) {
  struct TCase {
    const char* Name;
    std::function<void(TArchiveBuilder&)> Damage;
    const char* Said;
  } cases[] = {
      {"BodyNotItsCrc", [](TArchiveBuilder& b) { b.Entries().back().FileCRC = 1; }, "CRC"},
      {"Cut", [](TArchiveBuilder& b) {
         auto& tree = b.Entries().back();
         if (!tree.Content.empty()) tree.Content.pop_back();
       }, "does not end in LF"},
      {"NamesAnEntryNotInTheArchive", [](TArchiveBuilder& b) {
         const std::string text = "[Tree]\nf 9 644 0\n";
         b.Entries().back().Content = TBytes(text.begin(), text.end());
       }, "is not in the archive"},
      {"TwoTrees", [](TArchiveBuilder& b) { b.Add(".MIRVO-TREE", "[Tree]\n"); }, "two tree entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TArchiveBuilder builder;
    builder.Add("a.txt", "a\n");
    TTreeEncoder encoder;
    encoder.AddFile(0, 0600, {0, 0});
    encoder.AddFolder("empty", 0755, {0, 0});
    builder.Add(TreeEntryName, encoder.Finish());
    c.Damage(builder);
    const std::string installer = Installer(builder.Build());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--target", "out"}, {"--list", "-l"}, {"--test"}}) {
      auto run = Run(installer, args);
      EXPECT_EQ(run.ExitCode, 3) << args[0] << ": " << run.Errors;
      EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
    }
    EXPECT_TRUE(testing::Tree(Work).empty());
  }
}

// A file stored in parts comes out whole under its own name, is listed once with its whole size,
// and is written not at all when a part is damaged, the parts do not join into the recorded
// file, or the parts are out of order.
TEST_F(TreeInstaller, AFileInPartsComesOutWholeOrNotAtAll) {
  const TBytes first = testing::TextBytes(3000, 1), second = testing::RandomBytes(2000, 2), third = {'e', 'n', 'd'};
  const TBytes whole = testing::Concatenate(testing::Concatenate(first, second), third);
  struct TCase {
    const char* Name;
    std::function<void(TArchiveBuilder&, uint32_t&)> Damage;
    const char* Said;  // nullptr: the file comes out whole
  } cases[] = {
      {"Sound", [](TArchiveBuilder&, uint32_t&) {}, nullptr},
      {"APartNotItsCrc", [](TArchiveBuilder& b, uint32_t&) { b.Entries()[1].Content[7] ^= 1; }, "CRC-32 mismatch"},
      {"WholeCrcWrong", [](TArchiveBuilder&, uint32_t& crc) { crc ^= 1; }, "do not join into the file"},
      {"PartsSwapped", [](TArchiveBuilder& b, uint32_t&) { std::swap(b.Entries()[1].Content, b.Entries()[2].Content); },
       "do not join into the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TArchiveBuilder builder;
    builder.Add("data.bin", first);
    builder.Add("data.bin.part002", second, {}, true);
    builder.Add("data.bin.part003", third);
    uint32_t crc = testing::ZlibCrc(whole);
    c.Damage(builder, crc);
    // The damaged part keeps the CRC of what it held.
    if (std::string(c.Name) == "APartNotItsCrc") builder.Entries()[1].FileCRC = testing::ZlibCrc(second);
    TTreeEncoder encoder;
    encoder.AddSplitFile(0, 0640, {0, 0}, 3, crc);
    builder.Add(TreeEntryName, encoder.Finish());
    const std::string installer = Installer(builder.Build());

    auto list = Run(installer, {"--list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Errors;  // bodies are not read to list them
    auto test = Run(installer, {"--test"});
    auto run = Run(installer, {"--target", "out"});
    if (!c.Said) {
      EXPECT_NE(list.Output.find("        5003         "), std::string::npos) << list.Output;
      EXPECT_NE(list.Output.find("1 file(s)"), std::string::npos) << list.Output;
      EXPECT_EQ(list.Output.find("part002"), std::string::npos) << list.Output;
      EXPECT_EQ(test.ExitCode, 0) << test.Errors;
      ASSERT_EQ(run.ExitCode, 0) << run.Errors;
      EXPECT_EQ(testing::Tree(Work), (std::set<std::string>{"out/", "out/data.bin"}));
      EXPECT_EQ(testing::ReadBytes(Work + "/out/data.bin"), whole);
      struct stat info {};
      ASSERT_EQ(::stat((Work + "/out/data.bin").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0640u & ~CurrentUmask());
    } else {
      EXPECT_EQ(test.ExitCode, 3) << test.Errors;
      EXPECT_NE(test.Errors.find(c.Said), std::string::npos) << test.Errors;
      EXPECT_EQ(run.ExitCode, 3) << run.Errors;
      EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
      EXPECT_TRUE(testing::Tree(Work).empty() || testing::Tree(Work) == std::set<std::string>{"out/"})
          << *testing::Tree(Work).begin();
    }
    RemoveTree(Work + "/out");
  }
}

// A file whose content does not give the SHA-256 that the tree records, while every CRC-32 holds,
// is damaged: the test fails naming it, and extraction writes nothing under its name and leaves
// no temporary file. Small files, files streamed through a temporary file and files in parts.
TEST_F(TreeInstaller, AFileThatIsNotItsSha256IsNeverWritten) {
  const TBytes small = testing::TextBytes(3000, 1), large = testing::RandomBytes(1536 * 1024, 2);
  const TBytes first = testing::TextBytes(5000, 3), second = testing::RandomBytes(4000, 4);
  const TBytes joined = testing::Concatenate(first, second);
  struct TCase {
    const char* Name;
    bool Sound;
    const char* Damaged;  // the file said to be damaged
  } cases[] = {{"Sound", true, nullptr}, {"Small", false, "small.txt"}, {"Large", false, "large.bin"},
               {"InParts", false, "parts.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string damaged = c.Damaged ? c.Damaged : "";
    TArchiveBuilder builder;
    builder.Add("ok.txt", "ok\n");
    builder.Add("small.txt", small);
    builder.Add("large.bin", large, {}, true);
    builder.Add("parts.bin", first);
    builder.Add("parts.bin.part002", second, {}, true);
    // The digest of other content, one byte changed, for the damaged file.
    auto digestOf = [&](const std::string& name, TBytes content) {
      if (name == damaged) content[content.size() / 2] ^= 1;
      return Sha256(content.data(), content.size());
    };
    const TSha256Digest ok = digestOf("ok.txt", {'o', 'k', '\n'}), smallDigest = digestOf("small.txt", small),
                        largeDigest = digestOf("large.bin", large), partsDigest = digestOf("parts.bin", joined);
    TTreeEncoder encoder;
    encoder.AddFile(0, 0644, {0, 0}, &ok);
    encoder.AddFile(1, 0644, {0, 0}, &smallDigest);
    encoder.AddFile(2, 0644, {0, 0}, &largeDigest);
    encoder.AddSplitFile(3, 0644, {0, 0}, 2, testing::ZlibCrc(joined), &partsDigest);
    builder.Add(TreeEntryName, encoder.Finish());
    const std::string installer = Installer(builder.Build());

    auto test = Run(installer, {"--test"});
    auto run = Run(installer, {"--target", "out"});
    if (c.Sound) {
      EXPECT_EQ(test.ExitCode, 0) << test.Errors;
      ASSERT_EQ(run.ExitCode, 0) << run.Errors;
      EXPECT_EQ(testing::Tree(Work), (std::set<std::string>{"out/", "out/large.bin", "out/ok.txt", "out/parts.bin",
                                                            "out/small.txt"}));
      EXPECT_EQ(testing::ReadBytes(Work + "/out/parts.bin"), joined);
      EXPECT_EQ(testing::ReadBytes(Work + "/out/large.bin"), large);
    } else {
      const std::string said = damaged + ": the content is damaged (SHA-256 mismatch)";
      for (const auto* result : {&test, &run}) {
        EXPECT_EQ(result->ExitCode, 3) << result->Errors;
        EXPECT_NE(result->Errors.find(said), std::string::npos) << result->Errors;
        EXPECT_EQ(result->Errors.find("CRC-32"), std::string::npos) << result->Errors;
      }
      EXPECT_NE(test.Errors.find("1 of 4 file(s) failed the test"), std::string::npos) << test.Errors;
      // The target this run made goes again, with whatever was written into it.
      EXPECT_TRUE(testing::Tree(Work).empty()) << *testing::Tree(Work).begin();
      ASSERT_TRUE(CreateDirectory(Work + "/there"));
      auto into = Run(installer, {"--target", "there"});
      EXPECT_EQ(into.ExitCode, 3) << into.Errors;
      // In a folder that was there, the sound files stay and the damaged one is not there at all.
      std::set<std::string> expected = {"there/", "there/large.bin", "there/ok.txt", "there/parts.bin", "there/small.txt"};
      expected.erase("there/" + damaged);
      EXPECT_EQ(testing::Tree(Work), expected);
    }
    RemoveTree(Work);
    ASSERT_TRUE(CreateDirectory(Work));
  }
}

// An installer whose payload is three archives, with a file whose parts lie in the first two and
// the tree in the last: the stub lists one file of its whole size, tests and extracts it whole;
// a chain that does not hold together fails every mode with the damage status and writes nothing.
TEST_F(TreeInstaller, APayloadOfSeveralArchivesIsOneInstaller) {
  const TBytes one = testing::TextBytes(5000, 4), two = testing::RandomBytes(3000, 5), small = {'s'};
  const TBytes whole = testing::Concatenate(one, two);
  TArchiveBuilder first, second, last;
  first.Add("small.txt", small);
  first.Add("big.bin", one);
  const TBytes firstBytes = first.Build();
  second.Add("big.bin.part002", two, {}, true);
  const TBytes secondBytes = second.Build();
  TTreeEncoder encoder;
  encoder.AddFile(0, 0600, {0, 0});
  encoder.AddSplitFile(1, 0644, {0, 0}, 2, testing::ZlibCrc(whole));
  last.Add(TreeEntryName, encoder.Finish());
  const auto f = static_cast<int64_t>(firstBytes.size()), s = static_cast<int64_t>(secondBytes.size());
  struct TCase {
    const char* Name;
    std::string Chain;
    const char* Said;  // nullptr: sound
  } cases[] = {
      {"Sound", EncodeChain({{f + s, f}, {s, s}}), nullptr},
      {"Gap", EncodeChain({{f + s + 1, f}, {s, s}}), "a gap"},
      {"Overlap", EncodeChain({{f + s, f + 1}, {s, s}}), "overlaps"},
      {"PastTheFile", EncodeChain({{int64_t{1} << 40, (int64_t{1} << 40) - s}, {s, s}}), "before the start of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TArchiveBuilder chained = last;
    chained.Add(ChainEntryName, c.Chain);
    const std::string installer = Installer(testing::Concatenate(testing::Concatenate(firstBytes, secondBytes), chained.Build()));
    auto list = Run(installer, {"--list"});
    auto test = Run(installer, {"--test"});
    auto run = Run(installer, {"--target", "out"});
    if (!c.Said) {
      EXPECT_EQ(list.ExitCode, 0) << list.Errors;
      EXPECT_NE(list.Output.find("        8000 "), std::string::npos) << list.Output;
      EXPECT_NE(list.Output.find("2 file(s)"), std::string::npos) << list.Output;
      EXPECT_EQ(test.ExitCode, 0) << test.Errors;
      ASSERT_EQ(run.ExitCode, 0) << run.Errors;
      EXPECT_EQ(testing::Tree(Work), (std::set<std::string>{"out/", "out/big.bin", "out/small.txt"}));
      EXPECT_EQ(testing::ReadBytes(Work + "/out/big.bin"), whole);
      RemoveTree(Work + "/out");
      continue;
    }
    for (const auto* result : {&list, &test, &run}) {
      EXPECT_EQ(result->ExitCode, 3) << result->Errors;
      EXPECT_NE(result->Errors.find(c.Said), std::string::npos) << result->Errors;
    }
    EXPECT_TRUE(testing::Tree(Work).empty());
  }
}

TEST_F(TreeInstaller, LinksNeverLeadAWriteOutOfTheTarget) {
  // In the archive: a link to the outside under the name of a folder that a file enters, a file
  // where the target holds a planted link, and a link where the target holds a planted folder link.
  TArchiveBuilder builder;
  builder.Add("a", Outside, "", true);              // 0: link a -> outside
  builder.Add("x", "inside a\n", "a/");             // 1: a/x
  builder.Add("k", "the archive's k\n");            // 2: k, where the target has k -> victim
  builder.Add("y", "y\n", "planted/");              // 3: planted/y, where planted -> outside
  builder.Add("m", Outside + "/victim", "", true);  // 4: link m -> victim
  TTreeEncoder encoder;
  encoder.AddSymbolicLink(0, {0, 0});
  encoder.AddFile(1, 0644, {0, 0});
  encoder.AddFile(2, 0644, {0, 0});
  encoder.AddFile(3, 0644, {0, 0});
  encoder.AddSymbolicLink(4, {0, 0});
  encoder.AddFolder("a/new", 0755, {0, 0});
  builder.Add(TreeEntryName, encoder.Finish());
  const std::string installer = Installer(builder.Build());

  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "--overwrite" : "keeping");
    const std::string target = Work + (overwrite ? "/over" : "/keep");
    ASSERT_TRUE(CreateDirectory(target));
    ASSERT_TRUE(CreateSymbolicLink(Outside + "/victim", target + "/k"));
    ASSERT_TRUE(CreateSymbolicLink(Outside, target + "/planted"));
    std::vector<std::string> args = {"--quiet", "--target", target};
    if (overwrite) args.push_back("--overwrite");
    auto run = Run(installer, args);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_NE(run.Errors.find("Cannot create folder planted/"), std::string::npos) << run.Errors;
    ExpectOutsideUntouched();
    // The file went into a real folder a, made before any link; the link a then finds it there.
    EXPECT_EQ(testing::ReadText(target + "/a/x"), "inside a\n");
    EXPECT_TRUE(DirectoryExists(target + "/a/new"));
    EXPECT_FALSE(IsSymbolicLink(target + "/a"));
    EXPECT_TRUE(IsSymbolicLink(target + "/m"));
    if (overwrite) {
      EXPECT_FALSE(IsSymbolicLink(target + "/k"));  // the planted link itself was replaced
      EXPECT_EQ(testing::ReadText(target + "/k"), "the archive's k\n");
    } else {
      EXPECT_TRUE(IsSymbolicLink(target + "/k"));
      EXPECT_NE(run.Errors.find("k: already exists, kept"), std::string::npos) << run.Errors;
    }
  }
}

TEST_F(TreeInstaller, AnArchiveWithoutATreeStillGuessesPrograms) {
  TArchiveBuilder builder;
  builder.Add("run", "#!/bin/sh\n");
  builder.Add("data", "plain\n");
  auto run = Run(Installer(builder.Build()), {"--quiet"});
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  unsigned mode = 0;
  ASSERT_TRUE(GetFileMode(Work + "/run", mode));
  EXPECT_EQ(mode & 0777, 0755 & ~CurrentUmask());
  ASSERT_TRUE(GetFileMode(Work + "/data", mode));
  EXPECT_EQ(mode & 0777, 0666 & ~CurrentUmask());
}

// The peak of this process's resident memory since the last ResetPeakMemory, in bytes.
int64_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return clear.good();
}

// Deep paths within the registry's caps: each entry a path of 126 one-letter folders. Planning
// where their names meet must not keep a key per folder of every entry.
TEST_F(TreeInstaller, DeepPathsCostNoMoreToPlanThanFlatOnes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#endif
  constexpr int Count = 100000;
  const std::string archivePath = Path("deep.zlb");
  {
    // Written record by record: empty bodies, a raw registry, the footer.
    TBytes archive;
    archive.reserve(static_cast<size_t>(Count) * ArchiveEntrySize + ArchiveFooterSize);
    std::string folders(252, '/');
    for (int i = 0; i < Count; ++i) {
      for (int depth = 0; depth < 126; ++depth) folders[2 * depth] = static_cast<char>('a' + (i >> (depth % 17)) % 26);
      TArchiveEntry entry;
      entry.FileName = "x";
      entry.FilePath = folders + "..";
      entry.StoredRaw = 1;
      const auto record = entry.Encode();
      archive.insert(archive.end(), record.begin(), record.end());
    }
    TArchiveFooter footer;
    footer.EntryCount = Count;
    footer.FormatVersion = 1;
    footer.ArchiveCRC = testing::ZlibCrc(archive);
    const auto bytes = footer.Encode();
    archive.insert(archive.end(), bytes.begin(), bytes.end());
    testing::WriteBytes(archivePath, archive);
  }
  TArchiveReader reader;
  reader.Open(archivePath);
  ASSERT_TRUE(ResetPeakMemory());
  const int64_t before = PeakMemory();
  TExtraction extraction(reader, Path("target"), false);
  size_t refused = 0;
  extraction.ExtractAll({}, [&](size_t, const TExtractionResult& result) {
    refused += result.Outcome == TEntryOutcome::Refused ? 1 : 0;
  });
  EXPECT_EQ(refused, static_cast<size_t>(Count));
  const int64_t growth = PeakMemory() - before;
  // A key per folder would be 100,000 x 126 x 8 bytes, 96 MiB; a few per entry are well within 32.
  EXPECT_LT(growth, int64_t{32} << 20) << growth;
  EXPECT_TRUE(testing::Tree(Path("target")).empty());
}

}  // namespace
}  // namespace mirvo
