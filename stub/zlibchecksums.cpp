// zlib's inflate, in the Linux stub, takes its two checksums from libdeflate, which the stub
// carries anyway for its CRC-32 and its whole-body inflater. Defined here, they keep zlib's own
// (13 KB of tables and code for CRC-32, 2 KB for Adler-32) out of every installer. Both give the
// values zlib documents, including the initial value for a null buffer.
#include <libdeflate.h>
#include <zlib.h>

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
