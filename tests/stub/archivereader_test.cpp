// The locating reader on its own: finding an archive behind any prefix, both registry forms,
// files too short to hold a footer, and streamed bodies that come back byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "archive/archivereader.h"
#include "archive/chaininfo.h"
#include "archive/signatureentry.h"
#include "archivebuilder.h"
#include "platform/exception.h"
#include "trust/installersignature.h"
#include "trust/installersigning.h"

namespace mirvo {
namespace {

using testing::TArchiveBuilder;
using testing::TBytes;

// Wraps bytes in an in-memory stream for TArchiveReader::Open.
std::unique_ptr<TStream> Memory(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

// Extracts one entry's body into memory and returns its bytes.
TBytes ExtractToMemory(TArchiveReader& reader, const TArchiveEntry& entry) {
  TMemoryStream out;
  reader.Extract(entry, out);
  return out.Data();
}

// Parameters: the number of random bytes placed before the archive, and the builder's RawRegistry
// setting.
class ArchiveBehindPrefix : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(ArchiveBehindPrefix, FindsStartAndReadsEveryBody) {
  // Prefixes of 0, 1 and 70000 bytes are each tried with both registry forms, six cases in all.
  auto [prefixSize, rawRegistry] = GetParam();
  TArchiveBuilder builder;
  builder.RawRegistry = rawRegistry;
  TBytes text = testing::TextBytes(300000, 3);
  TBytes noise = testing::RandomBytes(5000, 4);
  builder.Add("text.txt", text, "\\Docs\\");
  builder.Add("noise.bin", noise, "", true);
  // An empty body, which must extract as zero bytes.
  builder.Add("empty", TBytes{}, "", true);
  TBytes archive = builder.Build();
  TArchiveReader reader;
  reader.Open(Memory(testing::Concatenate(testing::RandomBytes(prefixSize, 9), archive)), "installer");
  // The reader finds the archive's start from the archive itself, whatever comes before it.
  EXPECT_EQ(reader.ArchiveStart(), static_cast<int64_t>(prefixSize));
  EXPECT_EQ(reader.ArchiveSize(), static_cast<int64_t>(archive.size()));
  ASSERT_EQ(reader.Entries().size(), 3u);
  // Entry 0 was added with "\\Docs\\" as its path.
  EXPECT_EQ(reader.Entries()[0].FilePath, "\\Docs\\");
  EXPECT_EQ(ExtractToMemory(reader, reader.Entries()[0]), text);
  EXPECT_EQ(ExtractToMemory(reader, reader.Entries()[1]), noise);
  EXPECT_TRUE(ExtractToMemory(reader, reader.Entries()[2]).empty());
  EXPECT_NO_THROW(reader.Verify());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, ArchiveBehindPrefix,
                         ::testing::Combine(::testing::Values(0u, 1u, 70000u), ::testing::Bool()));

// An archive with no entries still opens, and it starts at 0 because it has no prefix.
TEST(ArchiveReader, OpensArchiveWithoutEntries) {
  TArchiveReader reader;
  reader.Open(Memory(TArchiveBuilder().Build()), "empty");
  EXPECT_TRUE(reader.Entries().empty());
  EXPECT_EQ(reader.ArchiveStart(), 0);
}

TEST(ArchiveReader, RejectsFilesShorterThanFooter) {
  // 35 bytes is the largest size here that must still be refused as shorter than a footer.
  for (size_t size : {0u, 1u, 35u}) {
    TArchiveReader reader;
    try {
      reader.Open(Memory(TBytes(size, 0)), "short");
      FAIL() << size;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_NE(e.Message().find("shorter than an archive footer"), std::string::npos) << e.Message();
    }
    // A failed Open leaves the reader closed.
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
  // The callback's done must rise strictly with each call, and total must always be the full size
  // of the file.
  reader.Test(reader.Entries()[0], [&](int64_t done, int64_t total) {
    EXPECT_GT(done, last);
    EXPECT_EQ(total, 1000000);
    last = done;
    ++calls;
  });
  EXPECT_EQ(last, 1000000);
  // A 1000000-byte file must report progress more than once, and the last report must equal its
  // size.
  EXPECT_GT(calls, 1);  // streamed in blocks, not inflated whole
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// One PrintableText case: the input text, the escaped text expected back, and a label that names
// the test.
struct TPrintableCase {
  const char* Label;
  std::string Text;
  std::string Shown;
};

// Printed as its label, so the test names that ctest lists stay the same from build to build.
void PrintTo(const TPrintableCase& c, std::ostream* out) { *out << c.Label; }

class PrintableTextCases : public ::testing::TestWithParam<TPrintableCase> {};

// Bytes that are not valid UTF-8, and control characters whether raw or UTF-8 encoded, come back
// as \xNN per byte; valid UTF-8 text, a no-break space included, comes back unchanged.
TEST_P(PrintableTextCases, EscapesControlsAndBytesThatAreNotUtf8) {
  EXPECT_EQ(PrintableText(GetParam().Text), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintableTextCases,
    ::testing::Values(TPrintableCase{"Plain", "readme.txt", "readme.txt"},
                      TPrintableCase{"C0AndDelete", "a\x1b[2J\x7f", "a\\x1B[2J\\x7F"},
                      TPrintableCase{"C1AsUtf8", "a\xC2\x9B" "2Jb", "a\\xC2\\x9B2Jb"},
                      TPrintableCase{"LoneC1Byte", "a\x9B" "2J", "a\\x9B2J"},
                      TPrintableCase{"LatinOneByte", "caf\xE9", "caf\\xE9"},
                      TPrintableCase{"Utf8Letters", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA6", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA6"},
                      TPrintableCase{"NoBreakSpaceIsNoControl", "\xC2\xA0", "\xC2\xA0"},
                      TPrintableCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      TPrintableCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
                      TPrintableCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      TPrintableCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      TPrintableCase{"CutSequence", "x\xE2\x82", "x\\xE2\\x82"},
                      TPrintableCase{"CutSequenceBeforeAscii", "\xE2\x82z", "\\xE2\\x82z"}),
    [](const ::testing::TestParamInfo<TPrintableCase>& param) { return std::string(param.param.Label); });

// A record with the given names, as the registry stores it.
testing::TBytes Record(const std::string& path, const std::string& name, int32_t size) {
  // DataOffset, CRC and StoredRaw are fixed values; only the names and the size vary between
  // records.
  TArchiveEntry entry;
  entry.FilePath = path;
  entry.FileName = name;
  entry.UncompressedSize = entry.StoredSize = size;
  entry.DataOffset = 7;
  entry.FileCRC = 0xCAFEF00D;
  entry.StoredRaw = 1;
  auto bytes = entry.Encode();
  return testing::TBytes(bytes.begin(), bytes.end());
}

TEST(EntryList, HoldsRecordsAsTheyWereStored) {
  TEntryList list;
  std::vector<TArchiveEntry> expected;
  // 5000 records of varying sizes: names grow by up to 250 bytes, paths by up to 239, and every
  // third path is empty, so records of many lengths sit side by side in the list.
  for (int i = 0; i < 5000; ++i) {
    std::string name = "file" + std::to_string(i) + std::string(static_cast<size_t>(i % 251), 'n');
    std::string path = i % 3 == 0 ? std::string() : "dir" + std::to_string(i % 17) + "/" + std::string(static_cast<size_t>(i % 240), 'p');
    testing::TBytes record = Record(path, name, i);
    list.Add(record.data());
    // The expected entry is decoded from the same bytes, so the list must give back exactly what
    // Decode gives.
    expected.push_back(TArchiveEntry::Decode(record.data()));
  }
  ASSERT_EQ(list.size(), expected.size());
  size_t index = 0;
  // Iterating the list must give the records back in the order they were added.
  for (const auto& entry : list) EXPECT_EQ(entry, expected[index++]);
  EXPECT_EQ(list[4999].UncompressedSize, 4999);
}

TEST(EntryList, RefusesMoreNameBytesThanTheLimit) {
  TEntryList list;
  testing::TBytes record = Record(std::string(255, 'p'), std::string(255, 'n'), 1);
  // Each record carries 255 + 255 = 510 name bytes. With the 256 MiB the message names, 268435456
  // / 510 gives 526344 records, 268435440 bytes, and one more record passes the limit.
  const int64_t fitting = MaxRegistryNameBytes / 510;
  for (int64_t i = 0; i < fitting; ++i) list.Add(record.data());
  try {
    list.Add(record.data());
    FAIL() << "no refusal";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
    EXPECT_NE(e.Message().find("names take more than 256 MiB"), std::string::npos) << e.Message();
  }
  // The refused record is not kept; the list still holds the ones that fit.
  EXPECT_EQ(list.size(), static_cast<size_t>(fitting));
}

TEST(ArchiveReader, RefusesAnArchiveOfMoreEntriesThanAllowed) {
  // The footer alone decides: the registry bytes are never inflated.
  TArchiveBuilder builder;
  // One entry more than the limit, with 1100000 random bytes as the registry, so any attempt to
  // inflate them would fail with a different error.
  builder.EntryCount = MaxRegistryEntries + 1;
  builder.RegistryBytes = testing::RandomBytes(1100000, 3);
  TArchiveReader reader;
  try {
    reader.Open(Memory(builder.Build()), "bomb");
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
    EXPECT_NE(e.Message().find("more than the 2000000 an installer may hold"), std::string::npos) << e.Message();
  }
}

TEST(ArchiveReader, AcceptsBodiesThatTouchAndEmptyBodiesAnywhere) {
  TArchiveBuilder builder;
  builder.Add("a", testing::TextBytes(3000, 1));
  builder.Add("b", testing::RandomBytes(100, 2), "", true);
  // An empty body at offset 5, inside the body of "a", is still accepted; "a" and "b" are stored
  // back to back.
  builder.Add("empty", testing::TBytes{}, "", true).DataOffset = 5;
  TArchiveReader reader;
  reader.Open(Memory(builder.Build()), "touching");
  EXPECT_NO_THROW(reader.Verify());
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// A PE program's headers as much as the reader looks at them (PE32+, 16 data directories), with
// the security directory pointing at [tableStart, tableStart + tableLength).
testing::TBytes PeHeaders(uint32_t tableStart, uint32_t tableLength) {
  // 1024 zero bytes, so an archive appended after them starts at 1024.
  testing::TBytes bytes(1024, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  // The DOS header's offset of the PE header, at 0x3C, points to 0x80.
  WriteLE32(bytes.data() + 0x3C, 0x80);
  uint8_t* pe = bytes.data() + 0x80;
  pe[0] = 'P', pe[1] = 'E';
  pe[20] = 240;  // SizeOfOptionalHeader
  uint8_t* optional = pe + 24;
  // The optional header's magic 0x20B marks PE32+.
  optional[0] = 0x0B, optional[1] = 0x02;
  // In a PE32+ optional header, offset 108 holds the number of data directories and the
  // directories begin at 112.
  WriteLE32(optional + 108, 16);
  // Directory 4 is the certificate table, 8 bytes per directory: its file offset first, then its
  // length.
  WriteLE32(optional + 112 + 4 * 8, tableStart);
  WriteLE32(optional + 112 + 4 * 8 + 4, tableLength);
  return bytes;
}

class SignedProgram : public ::testing::TestWithParam<size_t> {};

TEST_P(SignedProgram, FindsTheArchiveBeforeTheCertificateTable) {
  TArchiveBuilder builder;
  builder.Add("a.txt", testing::TextBytes(5000, 1));
  // The eight parameters change the archive's length by their value, so the zero padding before
  // the table is a different size in each case.
  builder.Add("b.bin", testing::RandomBytes(GetParam() + 100, 2), "", true);
  testing::TBytes archive = builder.Build();
  const size_t archiveEnd = 1024 + archive.size();
  // Rounds the archive's end up to a multiple of 8: an end at 7203 puts the table at 7208, after 5
  // zero bytes.
  const size_t tableStart = (archiveEnd + 7) / 8 * 8;
  testing::TBytes file = testing::Concatenate(PeHeaders(static_cast<uint32_t>(tableStart), 1500), archive);
  file.resize(tableStart, 0);
  testing::TBytes table = testing::RandomBytes(1500, 3);
  file.insert(file.end(), table.begin(), table.end());
  TArchiveReader reader;
  reader.Open(Memory(file), "signed.exe");
  EXPECT_EQ(reader.ArchiveStart(), 1024);
  EXPECT_EQ(reader.ArchiveSize(), static_cast<int64_t>(archive.size()));
  // The MZ and PE headers make the reader treat the file as a Windows installer.
  EXPECT_TRUE(reader.IsWindowsInstaller());
  EXPECT_NO_THROW(reader.Verify());
}

INSTANTIATE_TEST_SUITE_P(Alignments, SignedProgram, ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u));

TEST(SignedProgram, ATableThatDoesNotEndTheFileIsNoSignature) {
  TArchiveBuilder builder;
  builder.Add("a.txt", "a");
  testing::TBytes archive = builder.Build();
  // The directory names a table inside the archive: the archive is still found at the end.
  testing::TBytes file = testing::Concatenate(PeHeaders(1030, 20), archive);
  TArchiveReader reader;
  reader.Open(Memory(file), "setup.exe");
  EXPECT_EQ(reader.ArchiveStart(), 1024);
  EXPECT_EQ(reader.ArchiveSize(), static_cast<int64_t>(archive.size()));
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// A payload of three archives behind a prefix: the first two plain, the last one naming them in
// its chain entry (text made by chainText from the first two's lengths).
struct TChainLayout {
  TBytes First, Second, Last, Prefix;
  TBytes Bytes() const {
    return testing::Concatenate(testing::Concatenate(testing::Concatenate(Prefix, First), Second), Last);
  }
};

// The first archive has two bodies, one under "dir/"; the second has one; the last has its own
// file and the chain entry. alter can change the first two builders before they are built, and
// chainText is given their built lengths.
TChainLayout ChainOf(const std::function<std::string(int64_t first, int64_t second)>& chainText,
                     const std::function<void(TArchiveBuilder&, TArchiveBuilder&)>& alter = {}) {
  TArchiveBuilder first, second, last;
  first.Add("a.txt", testing::TextBytes(70000, 1));
  first.Add("b.bin", testing::RandomBytes(3000, 2), "dir/", true);
  second.Add("c.txt", "see");
  if (alter) alter(first, second);
  TChainLayout layout;
  layout.Prefix = testing::RandomBytes(777, 3);
  layout.First = first.Build();
  layout.Second = second.Build();
  last.Add("d.txt", "the last archive's own");
  // The chain entry's text depends on the built lengths of the first two archives, so it is made
  // last.
  last.Add(ChainEntryName, chainText(static_cast<int64_t>(layout.First.size()), static_cast<int64_t>(layout.Second.size())));
  layout.Last = last.Build();
  return layout;
}

std::string Sound(int64_t first, int64_t second) {
  // Each pair is a start, counted back from the last archive's start, and a length: the first
  // archive begins f + s bytes before the last and is f long, and the second begins s before it
  // and is s long.
  return EncodeChain({{first + second, first}, {second, second}});
}

TEST(ArchiveChain, ReadsEveryArchiveOfThePayloadAsOneRegistry) {
  const TChainLayout layout = ChainOf(Sound);
  TArchiveReader reader;
  reader.Open(Memory(layout.Bytes()), "chain");
  EXPECT_EQ(reader.ArchiveCount(), 3u);
  EXPECT_EQ(reader.ArchiveStart(), static_cast<int64_t>(layout.Prefix.size()));
  EXPECT_EQ(reader.ArchiveSize(), static_cast<int64_t>(layout.Bytes().size() - layout.Prefix.size()));
  const auto& entries = reader.Entries();
  ASSERT_EQ(entries.size(), 5u);
  // The entries of all three archives form one list in payload order, and each entry records the
  // index of the archive it came from.
  const char* names[] = {"a.txt", "b.bin", "c.txt", "d.txt", ChainEntryName};
  const uint32_t archives[] = {0, 0, 1, 2, 2};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].FileName, names[i]);
    EXPECT_EQ(entries[i].Archive, archives[i]);
  }
  // Each archive's offsets count from its own start: the first body of each is at 0.
  EXPECT_EQ(entries[2].DataOffset, 0);
  EXPECT_EQ(ExtractToMemory(reader, entries[0]), testing::TextBytes(70000, 1));
  EXPECT_EQ(ExtractToMemory(reader, entries[1]), testing::RandomBytes(3000, 2));
  EXPECT_EQ(ExtractToMemory(reader, entries[2]), (TBytes{'s', 'e', 'e'}));
  EXPECT_NO_THROW(reader.Verify());
  // A plain reader of the format, locating from the end, finds the last archive whole.
  const TBytes bytes = layout.Bytes();
  const TArchiveFooter footer = TArchiveFooter::Decode(bytes.data() + bytes.size() - ArchiveFooterSize);
  // A reader that knows only the footer finds the last archive's start as the end, less the
  // footer, the registry size and the registry offset.
  const size_t start = bytes.size() - ArchiveFooterSize - static_cast<size_t>(footer.RegistrySize) -
                       static_cast<size_t>(footer.RegistryOffset);
  EXPECT_EQ(start, bytes.size() - layout.Last.size());
  // The last archive's own footer counts just its two entries, d.txt and the chain entry.
  EXPECT_EQ(footer.EntryCount, 2);
  // The last archive's CRC covers its bytes from its start up to the footer.
  EXPECT_EQ(footer.ArchiveCRC, testing::ZlibCrc(bytes, start, bytes.size() - ArchiveFooterSize - start));
}

// A payload of several archives is signed as one: the signature, in the last archive, covers the
// bytes before it (the prefix, every earlier archive) and every archive's records.
TEST(ArchiveChain, ASignatureCoversEveryArchiveOfThePayload) {
  // A fresh key pair; the empty string passed to Decrypt is the password the key was generated
  // with.
  const TKeyPairTexts pair = GenerateKeyPair(std::nullopt);
  const TSecretKey key = TSecretKeyFile::Parse(pair.SecretKey, "k.key").Decrypt("");
  TMemoryStream signedPayload;
  const TBytes bytes = ChainOf(Sound).Bytes();
  signedPayload.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // SignInstaller writes into signedPayload itself, so the signed bytes are read back from it
  // afterwards.
  const std::string minisig = SignInstaller(signedPayload, key, "chain", 1).Minisig;
  const TBytes signedBytes = signedPayload.Data();
  {
    TArchiveReader reader;
    reader.Open(Memory(signedBytes), "chain");
    ASSERT_EQ(reader.ArchiveCount(), 3u);
    // The signature entry comes after the five chain entries, in the last archive, index 2.
    EXPECT_EQ(reader.Entries()[5].FileName, SignatureEntryName);
    EXPECT_EQ(reader.Entries()[5].Archive, 2u);
    EXPECT_NO_THROW(VerifyInstallerSignature(reader, key.PublicKey()));
    EXPECT_NO_THROW(reader.Verify());
    TMessageHash whole;
    whole.Update(signedBytes.data(), signedBytes.size());
    // The minisig returned by SignInstaller verifies against a hash of the whole signed file.
    EXPECT_NO_THROW(VerifySignature(ParseSignature(minisig, "chain.minisig"), key.PublicKey(), whole.Final(), "chain.minisig"));
  }
  // One byte of the prefix, which no CRC covers.
  TBytes changed = signedBytes;
  // Byte 10 lies in the 777-byte prefix, so only the signature can notice the change.
  changed[10] ^= 1;
  TArchiveReader reader;
  reader.Open(Memory(changed), "chain");
  try {
    VerifyInstallerSignature(reader, key.PublicKey());
    ADD_FAILURE() << "a changed prefix passed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
    EXPECT_NE(e.Message().find("does not match"), std::string::npos) << e.Message();
  }
}

// Each case builds a chain that is wrong in one way and must be refused as corrupt, with the
// file's name and the reason in the message.
TEST(ArchiveChain, RefusesAChainThatDoesNotHoldTogether) {
  struct TCase {
    const char* Name;
    std::function<std::string(int64_t, int64_t)> Text;
    std::function<void(TArchiveBuilder&, TArchiveBuilder&)> Alter;
    const char* Said;
  } cases[] = {
      {"Gap", [](int64_t f, int64_t s) { return EncodeChain({{f + s + 1, f}, {s, s}}); }, {}, "a gap before the archive"},
      {"GapBeforeTheLast", [](int64_t f, int64_t s) { return EncodeChain({{f + s + 1, f}, {s + 1, s}}); }, {},
       "a gap before the last archive"},
      {"Overlap", [](int64_t f, int64_t s) { return EncodeChain({{f + s, f + 1}, {s, s}}); }, {}, "overlaps"},
      {"OverlapsTheLast", [](int64_t f, int64_t s) { return EncodeChain({{f + s, f}, {s, s + 1}}); }, {}, "overlap"},
      {"TheSameArchiveTwice", [](int64_t, int64_t s) { return EncodeChain({{s, s}, {s, s}}); }, {}, "overlaps"},
      {"ReachesBeforeTheFile", [](int64_t, int64_t) { return EncodeChain({{1 << 30, 1 << 30}}); }, {},
       "before the start of the file"},
      {"ManyArchivesPastTheFile",
       [](int64_t, int64_t) {
         std::vector<TChainArchive> many;
         // 60000 archives of 36 bytes each, the farthest starting 2160000 bytes back, far before
         // the start of this file.
         for (int64_t k = 60000; k > 0; --k) many.push_back({k * 36, 36});
         return EncodeChain(many);
       },
       {}, "before the start of the file"},
      {"TooManyArchives",
       [](int64_t, int64_t) {
         std::vector<TChainArchive> many;
         // One archive more than the limit, so the count alone refuses it.
         for (int64_t k = MaxChainArchives + 1; k > 0; --k) many.push_back({k * 36, 36});
         return EncodeChain(many);
       },
       {}, "more than 65536 archives"},
      {"TwoArchivesTakenForOne", [](int64_t f, int64_t s) { return EncodeChain({{f + s, f + s}}); }, {},
       "archive 1 of 2 in payload.bin is damaged (it does not start where the chain says)"},
      {"NoArchive", [](int64_t, int64_t) { return std::string("[Chain]\n"); }, {}, "no archive"},
      {"LeadingZero", [](int64_t f, int64_t s) { return "[Chain]\na 0" + std::to_string(f + s) + " 1\n"; }, {}, "bad start"},
      {"ShorterThanAFooter", [](int64_t, int64_t) { return std::string("[Chain]\na 35 35\n"); }, {}, "bad length"},
      {"AnEarlierArchiveDamaged", Sound, [](TArchiveBuilder& first, TArchiveBuilder&) { first.ArchiveCRC = 1; },
       "CRC-32 mismatch"},
      {"AChainInAnEarlierArchive", Sound,
       [](TArchiveBuilder&, TArchiveBuilder& second) { second.Add(".MIRVO-CHAIN", "[Chain]\n"); }, "not the last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TArchiveReader reader;
    try {
      reader.Open(Memory(ChainOf(c.Text, c.Alter).Bytes()), "payload.bin");
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
      EXPECT_NE(e.Message().find("payload.bin"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.Said), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace mirvo
