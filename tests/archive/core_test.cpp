// The component's state machine: starting, opening, verifying and closing archives, lookups,
// progress and every failure text, including archives crafted to be hostile.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "archive/zlbarchive.h"
#include "craft.h"
#include "platform/exception.h"
#include "platform/filestream.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TBytes;

// Exposes the progress fields so the rounding rule can be driven directly.
class TProbeArchive : public TZLBArchive {
 public:
  // Sets the protected progress fields directly and lets DoProgress turn them into a percentage.
  // For apAddFile and apWriteRegistry the Progress test shows position, not done, deciding the
  // value.
  void Report(TArchivePhase phase, int32_t done, int32_t total, int64_t position = 0) {
    FPhase = phase;
    FProgressDone = done;
    FProgressTotal = total;
    FProgressCaption = "caption";
    DoProgress(position);
  }
};

// Records every progress and opened event as text in Events, so each test can check their exact
// order. A close shows up as "progress::0", because it reports an empty caption at zero.
class Core : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Archive.OnProgress = [this](TZLBArchive&, const std::string& msg, int32_t p) {
      Events.push_back("progress:" + msg + ":" + std::to_string(p));
    };
    Archive.OnArchiveOpened = [this](TZLBArchive&) { Events.push_back("opened"); };
  }
  std::string Write(const std::string& name, const TBytes& bytes) {
    std::string path = Path(name);
    testing::WriteBytes(path, bytes);
    return path;
  }
  // An archive of n empty-bodied entries named f0..f(n-1).
  testing::TCraftedArchive Entries(int n, bool compressed) {
    std::vector<TArchiveEntry> entries(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      entries[static_cast<size_t>(i)].FileName = "f" + std::to_string(i);
      entries[static_cast<size_t>(i)].StoredRaw = 1;
    }
    return testing::CraftArchive(entries, {}, compressed);
  }
  // Only mirvo Exception is caught here. A call that returns normally fails the test, and any
  // other exception type escapes and fails it as uncaught.
  void ExpectFails(const std::function<void()>& action, const std::string& message) {
    try {
      action();
      ADD_FAILURE() << "expected: " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // The state every failed or empty open must leave behind: no path, no entries, not new, and a
  // default-constructed footer.
  void ExpectClosed() {
    EXPECT_TRUE(Archive.ArchivePath().empty());
    EXPECT_EQ(Archive.EntryCount(), 0);
    EXPECT_FALSE(Archive.IsNewArchive());
    EXPECT_EQ(Archive.Footer(), TArchiveFooter{});
  }

  TZLBArchive Archive;
  std::vector<std::string> Events;
};

TEST_F(Core, StartsClosedWithDefaults) {
  EXPECT_EQ(Archive.CompressionLevel(), fcDefault);
  EXPECT_FALSE(Archive.ExtractWithPath() || Archive.CheckCRC() || Archive.SavePaths() || Archive.RecursePaths());
  ExpectClosed();
  // On a closed archive the two lookups fail with different texts: GetEntry checks the index
  // bounds, while IndexOfEntry checks for an open archive.
  ExpectFails([&] { Archive.GetEntry(0); }, "Index out of bounds");
  ExpectFails([&] { Archive.IndexOfEntry("a"); }, "No archive is currently open");
}

TEST_F(Core, CreateArchiveStartsANewArchiveWithoutTouchingDisk) {
  std::string path = Path("new.zlb");
  Archive.CreateArchive(path);
  EXPECT_EQ(Events, (std::vector<std::string>{"progress::0", "opened"}));
  EXPECT_TRUE(Archive.IsNewArchive());
  EXPECT_EQ(Archive.ArchivePath(), path);
  EXPECT_EQ(Archive.IndexOfEntry("anything"), -1);
  EXPECT_FALSE(PathExists(path));
}

TEST_F(Core, CreateArchiveRefusesAnExistingFileButNotAFolder) {
  std::string file = Write("exists", {1});
  ExpectFails([&] { Archive.CreateArchive(file); }, "File already exists");
  ExpectClosed();
  ExpectFails([&] { Archive.IndexOfEntry("a"); }, "No archive is currently open");
  ASSERT_TRUE(CreateDirectory(Path("folder")));
  // Only an existing file is refused; a folder at the path does not count as one.
  EXPECT_NO_THROW(Archive.CreateArchive(Path("folder")));
}

TEST_F(Core, EmptyPathsOpenNothingAndRaiseNothing) {
  Archive.CreateArchive(Path("a"));
  Events.clear();
  EXPECT_FALSE(Archive.OpenArchive(""));
  ExpectClosed();
  Archive.CreateArchive("");
  ExpectClosed();
  // Each call closes first and reports, even the second, when nothing was open any more.
  EXPECT_EQ(Events, (std::vector<std::string>{"progress::0", "progress::0"}));
}

TEST_F(Core, OpenArchiveLoadsRawRegistries) {
  auto crafted = Entries(2, false);
  std::string path = Write("raw.zlb", crafted.bytes);
  EXPECT_TRUE(Archive.OpenArchive(path));
  EXPECT_EQ(Archive.EntryCount(), 2);
  EXPECT_EQ(Archive.GetEntry(1).FileName, "f1");
  EXPECT_EQ(Archive.Footer(), crafted.footer);
  // After "opened" comes one more report, captioned with the archive's path, at zero.
  EXPECT_EQ(Events, (std::vector<std::string>{"progress::0", "opened", "progress:" + path + ":0"}));
}

TEST_F(Core, CompressedRegistryReportsEachPieceOf4096Bytes) {
  std::string path = Write("ten.zlb", Entries(10, true).bytes);
  Archive.OpenArchive(path);
  // Ten entries of 532 bytes make a raw registry of 5320 bytes. The first 4096-byte piece gives
  // 4096 / 5320 = 77 %, the rest 100 %, and both arrive before "opened".
  EXPECT_EQ(Events, (std::vector<std::string>{"progress::0", "progress:Extracting archive registry:77",
                                              "progress:Extracting archive registry:100", "opened",
                                              "progress:" + path + ":0"}));
  EXPECT_EQ(Archive.EntryCount(), 10);
  EXPECT_THROW(Archive.GetEntry(-1), Exception);
  EXPECT_THROW(Archive.GetEntry(10), Exception);
}

TEST_F(Core, EmptyCompressedRegistryReportsNoRegistryProgress) {
  std::string path = Write("empty.zlb", Entries(0, true).bytes);
  // With no entries there are no registry pieces to unpack, so no "Extracting archive registry"
  // report appears.
  EXPECT_TRUE(Archive.OpenArchive(path));
  EXPECT_EQ(Events, (std::vector<std::string>{"progress::0", "opened", "progress:" + path + ":0"}));
}

TEST_F(Core, MissingOrUnopenableArchivesFailWithTheirTexts) {
  ExpectFails([&] { Archive.OpenArchive(Path("none")); }, "Archive file not found");
  ExpectClosed();
  ASSERT_TRUE(CreateDirectory(Path("dir")));
  ExpectFails([&] { Archive.OpenArchive(Path("dir")); }, "Archive file not found");
  std::string path = Write("held.zlb", Entries(1, true).bytes);
  {
    // Holds the file open exclusively for this block, so the archive's own open fails with the
    // path in its text. It succeeds once the holder is destroyed.
    TFileStream holder(path, TFileMode::OpenReadWriteExclusive);
    ExpectFails([&] { Archive.OpenArchive(path); }, "Unable to open file (" + path + ")");
    ExpectClosed();
  }
  EXPECT_TRUE(Archive.OpenArchive(path));
}

TEST_F(Core, DamageBeforeTheFooterIsDetectedButIgnoredFieldsAreNot) {
  TBytes good = Entries(3, true).bytes;
  // Both sizes are shorter than the 36-byte footer, so there is no footer to read.
  for (size_t size : {0u, 35u}) {
    ExpectFails([&] { Archive.OpenArchive(Write("short", TBytes(size, 0))); },
                "The archive file appears to be corrupted");
    ExpectClosed();
  }
  // The offsets are the first byte, the middle, the last byte before the footer, and the footer's
  // first byte. Each is caught, either by the CRC over the bytes before the footer or through the
  // stored CRC itself.
  for (size_t at : {size_t{0}, good.size() / 2, good.size() - 37, good.size() - 36}) {
    TBytes bad = good;
    bad[at] ^= 0x40;
    ExpectFails([&] { Archive.OpenArchive(Write("bad", bad)); }, "The archive file appears to be corrupted");
  }
  TBytes unread = good;
  // These offsets lie in the footer's third and fourth four-byte fields and in its zero tail. The
  // open still succeeds with three entries, so the reader does not depend on these bytes.
  for (size_t i : {8u, 12u, 15u, 21u, 35u}) unread[good.size() - 36 + i] ^= 0xFF;
  EXPECT_TRUE(Archive.OpenArchive(Write("unread", unread)));
  EXPECT_EQ(Archive.EntryCount(), 3);
}

// entryCount replaces the footer's count and registryOffsetDelta is added to its offset.
// compressed chooses both the crafted registry's form and the footer's flag.
struct THostileFooter {
  const char* name;
  int32_t entryCount;
  int32_t registryOffsetDelta;
  uint8_t compressed;
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const THostileFooter& c, std::ostream* out) { *out << c.name; }

class HostileFooters : public Core, public ::testing::WithParamInterface<THostileFooter> {};

TEST_P(HostileFooters, FailCleanlyWithoutAllocatingFromTheFooter) {
  const auto& c = GetParam();
  auto crafted = Entries(2, c.compressed != 0);
  TArchiveFooter footer = crafted.footer;
  footer.EntryCount = c.entryCount;
  footer.RegistryOffset += c.registryOffsetDelta;
  footer.RegistryCompressed = c.compressed;
  // SetFooter recomputes the CRC, so each case gets past the CRC check and fails on the registry
  // itself.
  testing::SetFooter(crafted.bytes, footer);
  std::string path = Write("hostile", crafted.bytes);
  Events.clear();
  ExpectFails([&] { Archive.OpenArchive(path); }, "Unable to read archive file list");
  ExpectClosed();
  EXPECT_EQ(Events.back(), "progress::0");  // the failure closes the archive, which reports
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileFooters,
    ::testing::Values(THostileFooter{"HugeCount", 4000000, 0, 1}, THostileFooter{"MaxCount", INT32_MAX, 0, 1},
                      THostileFooter{"CountOverflowsInt32", 5000000, 0, 1},
                      THostileFooter{"NegativeCount", -5, 0, 1}, THostileFooter{"CountPastRegistry", 3, 0, 1},
                      THostileFooter{"OffsetPastEnd", 2, 100000, 1}, THostileFooter{"NegativeOffset", 2, -100000, 1},
                      THostileFooter{"OffsetIntoFooter", 2, 20, 1}, THostileFooter{"RawCountPastEnd", 3, 0, 0},
                      THostileFooter{"RawHugeCount", INT32_MAX, 0, 0}, THostileFooter{"RawOffsetPastEnd", 1, 5000, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A negative count with a raw registry opens as empty, while the compressed NegativeCount case in
// the table above fails.
TEST_F(Core, NegativeRawCountIsAnEmptyRegistry) {
  auto crafted = Entries(1, false);
  crafted.footer.EntryCount = -3;
  testing::SetFooter(crafted.bytes, crafted.footer);
  EXPECT_TRUE(Archive.OpenArchive(Write("neg", crafted.bytes)));
  EXPECT_EQ(Archive.EntryCount(), 0);
}

TEST_F(Core, AThrowingOpenedHandlerFailsTheOpen) {
  std::string path = Write("ok", Entries(1, true).bytes);
  // An exception from the opened handler is not passed on; it is replaced by the generic
  // list-reading text and the archive is closed.
  Archive.OnArchiveOpened = [](TZLBArchive&) { throw Exception("handler"); };
  ExpectFails([&] { Archive.OpenArchive(path); }, "Unable to read archive file list");
  ExpectClosed();
}

TEST_F(Core, LookupFoldsOnlyAsciiLettersAndFindsTheFirstMatch) {
  std::vector<TArchiveEntry> entries(3);
  entries[0].FilePath = "/Docs/";
  entries[0].FileName = "Readme.TXT";
  entries[1].FilePath = "/docs/";
  entries[1].FileName = "readme.txt";
  entries[2].FileName = "\xC4pfel";  // Latin-1 capital A umlaut
  std::string path = Write("names", testing::CraftArchive(entries, {}, true).bytes);
  Archive.SetSavePaths(true);
  Archive.OpenArchive(path);
  // Entries 0 and 1 both match when letter case is ignored, and the first one wins.
  EXPECT_EQ(Archive.IndexOfEntry("/docs/README.txt"), 0);
  // Only ASCII letters are folded: byte C4 does not match E4, while PFEL still matches pfel.
  EXPECT_EQ(Archive.IndexOfEntry("\xE4pfel"), -1);
  EXPECT_EQ(Archive.IndexOfEntry("\xC4PFEL"), 2);
  EXPECT_EQ(Archive.IndexOfEntry("/other/readme.txt"), -1);
  Archive.SetSavePaths(false);
  EXPECT_EQ(Archive.IndexOfEntry("readme.txt"), -1);  // stored paths are part of the key
  // Entry 2 has an empty path, so its key is its name alone.
  EXPECT_EQ(Archive.IndexOfEntry("/DOCS/readme.txt"), 0);
}

TEST(Progress, RoundsHalvesToEven) {
  TProbeArchive probe;
  std::vector<int32_t> seen;
  probe.OnProgress = [&](TZLBArchive&, const std::string&, int32_t p) { seen.push_back(p); };
  // 1 of 8 is 12.5 %, which goes to the even 12. 3 of 8 is 37.5 %, which goes to 38.
  probe.Report(apReadRegistry, 1, 8);
  probe.Report(apReadRegistry, 3, 8);
  probe.Report(apAddFile, 0, 8, 1);
  probe.Report(apWriteRegistry, 0, 400, 2);  // 0.5 goes to 0
  probe.Report(apWriteRegistry, 0, 400, 6);  // 1.5 goes to 2
  EXPECT_EQ(seen, (std::vector<int32_t>{12, 38, 12, 0, 2}));
}

TEST_F(Core, DestroyingClosesWithoutReporting) {
  std::string path = Write("ok", Entries(1, true).bytes);
  int calls = 0;
  {
    auto archive = std::make_unique<TZLBArchive>();
    archive->OpenArchive(path);
    // The handler is set after opening, so only the destructor's close could call it.
    archive->OnProgress = [&](TZLBArchive&, const std::string&, int32_t) { ++calls; };
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(Core, StreamCRCLeavesThePositionAndSkipsTrailingBytes) {
  TMemoryStream s;
  s.Write("123456789XYZ", 12);
  s.SetPosition(5);
  EXPECT_EQ(Archive.StreamCRC(s, 3), 0xCBF43926u);
  EXPECT_EQ(s.Position(), 5);
  // Skipping the whole stream, or more than it holds, sums nothing and gives 0.
  EXPECT_EQ(Archive.StreamCRC(s, 12), 0u);
  EXPECT_EQ(Archive.StreamCRC(s, 40), 0u);
}

}  // namespace
}  // namespace mirvo
