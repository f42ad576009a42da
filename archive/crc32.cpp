// CRC-32; see crc32.h. The fast routine is libdeflate's, which equals the table's result.
#include "archive/crc32.h"

#include <libdeflate.h>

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
  // libdeflate answers a null buffer with the initial value, which would drop the running CRC.
  if (length == 0) return crc;
  return libdeflate_crc32(crc, data, length);
}

}  // namespace mirvo
