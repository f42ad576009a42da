// Replays every saved fuzzer input (seeds and former crashes) through the fuzz target's own entry
// function, so an input that once broke the reader or the planner is checked on every test run.
#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz/archivereaderfuzz.h"
#include "platform/files.h"
#include "testutil.h"

#ifndef MIRVO_REGRESSIONS_DIR
#error "MIRVO_REGRESSIONS_DIR must name the saved inputs"
#endif

namespace mirvo {
namespace {

TEST(FuzzRegressions, EverySavedInputRunsClean) {
  std::vector<TDirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(MIRVO_REGRESSIONS_DIR, entries));
  int replayed = 0;
  for (const auto& entry : entries) {
    if (entry.IsDirectory || entry.Name == "." || entry.Name == "..") continue;
    SCOPED_TRACE(entry.Name);
    testing::TBytes bytes = testing::ReadBytes(std::string(MIRVO_REGRESSIONS_DIR) + "/" + entry.Name);
    FuzzArchiveReader(bytes.data(), bytes.size());
    ++replayed;
  }
  EXPECT_GE(replayed, 4);
}

}  // namespace
}  // namespace mirvo
