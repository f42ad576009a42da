// CRC-32 (reflected, polynomial 0xEDB88320, the CRC of zlib): the table-driven form the format
// defines, and a fast routine whose results are identical.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirvo {

using TCRCTable = std::array<uint32_t, 256>;

void BuildCRCTable(TCRCTable& table);

// One step of the table-driven register: no pre- or post-conditioning.
uint32_t UpdateCRCRegister(const TCRCTable& table, uint32_t reg, const void* data, size_t length);

// CRC-32 continued from crc (0 for a new one), conditioned as zlib's crc32: fast.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

}  // namespace mirvo
