// The archive component of mirvo-limited, the command line as the tests build it: the format's
// limit and the size of a file's parts are read from MIRVO_TEST_FORMAT_LIMIT and
// MIRVO_TEST_SPLIT_SIZE (bytes; the split size a multiple of 2 MiB), the most archives and entries
// of a payload from MIRVO_TEST_MAX_ARCHIVES and MIRVO_TEST_MAX_ENTRIES, so that `build` makes
// files in parts and payloads of several archives from a few MiB, and meets the refusals of what
// even they cannot hold. Unset, each keeps the format's own.
#include <cstdlib>
#include <string>

#include "cli/buildarchive.h"
#include "platform/exception.h"

namespace mirvo {
namespace {

class TLimitedArchive : public TZLBArchive {
 public:
  TLimitedArchive() {
    FFormatLimit = Setting("MIRVO_TEST_FORMAT_LIMIT", FFormatLimit);
    FSplitSize = Setting("MIRVO_TEST_SPLIT_SIZE", FSplitSize);
    FMaxArchives = Setting("MIRVO_TEST_MAX_ARCHIVES", FMaxArchives);
    FMaxEntries = Setting("MIRVO_TEST_MAX_ENTRIES", FMaxEntries);
  }

 private:
  static int64_t Setting(const char* name, int64_t otherwise) {
    const char* value = std::getenv(name);
    if (!value || !*value) return otherwise;
    char* end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    if (*end != '\0' || number <= 0) throw Exception(std::string(name) + " must be a number of bytes", TErrorKind::Usage);
    return number;
  }
};

}  // namespace

std::unique_ptr<TZLBArchive> NewBuildArchive() { return std::make_unique<TLimitedArchive>(); }

}  // namespace mirvo
