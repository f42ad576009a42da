// Small real icons for the tests: a bitmap image and a PNG image, and an .ico file of any of them,
// made byte by byte so that each test knows exactly what every image holds.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::testing {

inline void PutLe(std::string& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
inline void PutBe32(std::string& bytes, uint32_t value) {
  for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// An icon image as a bitmap without its file header: 32 bits per pixel, all of colour argb, the
// colour rows followed by an all-opaque mask.
inline std::string BitmapImage(int size, uint32_t argb) {
  std::string image;
  PutLe(image, 40, 4);
  PutLe(image, static_cast<uint32_t>(size), 4);
  PutLe(image, static_cast<uint32_t>(size * 2), 4);  // the colour and the mask
  PutLe(image, 1, 2);
  PutLe(image, 32, 2);
  for (int i = 0; i < 6; ++i) PutLe(image, 0, 4);
  for (int i = 0; i < size * size; ++i) PutLe(image, argb, 4);
  const int maskRow = (size + 31) / 32 * 4;
  image.append(static_cast<size_t>(maskRow * size), '\0');
  return image;
}

// A PNG image of size x size pixels, red, green, blue and alpha, all of one colour.
inline std::string PngImage(int size, uint32_t rgba) {
  auto chunk = [](std::string& png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBe32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBe32(header, static_cast<uint32_t>(size));
  PutBe32(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(png, "IHDR", header);
  std::string rows;
  for (int y = 0; y < size; ++y) {
    rows.push_back('\0');
    for (int x = 0; x < size; ++x) PutBe32(rows, rgba);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

struct TCraftedImage {
  int Size;
  std::string Data;
  uint16_t BitCount = 32;  // what the directory says
};

// An .ico file of images, in that order, each behind the directory.
inline std::string IconFileOf(const std::vector<TCraftedImage>& images) {
  std::string file;
  PutLe(file, 0, 2);
  PutLe(file, 1, 2);
  PutLe(file, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    file.push_back(static_cast<char>(image.Size >= 256 ? 0 : image.Size));
    file.push_back(static_cast<char>(image.Size >= 256 ? 0 : image.Size));
    file.push_back('\0');
    file.push_back('\0');
    PutLe(file, 1, 2);
    PutLe(file, image.BitCount, 2);
    PutLe(file, static_cast<uint32_t>(image.Data.size()), 4);
    PutLe(file, offset, 4);
    offset += static_cast<uint32_t>(image.Data.size());
  }
  for (const auto& image : images) file += image.Data;
  return file;
}

// The icon the tests give their installers: a 16-pixel bitmap and a 32-pixel PNG.
inline std::string TwoImageIcon() {
  return IconFileOf({{16, BitmapImage(16, 0xFFCC2200)}, {32, PngImage(32, 0x2266CCFF)}});
}

}  // namespace mirvo::testing
