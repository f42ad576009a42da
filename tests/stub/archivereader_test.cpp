// The locating reader on its own: finding an archive behind any prefix, both registry forms,
// files too short to hold a footer, and streamed bodies that come back byte for byte.
#include <gtest/gtest.h>

#include <memory>

#include "archive/archivereader.h"
#include "archivebuilder.h"
#include "platform/exception.h"

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;

std::unique_ptr<TStream> Memory(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

TBytes ExtractToMemory(TArchiveReader& reader, const TArchiveEntry& entry) {
  TMemoryStream out;
  reader.Extract(entry, out);
  return out.Data();
}

class ArchiveBehindPrefix : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(ArchiveBehindPrefix, FindsStartAndReadsEveryBody) {
  auto [prefixSize, rawRegistry] = GetParam();
  TArchiveBuilder builder;
  builder.RawRegistry = rawRegistry;
  TBytes text = testing::TextBytes(300000, 3);
  TBytes noise = testing::RandomBytes(5000, 4);
  builder.Add("text.txt", text, "\\Docs\\");
  builder.Add("noise.bin", noise, "", true);
  builder.Add("empty", TBytes{}, "", true);
  TBytes archive = builder.Build();
  TArchiveReader reader;
  reader.Open(Memory(testing::Concatenate(testing::RandomBytes(prefixSize, 9), archive)), "installer");
  EXPECT_EQ(reader.ArchiveStart(), static_cast<int64_t>(prefixSize));
  EXPECT_EQ(reader.ArchiveSize(), static_cast<int64_t>(archive.size()));
  ASSERT_EQ(reader.Entries().size(), 3u);
  EXPECT_EQ(reader.Entries()[0].FilePath, "\\Docs\\");
  EXPECT_EQ(ExtractToMemory(reader, reader.Entries()[0]), text);
  EXPECT_EQ(ExtractToMemory(reader, reader.Entries()[1]), noise);
  EXPECT_TRUE(ExtractToMemory(reader, reader.Entries()[2]).empty());
  EXPECT_NO_THROW(reader.Verify());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, ArchiveBehindPrefix,
                         ::testing::Combine(::testing::Values(0u, 1u, 70000u), ::testing::Bool()));

TEST(ArchiveReader, OpensArchiveWithoutEntries) {
  TArchiveReader reader;
  reader.Open(Memory(TArchiveBuilder().Build()), "empty");
  EXPECT_TRUE(reader.Entries().empty());
  EXPECT_EQ(reader.ArchiveStart(), 0);
}

TEST(ArchiveReader, RejectsFilesShorterThanFooter) {
  for (size_t size : {0u, 1u, 35u}) {
    TArchiveReader reader;
    try {
      reader.Open(Memory(TBytes(size, 0)), "short");
      FAIL() << size;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_NE(e.Message().find("shorter than an archive footer"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(reader.IsOpen());
  }
}

TEST(ArchiveReader, ReportsProgressUpToTheFileSize) {
  TArchiveBuilder builder;
  builder.Add("big.txt", testing::TextBytes(1000000, 5));
  TArchiveReader reader;
  reader.Open(Memory(builder.Build()), "big");
  int64_t last = -1;
  int calls = 0;
  reader.Test(reader.Entries()[0], [&](int64_t done, int64_t total) {
    EXPECT_GT(done, last);
    EXPECT_EQ(total, 1000000);
    last = done;
    ++calls;
  });
  EXPECT_EQ(last, 1000000);
  EXPECT_GT(calls, 1);  // streamed in blocks, not inflated whole
}

}  // namespace
}  // namespace mirvo
