// libFuzzer target for the .ico reader (app/core/iconfile.h): arbitrary bytes must either decode
// into images that lie wholly within the input, or be refused with the reader's Exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/iconfile.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const mirvo::TIconFile icon = mirvo::DecodeIconFile(bytes, "fuzz.ico");
    size_t total = 0;
    for (const auto& image : icon.Images) {
      if (image.Data.empty() || image.Data.size() > size) std::abort();
      total += image.Data.size();
    }
    if (icon.Images.empty() || icon.Images.size() > 65535) std::abort();
    (void)total;
  } catch (const mirvo::Exception&) {
  }
  return 0;
}
