// zlib's checksums in the Linux stub: inflate's two come from libdeflate, which the stub carries
// anyway for its CRC-32 and its whole-body inflater, and the joining of two CRC-32s (the check of
// a file stored in parts) is computed here. Defined in the program, they keep zlib's own (13 KB of
// tables and code for CRC-32, 2 KB for Adler-32) out of every installer. Each gives the values
// zlib documents, including the initial value for a null buffer.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>

extern "C" {

uLong crc32(uLong crc, const Bytef* buffer, uInt length) {
  if (!buffer) return 0;
  return libdeflate_crc32(static_cast<uint32_t>(crc), buffer, length);
}

uLong adler32(uLong adler, const Bytef* buffer, uInt length) {
  if (!buffer) return 1;
  return libdeflate_adler32(static_cast<uint32_t>(adler), buffer, length);
}

}  // extern "C"

namespace {

constexpr uint32_t Polynomial = 0xEDB88320u;  // reflected: bit 31 is x^0

// a(x) * b(x) modulo the CRC-32 polynomial, in the reflected bit order.
uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0 && a != 0; bit >>= 1) {
    if (a & bit) {
      product ^= b;
      a ^= bit;
    }
    b = (b & 1) ? (b >> 1) ^ Polynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial: the factor that moves a CRC past that many bytes.
uint32_t ShiftFactor(uint64_t bytes) {
  uint32_t factor = 1u << 31;  // x^0
  uint32_t power = 1u << 23;   // x^8, then x^16, x^32, ...
  for (; bytes != 0; bytes >>= 1) {
    if (bytes & 1) factor = MultiplyModulo(power, factor);
    power = MultiplyModulo(power, power);
  }
  return factor;
}

}  // namespace

extern "C" uLong crc32_combine(uLong first, uLong second, z_off_t secondLength) {
  if (secondLength <= 0) return first;
  return MultiplyModulo(ShiftFactor(static_cast<uint64_t>(secondLength)), static_cast<uint32_t>(first)) ^
         static_cast<uint32_t>(second);
}
