// SHA-256 through both of its block functions (the processor's SHA extensions and the portable
// code): the published vectors, every length around a block's padding, input given in chunks of
// every size, and random data against the sha256sum program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/process.h"
#include "testutil.h"
#include "trust/sha256.h"

namespace mirvo {
namespace {

using testing::TBytes;

std::string Hex(const TBytes& bytes) { return DigestText(Sha256(bytes.data(), bytes.size())); }

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Bytes 0, 1, 2... of length, a pattern that shows a byte hashed in the wrong place.
TBytes Counting(size_t length) {
  TBytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// The sha256sum program's digests of each of blobs, written as files of a folder of their own.
std::vector<std::string> Sha256Sum(const std::string& folder, const std::vector<TBytes>& blobs) {
  std::vector<std::string> arguments;
  for (size_t i = 0; i < blobs.size(); ++i) {
    arguments.push_back(std::to_string(i));
    testing::WriteBytes(folder + "/" + arguments.back(), blobs[i]);
  }
  const TProcessResult run = RunProcess("/usr/bin/sha256sum", arguments, folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  std::vector<std::string> digests;
  std::istringstream lines(run.Output);
  for (std::string line; std::getline(lines, line);) digests.push_back(line.substr(0, 64));
  EXPECT_EQ(digests.size(), blobs.size());
  return digests;
}

// Run once with the portable code, once with the processor's extensions (skipped where it has
// none).
class Sha256Engines : public testing::TempDirTest, public ::testing::WithParamInterface<TSha256Engine> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    UsePortableSha256(GetParam() == TSha256Engine::Portable);
    if (Sha256Engine() != GetParam()) GTEST_SKIP() << "this processor has no SHA extensions";
  }
  void TearDown() override {
    UsePortableSha256(false);
    TempDirTest::TearDown();
  }
};

TEST_P(Sha256Engines, GivesThePublishedDigests) {
  struct TCase {
    const char* Name;
    TBytes Input;
    const char* Digest;
  } cases[] = {
      {"Empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Abc", Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"FiftySixBytes", Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"HundredTwelveBytes",
       Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"MillionAs", TBytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Hex(c.Input), c.Digest);
  }
}

// Lengths where the padding fits in the last block, only just, or needs one more.
TEST_P(Sha256Engines, PadsEveryLengthAroundABlockAsSha256SumDoes) {
  const std::vector<size_t> lengths = {0, 1, 54, 55, 56, 57, 63, 64, 65, 118, 119, 120, 121, 127, 128, 129, 191, 192, 1000};
  std::vector<TBytes> blobs;
  for (size_t length : lengths) blobs.push_back(Counting(length));
  const std::vector<std::string> expected = Sha256Sum(Root, blobs);
  ASSERT_EQ(expected.size(), blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(Hex(blobs[i]), expected[i]) << lengths[i] << " bytes";
}

TEST_P(Sha256Engines, InputInChunksOfAnySizeGivesTheDigestOfTheWhole) {
  const TBytes data = testing::RandomBytes(300000, 11);
  const std::string whole = Sha256Sum(Root, {data}).at(0);
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{4096},
                       size_t{65537}, data.size()}) {
    SCOPED_TRACE(chunk);
    TSha256 hash;
    for (size_t at = 0; at < data.size(); at += chunk) hash.Update(data.data() + at, std::min(chunk, data.size() - at));
    EXPECT_EQ(DigestText(hash.Finish()), whole);
    // Finish starts a new digest.
    hash.Update("abc", 3);
    EXPECT_EQ(DigestText(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  // Chunks of changing sizes, empty ones included.
  TSha256 hash;
  size_t at = 0;
  for (size_t step = 0; at < data.size(); ++step) {
    const size_t chunk = std::min(data.size() - at, (step * 37) % 200);
    hash.Update(data.data() + at, chunk);
    at += chunk;
  }
  EXPECT_EQ(DigestText(hash.Finish()), whole);
}

TEST_P(Sha256Engines, RandomDataOfManySizesMatchesSha256Sum) {
  std::vector<TBytes> blobs;
  for (uint32_t seed = 1; seed <= 24; ++seed) blobs.push_back(testing::RandomBytes(seed * seed * 997 % 70001, seed));
  const std::vector<std::string> expected = Sha256Sum(Root, blobs);
  ASSERT_EQ(expected.size(), blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(Hex(blobs[i]), expected[i]) << blobs[i].size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Both, Sha256Engines, ::testing::Values(TSha256Engine::Portable, TSha256Engine::ShaExtensions),
                         [](const ::testing::TestParamInfo<TSha256Engine>& engine) {
                           return engine.param == TSha256Engine::Portable ? "Portable" : "ShaExtensions";
                         });

TEST(Sha256Text, ReadsBackOnlyWhatItWrites) {
  const TSha256Digest digest = Sha256("abc", 3);
  TSha256Digest read{};
  ASSERT_TRUE(ParseDigest(DigestText(digest), read));
  EXPECT_EQ(read, digest);
  const std::string text = DigestText(digest);
  for (const std::string& bad : {text.substr(1), text + "0", std::string(64, 'A'), std::string(63, '0') + "g",
                                 std::string(63, '0') + " ", std::string()}) {
    TSha256Digest unchanged = digest;
    EXPECT_FALSE(ParseDigest(bad, unchanged)) << bad;
    EXPECT_EQ(unchanged, digest);
  }
}

}  // namespace
}  // namespace mirvo
