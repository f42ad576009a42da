// Reading a Windows icon file (.ico) for the installer's resources: its directory and every image,
// kept byte for byte so the installer shows exactly what the publisher drew. Pure code: the bytes
// come in, the images go out, nothing of the system is asked.
//
// An .ico is a 6-byte header (reserved 0, type 1, image count), then one 16-byte entry per image
// (width, height, colours, reserved, planes, bits per pixel, size, offset), then the images, each a
// PNG or a bitmap without its file header. The decoder treats the file as hostile: every offset and
// size is checked against the file's length before anything is copied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

// The little-endian 16- and 32-bit values at `at` in bytes, as icon files and PE images keep
// them; the caller has checked that they lie within bytes.
inline uint16_t Word(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
inline uint32_t Dword(std::string_view bytes, size_t at) {
  return Word(bytes, at) | static_cast<uint32_t>(Word(bytes, at + 2)) << 16;
}

struct TIconImage {
  uint8_t Width = 0;   // 0 stands for 256
  uint8_t Height = 0;  // 0 stands for 256
  uint8_t ColorCount = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;  // as the directory says; taken from the image when the directory says 0
  std::string Data;       // the image's bytes as the file holds them
};

struct TIconFile {
  std::vector<TIconImage> Images;  // in the file's order
};

// The largest icon file read: the biggest icons Windows shows (256x256, 32 bits, a few sizes)
// come to well under a megabyte.
inline constexpr int64_t MaxIconFileSize = 16 << 20;

// Decodes the bytes of an icon file. Throws Exception (kind Usage) "<source> is not an icon: <why>"
// when the bytes are no icon file (a PNG or bitmap given as it is, a cursor, a header with other
// values, no image, an image outside the file or of no known kind).
TIconFile DecodeIconFile(std::string_view bytes, const std::string& source);

// Reads and decodes the icon file at path: DecodeIconFile's failures, "Cannot open file %s" when it
// cannot be read, and "<path> is not an icon: it is larger than 16 MiB".
TIconFile ReadIconFile(const std::string& path);

}  // namespace mirvo
