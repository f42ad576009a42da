// The archive component's limits for mirvo-limited (limitedbuildarchive.cpp) while an object of
// TLoweredLimits lives: set in this process's environment, which the programs it starts inherit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace mirvo::testing {

struct TLimits {
  int64_t FormatLimit = 0;  // 0: the format's own, and so on
  int64_t SplitSize = 0;
  int64_t MaxArchives = 0;
  int64_t MaxEntries = 0;
};

class TLoweredLimits {
 public:
  explicit TLoweredLimits(const TLimits& limits) {
    Set("MIRVO_TEST_FORMAT_LIMIT", limits.FormatLimit);
    Set("MIRVO_TEST_SPLIT_SIZE", limits.SplitSize);
    Set("MIRVO_TEST_MAX_ARCHIVES", limits.MaxArchives);
    Set("MIRVO_TEST_MAX_ENTRIES", limits.MaxEntries);
  }
  ~TLoweredLimits() {
    for (const char* name :
         {"MIRVO_TEST_FORMAT_LIMIT", "MIRVO_TEST_SPLIT_SIZE", "MIRVO_TEST_MAX_ARCHIVES", "MIRVO_TEST_MAX_ENTRIES"})
      unsetenv(name);
  }
  TLoweredLimits(const TLoweredLimits&) = delete;
  TLoweredLimits& operator=(const TLoweredLimits&) = delete;

 private:
  static void Set(const char* name, int64_t value) {
    if (value > 0) setenv(name, std::to_string(value).c_str(), 1);
    else unsetenv(name);
  }
};

}  // namespace mirvo::testing
