// The resource writer on the real Windows stub: what it reads back of its own writing, the checksum
// against the linker's, the version numbers it takes, and the stubs it refuses to rebuild.
#include <gtest/gtest.h>

#include "app/core/peresources.h"
#include "iconcraft.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "testutil.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH)
#error "MIRVO_WINDOWS_STUB_PATH must be defined"
#endif

namespace mirvo {
namespace {

using namespace testing;

TEST(VersionNumber, TakesOneToFourNumbersAndFillsTheRestWithZeros) {
  struct TCase {
    std::string Text;
    std::array<uint16_t, 4> Parts;
  } cases[] = {{"1", {1, 0, 0, 0}}, {"1.2", {1, 2, 0, 0}}, {"10.0.19041", {10, 0, 19041, 0}},
               {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}}, {"0.0.0.0", {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    const TVersionNumber version = ParseVersionNumber(c.Text);
    EXPECT_EQ(version.Parts, c.Parts) << c.Text;
    EXPECT_EQ(version.Text, c.Text);
  }
  for (const std::string bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1a", "-1", " 1", "v1", "1,2", "0000001"}) {
    EXPECT_THROW(ParseVersionNumber(bad), Exception) << bad;
  }
}

TEST(Utf16Text, RefusesWhatIsNotUtf8) {
  EXPECT_EQ(Utf16FromUtf8("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "x"), (std::u16string{u'A', u'\u00e9', u'\u20ac', 0xD83D, 0xDE00}));
  for (const std::string& bad : {std::string("\xff"), std::string("\xc3"), std::string("\xc0\x80"), std::string("\xed\xa0\x80"),
                                std::string("a\0b", 3), std::string("\xf4\x90\x80\x80")})
    EXPECT_THROW(Utf16FromUtf8(bad, "x"), Exception);
}

TInstallerIdentity Identity(const std::string& product) {
  TInstallerIdentity identity;
  identity.ProductName = product;
  identity.Version = ParseVersionNumber("1.2");
  identity.Description = product + " Setup";
  identity.OriginalFilename = "setup.exe";
  identity.InternalName = "setup";
  return identity;
}

class StubResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(MIRVO_WINDOWS_STUB_PATH)) GTEST_SKIP() << "no " << MIRVO_WINDOWS_STUB_PATH << " (windows-stub preset)";
    const TBytes bytes = ReadBytes(MIRVO_WINDOWS_STUB_PATH);
    Stub.assign(bytes.begin(), bytes.end());
  }
  std::string Stub;
};

// The linker wrote the checksum of the image before the build appended the stub's trailer.
TEST_F(StubResources, TheChecksumIsTheLinkersForTheSameBytes) {
  const std::string image = Stub.substr(0, Stub.size() - 36);
  TMemoryStream stream;
  stream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  int64_t offset = 0;
  const uint32_t computed = PeChecksum(stream, offset);
  const uint32_t stored = static_cast<uint8_t>(image[offset]) | static_cast<uint8_t>(image[offset + 1]) << 8 |
                          static_cast<uint8_t>(image[offset + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(image[offset + 3])) << 24;
  EXPECT_EQ(computed, stored);
}

// The writer's section read back by its own reader gives the same section: a stub rebuilt for one
// publisher and then for another is the stub rebuilt for the second directly. The trailer stays.
TEST_F(StubResources, ARebuiltStubRebuildsAsTheOriginalDoes) {
  TInstallerIdentity first = Identity("First Product"), second = Identity("Second");
  first.Icon = DecodeIconFile(TwoImageIcon(), "two.ico");
  second.Icon = DecodeIconFile(IconFileOf({{48, PngImage(48, 0x10203040)}}), "one.ico");
  second.PerMachine = true;
  second.Company = "Second Ltd";
  const std::string direct = RebuildStubResources(Stub, second, "stub");
  EXPECT_EQ(RebuildStubResources(RebuildStubResources(Stub, first, "stub"), second, "stub"), direct);
  EXPECT_EQ(direct.substr(direct.size() - 36), std::string(36, '\xff'));
  EXPECT_EQ(direct.substr(0, 0x400).size(), 0x400u);
  EXPECT_EQ(RebuildStubResources(Stub, second, "stub"), direct) << "the same inputs, the same bytes";
}

TEST_F(StubResources, StubsItCannotRebuildAreRefusedWithTheReason) {
  auto refusal = [](const std::string& stub) {
    try {
      RebuildStubResources(stub, Identity("P"), "s.exe");
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("rebuilt");
  };
  const std::string prefix = "The installer stub s.exe cannot carry the publisher's identity: ";
  EXPECT_EQ(refusal("\x7f" "ELF and more bytes than a DOS header holds, which is sixty-four bytes at least"),
            prefix + "it is not a Windows program (no MZ header)");
  // The certificate-table entry of a PE32+ image: 4 * 8 bytes into the data directories.
  std::string signedStub = Stub;
  const uint32_t pe = static_cast<uint8_t>(Stub[60]) | static_cast<uint8_t>(Stub[61]) << 8;
  signedStub[pe + 24 + 112 + 4 * 8] = 1;
  EXPECT_EQ(refusal(signedStub), prefix + "it is signed with Authenticode already");
  std::string cut = Stub.substr(0, pe + 24 + 50);
  EXPECT_EQ(refusal(cut), prefix + "its PE header is cut short");
}

}  // namespace
}  // namespace mirvo
