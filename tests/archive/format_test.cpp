// The on-disk records byte by byte, and the CRC-32 in both its forms.
#include <gtest/gtest.h>

#include "archive/crc32.h"
#include "archive/format.h"
#include "testutil.h"

namespace mirvo {
namespace {

TEST(Records, EntryFieldsLandAtTheirOffsetsLittleEndian) {
  TArchiveEntry e;
  e.FileName = "report.txt";
  e.FilePath = R"(\Data\Docs\)";
  e.UncompressedSize = 0x01020304;
  // -2 is stored in two's complement as FE FF FF FF.
  e.StoredSize = -2;
  e.DataOffset = 0x7FFFFFFF;
  e.FileCRC = 0xCBF43926;
  e.StoredRaw = 1;
  e.Level = 3;
  auto b = e.Encode();
  // Byte 0 is the name's length and bytes 1 to 255 the name. Byte 256 is the path's length and
  // bytes 257 to 511 the path. Then come four little-endian 32-bit fields, StoredRaw, Level and
  // two zero bytes.
  ASSERT_EQ(b.size(), 532u);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 11), "report.txt");
  EXPECT_EQ(b[11], 0);  // bytes behind a name's length are zero
  EXPECT_EQ(b[256], 11);
  EXPECT_EQ(std::string(b.begin() + 257, b.begin() + 268), R"(\Data\Docs\)");
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 512, b.begin() + 532)),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                  0x26, 0x39, 0xF4, 0xCB, 1, 3, 0, 0}));
  EXPECT_EQ(TArchiveEntry::Decode(b.data()), e);
}

TEST(Records, LongNamesAreCutTo255) {
  TArchiveEntry e;
  e.FileName = std::string(300, 'n');
  auto b = e.Encode();
  // The length is a single byte, so 300 is cut to 255 on encoding and the decoded name has 255
  // characters.
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(TArchiveEntry::Decode(b.data()).FileName, std::string(255, 'n'));
}

TEST(Records, FooterFieldsLandAtTheirOffsets) {
  TArchiveFooter f{0xA1B2C3D4, 7, 1, 300, 4096, 1};
  auto b = f.Encode();
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 21)),
            (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 7, 0, 0, 0, 1, 0, 0, 0, 0x2C, 1, 0, 0, 0, 0x10, 0, 0, 1}));
  for (size_t i = 21; i < 36; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(TArchiveFooter::Decode(b.data()), f);
}

TEST(Crc32, TableAndFastRoutineAgreeOnEveryLengthAndSplit) {
  TCRCTable table;
  BuildCRCTable(table);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  const char* check = "123456789";
  EXPECT_EQ(Crc32(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  auto data = testing::RandomBytes(70000, 7);
  for (size_t length : {0u, 1u, 3u, 15u, 16u, 17u, 63u, 64u, 255u, 1000u, 4097u, 65536u, 70000u}) {
    // The table routine works on the raw register: it starts from all ones and is inverted at the
    // end, whereas Crc32 takes and returns finished values.
    uint32_t slow = UpdateCRCRegister(table, 0xFFFFFFFFu, data.data(), length) ^ 0xFFFFFFFFu;
    EXPECT_EQ(Crc32(0, data.data(), length), slow) << length;
    size_t half = length / 3;
    // Passing the first part's CRC as the start value must continue the sum, here with a split at
    // one third.
    EXPECT_EQ(Crc32(Crc32(0, data.data(), half), data.data() + half, length - half), slow) << length;
  }
}

TEST(Levels, SelectZlibLevels) {
  EXPECT_EQ(ZlibLevel(fcNone), 0);
  EXPECT_EQ(ZlibLevel(fcFastest), 1);
  // fcDefault maps to zlib's -1, its default compression level.
  EXPECT_EQ(ZlibLevel(fcDefault), -1);
  EXPECT_EQ(ZlibLevel(fcMaximum), 9);
}

}  // namespace
}  // namespace mirvo
