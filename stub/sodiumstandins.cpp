// Two functions of libsodium's runtime that the installer stub replaces, for size. The stub only
// checks signatures: it never draws random bytes (libsodium's guarded allocations do, which the stub
// does not use) and never misuses the library's interface. Yet the objects that hold what it needs
// (sodium_memzero, sodium_memcmp, the base64 decoder, BLAKE2b) name these two, and libsodium's own
// definitions would bring its initialisation with every implementation it can choose from (about
// 90 KB). The stub never calls sodium_init, so the portable routines run.
#include <cstddef>
#include <cstdlib>

extern "C" {

[[noreturn]] void sodium_misuse(void) { std::abort(); }

[[noreturn]] void randombytes_buf(void* const, const size_t) { std::abort(); }

}
