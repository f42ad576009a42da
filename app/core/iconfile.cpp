// Reading icon files; see iconfile.h.
#include "app/core/iconfile.h"

#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

constexpr size_t HeaderSize = 6;
constexpr size_t EntrySize = 16;
constexpr std::string_view PngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr size_t BitmapInfoHeaderSize = 40;

// Bits per pixel of a PNG image from its header chunk (depth times channels), or 0 when the
// image has none that can be read.
uint16_t PngBitCount(std::string_view image) {
  // signature, chunk length, "IHDR", width, height, bit depth, colour type
  if (image.size() < 26 || image.substr(12, 4) != "IHDR") return 0;
  // Offsets in the PNG: 8 signature, 4 length, 4 "IHDR", 4 width, 4 height, then depth at 24 and
  // colour type at 25; depth 8 with type 6 gives 32 bits.
  const unsigned depth = static_cast<uint8_t>(image[24]);
  unsigned channels = 0;
  switch (static_cast<uint8_t>(image[25])) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // red, green, blue
    case 3: channels = 1; break;  // palette
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // red, green, blue and alpha
    // An unknown colour type yields 0, leaving the entry's BitCount at 0.
    default: return 0;
  }
  return static_cast<uint16_t>(depth * channels);
}

}  // namespace

TIconFile DecodeIconFile(std::string_view bytes, const std::string& source) {
  // Builds the exception for the caller to throw, so every refusal names the source.
  auto refuse = [&source](const std::string& why) {
    return Exception(source + " is not an icon: " + why, TErrorKind::Usage);
  };
  if (bytes.empty()) throw refuse("it is empty");
  // Whole PNG and bitmap files are recognised before any size check, so even a short one gets the
  // specific message.
  if (bytes.starts_with(PngSignature))
    throw refuse("it is a PNG image; an icon file (.ico) holds the images (icotool -c makes one from PNGs)");
  if (bytes.starts_with("BM")) throw refuse("it is a bitmap image (.bmp); an icon file (.ico) holds the images");
  if (bytes.size() < HeaderSize) throw refuse("it is " + std::to_string(bytes.size()) + " bytes long, shorter than an icon's header");
  const uint16_t reserved = Word(bytes, 0), type = Word(bytes, 2), count = Word(bytes, 4);
  if (reserved == 0 && type == 2) throw refuse("it is a cursor (.cur)");
  if (reserved != 0 || type != 1) throw refuse("its header is not an icon's (it does not start with 00 00 01 00)");
  if (count == 0) throw refuse("it holds no image");
  // Computed in size_t, so it cannot overflow: 3 images end the directory at 6 + 3 * 16 = 54.
  const size_t directoryEnd = HeaderSize + size_t{count} * EntrySize;
  if (directoryEnd > bytes.size())
    throw refuse("its header names " + std::to_string(count) + " images, but the file ends inside their directory");

  TIconFile icon;
  icon.Images.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = HeaderSize + i * EntrySize;
    const std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
    TIconImage image;
    image.Width = static_cast<uint8_t>(bytes[entry]);
    image.Height = static_cast<uint8_t>(bytes[entry + 1]);
    image.ColorCount = static_cast<uint8_t>(bytes[entry + 2]);
    image.Planes = Word(bytes, entry + 4);
    image.BitCount = Word(bytes, entry + 6);
    const uint32_t size = Dword(bytes, entry + 8), offset = Dword(bytes, entry + 12);
    if (size == 0) throw refuse(which + " is empty");
    if (offset < directoryEnd) throw refuse(which + " starts inside the icon's directory (at offset " + std::to_string(offset) + ")");
    // Checking offset first keeps bytes.size() - offset from wrapping; a 100-byte file with 20
    // bytes at offset 90 is refused, since only 10 remain.
    if (offset > bytes.size() || size > bytes.size() - offset)
      throw refuse(which + " lies outside the file (" + std::to_string(size) + " bytes at offset " +
                   std::to_string(offset) + "; the file has " + std::to_string(bytes.size()) + ")");
    const std::string_view data = bytes.substr(offset, size);
    if (data.starts_with(PngSignature)) {
      if (image.BitCount == 0) image.BitCount = PngBitCount(data);
    } else if (data.size() >= BitmapInfoHeaderSize && Dword(data, 0) >= BitmapInfoHeaderSize &&
               Dword(data, 0) <= data.size()) {
      // A bitmap without its file header, twice as high as the icon (the colour and the mask).
      if (image.Planes == 0) image.Planes = Word(data, 12);
      // Planes and bits per pixel lie at offsets 12 and 14 of the bitmap info header; they are
      // used only where the directory gave 0.
      if (image.BitCount == 0) image.BitCount = Word(data, 14);
    } else {
      throw refuse(which + " is neither a PNG nor a bitmap");
    }
    // The image is copied byte for byte; a PNG keeps its chunks and a bitmap its mask.
    image.Data.assign(data);
    icon.Images.push_back(std::move(image));
  }
  return icon;
}

TIconFile ReadIconFile(const std::string& path) {
  TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
  const int64_t size = file.Size();
  // The size is checked before anything is allocated, so a huge file is refused without being
  // read.
  if (size > MaxIconFileSize) throw Exception(path + " is not an icon: it is larger than 16 MiB", TErrorKind::Usage);
  std::string bytes(static_cast<size_t>(size), '\0');
  // The whole file is read in one call; a short read surfaces as the stream's own error.
  file.ReadBuffer(bytes.data(), size);
  return DecodeIconFile(bytes, path);
}

}  // namespace mirvo
