// Where a PE image keeps what Authenticode leaves out of its hash: the real Windows stub, before
// and after osslsigncode signs it (the bytes of the ranges must not change), and crafted files
// that are PE images or only look like one.
#include "trust/authenticode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/filestream.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH)
#error "MIRVO_WINDOWS_STUB_PATH must be defined"
#endif

namespace mirvo {
namespace {

using testing::TBytes;

TAuthenticodeLayout LayoutOf(const TBytes& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return ReadAuthenticodeLayout(stream);
}

// The bytes of the ranges, one after another.
TBytes Covered(const TBytes& bytes, const std::vector<TByteRange>& ranges) {
  TBytes out;
  for (const TByteRange& range : ranges) out.insert(out.end(), bytes.begin() + range.Start, bytes.begin() + range.End);
  return out;
}

void Put32(TBytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A minimal PE image's headers: DOS header, "PE\0\0" at 0x80, a file header and an optional
// header of the given magic with five data directories, then filler up to size.
TBytes CraftedPe(uint16_t magic, size_t size = 1024) {
  TBytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, 0x80);
  bytes[0x80] = 'P';
  bytes[0x81] = 'E';
  const size_t directories = magic == 0x20B ? 112 : 96;
  const uint16_t optionalSize = static_cast<uint16_t>(directories + 5 * 8);
  bytes[0x80 + 20] = static_cast<uint8_t>(optionalSize);
  bytes[0x80 + 21] = static_cast<uint8_t>(optionalSize >> 8);
  bytes[0x98] = static_cast<uint8_t>(magic);
  bytes[0x99] = static_cast<uint8_t>(magic >> 8);
  Put32(bytes, 0x98 + directories - 4, 5);
  return bytes;
}

class Authenticode : public testing::TempDirTest {};

// The real stub is a PE32+ image: the checksum at 64 and the certificate entry at 144 into its
// optional header. osslsigncode changes exactly what the ranges leave out: the covered bytes of
// the signed stub are the unsigned stub's, followed by the zeros that align the table.
TEST_F(Authenticode, SigningChangesNothingInTheRangesOfTheRealStub) {
  if (!FileExists(MIRVO_WINDOWS_STUB_PATH)) return testing::SkipOrFail("no stub-win64.exe (the windows-stub preset)");
  const TBytes stub = testing::ReadBytes(MIRVO_WINDOWS_STUB_PATH);
  TFileStream file(MIRVO_WINDOWS_STUB_PATH, TFileMode::OpenReadShareDenyWrite);
  const TAuthenticodeLayout layout = ReadAuthenticodeLayout(file);
  ASSERT_TRUE(layout.PortableExecutable);
  EXPECT_TRUE(layout.Pe32Plus);
  const int64_t pe = stub[0x3C] | stub[0x3D] << 8;
  EXPECT_EQ(layout.ChecksumOffset, pe + 24 + 64);
  EXPECT_EQ(layout.CertificateEntryOffset, pe + 24 + 144);
  EXPECT_EQ(layout.CertificateTableSize, 0);
  EXPECT_FALSE(layout.CertificateTableEndsFile);
  EXPECT_EQ(layout.HashEnd, static_cast<int64_t>(stub.size()));
  const std::vector<TByteRange> ranges = AuthenticodeRanges(layout, layout.HashEnd);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], (TByteRange{0, layout.ChecksumOffset}));
  EXPECT_EQ(ranges[1], (TByteRange{layout.ChecksumOffset + 4, layout.CertificateEntryOffset}));
  EXPECT_EQ(ranges[2], (TByteRange{layout.CertificateEntryOffset + 8, layout.HashEnd}));

  const std::string openssl = testing::FindProgram("openssl"), signer = testing::FindProgram("osslsigncode");
  if (openssl.empty() || signer.empty()) return testing::SkipOrFail("openssl or osslsigncode missing (tools/setup.sh)");
  auto certificate = RunProcess(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                          "/CN=Mirvo test", "-keyout", Path("key.pem"), "-out", Path("cert.pem")});
  ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  // Three lengths, so that the table's alignment takes a different number of zeros.
  for (size_t extra : {0u, 3u, 7u}) {
    SCOPED_TRACE(extra);
    TBytes program = stub;
    program.insert(program.end(), extra, 'x');
    testing::WriteBytes(Path("in.exe"), program);
    std::remove(Path("out.exe").c_str());
    auto sign = RunProcess(signer, {"sign", "-certs", Path("cert.pem"), "-key", Path("key.pem"), "-in", Path("in.exe"),
                                    "-out", Path("out.exe")});
    ASSERT_EQ(sign.ExitCode, 0) << sign.Output << sign.Errors;
    const TBytes signedProgram = testing::ReadBytes(Path("out.exe"));
    const TAuthenticodeLayout before = LayoutOf(program), after = LayoutOf(signedProgram);
    ASSERT_TRUE(after.CertificateTableEndsFile);
    EXPECT_EQ(after.HashEnd, after.CertificateTableOffset);
    EXPECT_EQ(after.HashEnd, before.HashEnd + AuthenticodePadding(before.HashEnd));
    EXPECT_EQ(AuthenticodePadding(after.HashEnd), 0);
    EXPECT_NE(TBytes(signedProgram.begin(), signedProgram.begin() + before.HashEnd), program);
    TBytes expected = Covered(program, AuthenticodeRanges(before, before.HashEnd));
    expected.insert(expected.end(), static_cast<size_t>(AuthenticodePadding(before.HashEnd)), 0);
    EXPECT_EQ(Covered(signedProgram, AuthenticodeRanges(after, after.HashEnd)), expected);
    // A range cut short at the program's own end, as a signature over part of the file uses it.
    EXPECT_EQ(Covered(signedProgram, AuthenticodeRanges(after, before.HashEnd)),
              Covered(program, AuthenticodeRanges(before, before.HashEnd)));
  }
}

struct TCraftedCase {
  const char* Name;
  TBytes Bytes;
  bool PortableExecutable;
  bool TableEndsFile;
};

class CraftedLayout : public ::testing::TestWithParam<TCraftedCase> {};

TEST_P(CraftedLayout, IsReadAsItIs) {
  const TCraftedCase& c = GetParam();
  const TAuthenticodeLayout layout = LayoutOf(c.Bytes);
  EXPECT_EQ(layout.PortableExecutable, c.PortableExecutable);
  EXPECT_EQ(layout.CertificateTableEndsFile, c.TableEndsFile);
  const int64_t size = static_cast<int64_t>(c.Bytes.size());
  const std::vector<TByteRange> ranges = AuthenticodeRanges(layout, layout.PortableExecutable ? layout.HashEnd : size);
  if (!c.PortableExecutable) {
    EXPECT_EQ(layout.ChecksumOffset, 0);
    EXPECT_EQ(ranges, (std::vector<TByteRange>{{0, size}}));
    return;
  }
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].End + 4, ranges[1].Start);
  EXPECT_EQ(ranges[1].End + 8, ranges[2].Start);
  EXPECT_EQ(ranges[2].End, c.TableEndsFile ? layout.CertificateTableOffset : size);
}

TBytes WithTable(TBytes bytes, uint16_t magic, uint32_t offset, uint32_t size) {
  const size_t entry = 0x98 + (magic == 0x20B ? 112 : 96) + 32;
  Put32(bytes, entry, offset);
  Put32(bytes, entry + 4, size);
  return bytes;
}

TBytes Changed(TBytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TBytes Cut(TBytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TBytes Elf() {
  TBytes bytes(512, 0);
  bytes[0] = 0x7F;
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Authenticode, CraftedLayout,
    ::testing::Values(
        TCraftedCase{"Pe32", CraftedPe(0x10B), true, false},
        TCraftedCase{"Pe32Plus", CraftedPe(0x20B), true, false},
        TCraftedCase{"SignedPe32", WithTable(CraftedPe(0x10B), 0x10B, 1000, 24), true, true},
        TCraftedCase{"SignedPe32Plus", WithTable(CraftedPe(0x20B), 0x20B, 1000, 24), true, true},
        TCraftedCase{"TableNotAtTheEnd", WithTable(CraftedPe(0x20B), 0x20B, 900, 24), true, false},
        TCraftedCase{"TableInTheHeaders", WithTable(CraftedPe(0x20B, 0x140), 0x20B, 0x100, 0x40), true, false},
        TCraftedCase{"TableTooShort", WithTable(CraftedPe(0x20B), 0x20B, 1020, 4), true, false},
        TCraftedCase{"Elf", Elf(), false, false},
        TCraftedCase{"Empty", TBytes{}, false, false},
        TCraftedCase{"OnlyMz", TBytes{'M', 'Z'}, false, false},
        TCraftedCase{"HeaderPastTheEnd", Changed(CraftedPe(0x20B), 0x3D, 0x10), false, false},
        TCraftedCase{"NoPeSignature", Changed(CraftedPe(0x20B), 0x81, 'X'), false, false},
        TCraftedCase{"UnknownMagic", Changed(CraftedPe(0x20B), 0x98, 0x07), false, false},
        TCraftedCase{"FourDirectories", Changed(CraftedPe(0x20B), 0x98 + 108, 4), false, false},
        TCraftedCase{"OptionalHeaderTooShort", Changed(CraftedPe(0x20B), 0x80 + 20, 100), false, false},
        TCraftedCase{"CutInTheHeader", Cut(CraftedPe(0x20B), 0x120), false, false}),
    [](const ::testing::TestParamInfo<TCraftedCase>& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace mirvo
