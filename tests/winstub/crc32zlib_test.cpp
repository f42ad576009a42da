// The CRC-32 routine as the Windows stub's build compiles it (zlib's crc32, no libdeflate), checked
// on this host against the table the format defines and against libdeflate, which the other
// builds use: the same answers, also when a CRC is continued piece by piece.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include "archive/crc32.h"
#include "testutil.h"

#ifdef MIRVO_HAVE_LIBDEFLATE
#error "this test checks the build without libdeflate"
#endif

namespace mirvo {
namespace {

uint32_t TableCrc(const testing::TBytes& data) {
  TCRCTable table;
  BuildCRCTable(table);
  return UpdateCRCRegister(table, 0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
}

TEST(Crc32WithoutLibdeflate, EqualsTheTableAndLibdeflate) {
  for (size_t length : {0, 1, 3, 7, 8, 15, 16, 31, 64, 255, 256, 1000, 4096, 65537, (1 << 20) + 3}) {
    testing::TBytes data = testing::RandomBytes(length, static_cast<uint32_t>(length) + 1);
    uint32_t crc = Crc32(0, data.data(), data.size());
    EXPECT_EQ(crc, TableCrc(data)) << length;
    EXPECT_EQ(crc, static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()))) << length;
  }
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);  // the CRC-32 check value
}

TEST(Crc32WithoutLibdeflate, ContinuesAcrossPiecesAndEmptyPieces) {
  testing::TBytes data = testing::TextBytes(100000, 9);
  const uint32_t whole = Crc32(0, data.data(), data.size());
  for (size_t piece : {1, 13, 4096, 65536}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      crc = Crc32(crc, data.data() + at, std::min(piece, data.size() - at));
      crc = Crc32(crc, nullptr, 0);  // an empty piece changes nothing
    }
    EXPECT_EQ(crc, whole) << piece;
  }
}

}  // namespace
}  // namespace mirvo
