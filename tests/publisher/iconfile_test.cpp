// The reader of .ico files: every image kept byte for byte with its directory's sizes, and each
// kind of file that is not an icon refused with its reason.
#include <gtest/gtest.h>

#include "app/core/iconfile.h"
#include "platform/files.h"
#include "iconcraft.h"
#include "platform/exception.h"
#include "testutil.h"

namespace mirvo {
namespace {

using namespace testing;

// Two images of different kinds, a 16-pixel bitmap and then a 48-pixel PNG, so both the order and
// each image's bytes are checked whatever the image's format.
TEST(IconFile, KeepsEveryImageByteForByteInTheFilesOrder) {
  const std::string bitmap = BitmapImage(16, 0xFF112233), png = PngImage(48, 0x445566FF);
  const TIconFile icon = DecodeIconFile(IconFileOf({{16, bitmap}, {48, png}}), "two.ico");
  ASSERT_EQ(icon.Images.size(), 2u);
  EXPECT_EQ(icon.Images[0].Data, bitmap);
  EXPECT_EQ(icon.Images[0].Width, 16);
  EXPECT_EQ(icon.Images[1].Data, png);
  EXPECT_EQ(icon.Images[1].Height, 48);
  EXPECT_EQ(icon.Images[1].BitCount, 32);
}

// Some tools leave the directory's bits per pixel at 0; the group Windows picks sizes from needs
// them, so they are taken from the image itself.
TEST(IconFile, ABitCountTheDirectoryLeavesOutIsTakenFromTheImage) {
  // The third field of each image is the directory's bit count, here 0 for both, so any 32 seen
  // below must come from the image data itself.
  const TIconFile icon =
      DecodeIconFile(IconFileOf({{16, BitmapImage(16, 0), 0}, {256, PngImage(256, 0), 0}}), "zero.ico");
  EXPECT_EQ(icon.Images[0].BitCount, 32);
  // Planes is filled in along with the bit count, as 1.
  EXPECT_EQ(icon.Images[0].Planes, 1);
  EXPECT_EQ(icon.Images[1].BitCount, 32);  // 8 bits times red, green, blue and alpha
  EXPECT_EQ(icon.Images[1].Width, 0) << "256 pixels are written as 0, as the file has it";
}

// One refusal case: Name becomes the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P, Bytes go to the decoder, and Reason is the text expected after "<path>
// is not an icon: ".
struct TRefusal {
  const char* Name;
  std::string Bytes;
  std::string Reason;
};

// Overwrites with.size() bytes of a copy, starting at at, so the length stays the same;
// Patched(Good, 2, "\2") changes the header's type word from 1 to 2, which the Cursor case expects
// to be read as a cursor.
std::string Patched(std::string bytes, size_t at, const std::string& with) { return bytes.replace(at, with.size(), with); }

class IconRefusal : public ::testing::TestWithParam<TRefusal> {};

TEST_P(IconRefusal, SaysWhyTheFileIsNotAnIcon) {
  // FAIL() is reached only when the decoder returns; a throw jumps past it to the checks on the
  // exception.
  try {
    DecodeIconFile(GetParam().Bytes, "art/x.ico");
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "art/x.ico is not an icon: " + GetParam().Reason);
    EXPECT_EQ(e.Kind(), TErrorKind::Usage);
  }
}

// A valid one-image icon that the cut and patched cases start from. 22 is the 6-byte header plus
// one 16-byte directory entry, and 22 + 1128 = 1150 bytes, one more than the 1149 the
// ImageCutShort copy holds.
const std::string Good = IconFileOf({{16, BitmapImage(16, 0xFF000000)}});

// Offsets 14 and 18 fall in Good's only directory entry, 6 + 8 and 6 + 12: its size and its
// offset. Writing 0 at 14 makes the image empty, and writing 4 at 18 points it into the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconRefusal,
    ::testing::Values(
        TRefusal{"Empty", "", "it is empty"},
        TRefusal{"Png", PngImage(16, 0), "it is a PNG image; an icon file (.ico) holds the images (icotool -c makes one from PNGs)"},
        TRefusal{"Bitmap", "BM" + std::string(60, '\0'), "it is a bitmap image (.bmp); an icon file (.ico) holds the images"},
        TRefusal{"ShorterThanAHeader", std::string("\0\0\1", 3), "it is 3 bytes long, shorter than an icon's header"},
        TRefusal{"Cursor", Patched(Good, 2, std::string("\2", 1)), "it is a cursor (.cur)"},
        TRefusal{"OtherHeader", "hello, world", "its header is not an icon's (it does not start with 00 00 01 00)"},
        TRefusal{"NoImage", std::string("\0\0\1\0\0\0", 6), "it holds no image"},
        TRefusal{"DirectoryCutShort", Good.substr(0, 20), "its header names 1 images, but the file ends inside their directory"},
        TRefusal{"ImageCutShort", Good.substr(0, Good.size() - 1),
                 "image 1 of 1 lies outside the file (1128 bytes at offset 22; the file has 1149)"},
        TRefusal{"ImageOverTheDirectory", Patched(Good, 18, std::string("\4\0\0\0", 4)),
                 "image 1 of 1 starts inside the icon's directory (at offset 4)"},
        TRefusal{"EmptyImage", Patched(Good, 14, std::string("\0\0\0\0", 4)), "image 1 of 1 is empty"},
        TRefusal{"NoKnownImage", IconFileOf({{16, std::string(64, 'x')}}), "image 1 of 1 is neither a PNG nor a bitmap"}),
    [](const auto& test) { return std::string(test.param.Name); });

// Only the path is required in the message for a missing file; the rest of its wording is not
// checked.
TEST_F(TempDirTest, AnIconFileIsReadFromDiskAndAMissingOneNamed) {
  WriteText(Path("two.ico"), TwoImageIcon());
  EXPECT_EQ(ReadIconFile(Path("two.ico")).Images.size(), 2u);
  try {
    ReadIconFile(Path("none.ico"));
    FAIL() << "read a missing file";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(Path("none.ico")), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// The fuzz target's seeds, replayed: real icons made by other tools, each read whole.
TEST(IconFile, TheFuzzSeedsAreIconsItReadsWhole) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(MIRVO_SOURCE_DIR "/fuzz/icons", entries);
  int read = 0;
  for (const auto& entry : entries) {
    if (!entry.Name.ends_with(".ico")) continue;
    SCOPED_TRACE(entry.Name);
    const std::string path = MIRVO_SOURCE_DIR "/fuzz/icons/" + entry.Name;
    const TIconFile icon = ReadIconFile(path);
    // Every seed must decode to at least one image, and no image may be left with a bit count of
    // 0.
    EXPECT_FALSE(icon.Images.empty());
    for (const auto& image : icon.Images) EXPECT_NE(image.BitCount, 0);
    ++read;
  }
  // At least three seeds must be read, so an emptied or moved seed directory fails instead of
  // passing with nothing checked.
  EXPECT_GE(read, 3);
}

}  // namespace
}  // namespace mirvo
