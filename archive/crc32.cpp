// CRC-32; see crc32.h. The fast routine is libdeflate's where the build has libdeflate
// (MIRVO_HAVE_LIBDEFLATE), else zlib's crc32 (the Windows stub's cross build, for which there is
// no libdeflate package); both compute the same CRC as the table.
#include "archive/crc32.h"

#ifdef MIRVO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace mirvo {

void BuildCRCTable(TCRCTable& table) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
}

uint32_t UpdateCRCRegister(const TCRCTable& table, uint32_t reg, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) reg = table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  // Both libraries answer a null buffer with the initial value, which would drop the running CRC.
  if (length == 0) return crc;
#ifdef MIRVO_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, length);
#else
  // crc32_z takes a size_t length (zlib 1.2.9 and later), so no length is cut to 32 bits.
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), length));
#endif
}

}  // namespace mirvo
