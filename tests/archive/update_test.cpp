// The update pass: archives written by AddFiles read back byte for byte, the stored fields, folder
// expansion, progress and give-up rules, and the guarantee that a failed pass loses nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "archive/chaininfo.h"
#include "archive/treeinfo.h"
#include "archive/zlbarchive.h"
#include "craft.h"
#include "extract/extraction.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "testutil.h"
#include "trust/sha256.h"

namespace mirvo {
namespace {

using testing::TBytes;

// Counts the work files it hands out.
class TCountingArchive : public TZLBArchive {
 public:
  std::string GetTempFile() override {
    ++TempFiles;
    return TempFileOverride.empty() ? TZLBArchive::GetTempFile() : TempFileOverride;
  }
  int TempFiles = 0;
  std::string TempFileOverride;
  // Lowered, small files reach the format's limit.
  void SetFormatLimit(int64_t limit) { FFormatLimit = limit; }
  void SetSplitSize(int64_t size) { FSplitSize = size; }
  void SetMaxArchives(int64_t count) { FMaxArchives = count; }
  void SetMaxEntries(int64_t count) { FMaxEntries = count; }
};

class Update : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
  }
  std::string File(const std::string& name, const TBytes& bytes) {
    std::string path = Path(name);
    testing::WriteBytes(path, bytes);
    return path;
  }
  void Add(std::initializer_list<std::string> paths) {
    TStringList list(paths);
    Archive.AddFiles(list);
    EXPECT_TRUE(list.Empty());
  }
  // Reads a stored body back from the archive file and inflates it when compressed.
  TBytes Body(const std::string& archivePath, const TArchiveEntry& e) {
    TBytes all = testing::ReadBytes(archivePath);
    TBytes body(all.begin() + e.DataOffset, all.begin() + e.DataOffset + e.StoredSize);
    if (e.StoredRaw) return body;
    TBytes out(static_cast<size_t>(e.UncompressedSize) + 1);
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, body.data(), static_cast<uLong>(body.size())), Z_OK);
    out.resize(length);
    return out;
  }
  // The lengths of the archives that the file holds one after another, from its first byte: one
  // for a plain archive, and as the chain entry of the last one says for several.
  std::vector<int64_t> ArchiveLengths(const std::string& archivePath) {
    TArchiveReader reader;
    reader.Open(archivePath);
    EXPECT_EQ(reader.ArchiveStart(), 0);
    std::vector<int64_t> lengths;
    int64_t before = 0;
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
      if (!IsChainEntry(reader.Entries()[i])) continue;
      std::vector<uint8_t> text;
      EXPECT_TRUE(reader.ReadContent(reader.Entries()[i], text));
      for (const TChainArchive& archive : DecodeChain(std::string(text.begin(), text.end()), archivePath)) {
        lengths.push_back(archive.Length);
        before += archive.Length;
      }
    }
    lengths.push_back(GetFileSize(archivePath) - before);
    EXPECT_EQ(lengths.size(), reader.ArchiveCount());
    return lengths;
  }
  void ExpectRoundTrip(const std::string& archivePath, const std::vector<std::pair<std::string, TBytes>>& files) {
    TZLBArchive reader;
    ASSERT_TRUE(reader.OpenArchive(archivePath));
    ASSERT_EQ(reader.EntryCount(), static_cast<int32_t>(files.size()));
    for (int32_t i = 0; i < reader.EntryCount(); ++i) {
      TArchiveEntry e = reader.GetEntry(i);
      const auto& [name, content] = files[static_cast<size_t>(i)];
      EXPECT_EQ(e.FileName, name);
      EXPECT_EQ(e.UncompressedSize, static_cast<int32_t>(content.size()));
      EXPECT_EQ(e.FileCRC, Crc32(0, content.data(), content.size()));
      EXPECT_EQ(Body(archivePath, e), content) << name;
      if (e.StoredRaw) {
        EXPECT_EQ(e.StoredSize, e.UncompressedSize);
        EXPECT_EQ(e.Level, 0);
      } else {
        EXPECT_LT(e.StoredSize, e.UncompressedSize);
        EXPECT_EQ(e.Level, Archive.CompressionLevel());
      }
    }
  }

  TCountingArchive Archive;
  std::vector<std::string> Log;
};

TEST_F(Update, NewArchiveRoundTripsEveryKindOfFile) {
  Archive.SetCompressionLevel(fcMaximum);
  std::vector<std::pair<std::string, TBytes>> files = {
      {"text.txt", testing::TextBytes(300000)},
      {"noise.bin", testing::RandomBytes(100000)},
      {"empty", {}},
      {"one", {'x'}},
  };
  TStringList list;
  for (auto& [name, bytes] : files) list.Add(File(name, bytes));
  std::string path = Path("out.zlb");
  Archive.CreateArchive(path);
  Archive.AddFiles(list);
  EXPECT_TRUE(Log.empty());
  ExpectRoundTrip(path, files);
  TZLBArchive reader;
  reader.OpenArchive(path);
  EXPECT_EQ(reader.GetEntry(0).StoredRaw, 0);
  EXPECT_EQ(reader.GetEntry(0).Level, fcMaximum);
  EXPECT_EQ(reader.GetEntry(1).StoredRaw, 1);  // incompressible
  EXPECT_EQ(reader.GetEntry(2).StoredRaw, 1);  // an empty file's zlib stream is longer than it
  EXPECT_EQ(reader.GetEntry(2).DataOffset, reader.GetEntry(3).DataOffset);
  EXPECT_TRUE(reader.GetEntry(0).FilePath.empty());
  // The pass ends with the archive reloaded: open, no longer new.
  EXPECT_FALSE(Archive.IsNewArchive());
  EXPECT_EQ(Archive.EntryCount(), 4);
  EXPECT_TRUE(TmpEntries().empty());
}

// A file of dense bytes with a compressible stretch anywhere is compressed, never stored raw:
// deflate shrinks each of these by 15% or more, wherever the stretch lies between the samples.
TEST_F(Update, DenseDataWithACompressibleStretchAnywhereIsCompressed) {
  constexpr size_t Size = 256 * 1024, Stretch = 40 * 1024;
  for (TFileCompressionLevel level : {fcFastest, fcDefault, fcMaximum}) {
    SCOPED_TRACE(static_cast<int>(level));
    Archive.SetCompressionLevel(level);
    TStringList list;
    std::vector<std::pair<std::string, TBytes>> files;
    for (size_t i = 0; i < 8; ++i) {
      TBytes bytes = testing::RandomBytes(Size, static_cast<uint32_t>(i + 7));
      const size_t at = i * (Size - Stretch) / 7;
      const TBytes fill = i % 2 == 0 ? TBytes(Stretch, 0) : testing::TextBytes(Stretch, static_cast<uint32_t>(i));
      std::copy(fill.begin(), fill.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      files.emplace_back("mixed" + std::to_string(i), bytes);
      list.Add(File(files.back().first, bytes));
    }
    files.emplace_back("noise", testing::RandomBytes(Size, 99));
    list.Add(File("noise", files.back().second));
    const std::string path = Path("mixed" + std::to_string(static_cast<int>(level)) + ".zlb");
    Archive.CreateArchive(path);
    Archive.AddFiles(list);
    ExpectRoundTrip(path, files);
    TZLBArchive reader;
    ASSERT_TRUE(reader.OpenArchive(path));
    for (int32_t i = 0; i < 8; ++i) {
      const TArchiveEntry e = reader.GetEntry(i);
      EXPECT_EQ(e.StoredRaw, 0) << e.FileName;
      EXPECT_LT(e.StoredSize, static_cast<int32_t>(Size * 90 / 100)) << e.FileName;
    }
    EXPECT_EQ(reader.GetEntry(8).StoredRaw, 1) << "random bytes throughout stay stored as they are";
  }
}

TEST_F(Update, FilesAroundTheInMemoryLimitRoundTripAndLeaveNoWorkFile) {
  Archive.SetCompressionLevel(fcFastest);
  std::vector<std::pair<std::string, TBytes>> files = {
      {"limit", testing::TextBytes(20971520, 3)},
      {"above", testing::TextBytes(20971521, 4)},
      {"above-noise", testing::RandomBytes(20971600, 5)},
  };
  std::string path = Path("big.zlb");
  Archive.CreateArchive(path);
  Add({File(files[0].first, files[0].second)});
  EXPECT_EQ(Archive.TempFiles, 1);  // the work archive only: compressed in memory
  Add({File(files[1].first, files[1].second), File(files[2].first, files[2].second)});
  // One more work archive and nothing else: large files go into it piece by piece.
  EXPECT_EQ(Archive.TempFiles, 2);
  ExpectRoundTrip(path, files);
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(Update, UpdatingKeepsOldBodiesAndOffsetsAndAppendsNewEntries) {
  std::string path = Path("grow.zlb");
  auto a = testing::TextBytes(5000, 1), b = testing::RandomBytes(3000, 2), c = testing::TextBytes(7000, 3);
  Archive.CreateArchive(path);
  Add({File("a", a)});
  TArchiveEntry first = Archive.GetEntry(0);
  TBytes firstBody = Body(path, first);
  Add({File("b", b)});  // same component: the reload cleared the new-archive state
  TCountingArchive other;
  other.OpenArchive(path);
  TStringList more{File("c", c)};
  other.AddFiles(more);
  ExpectRoundTrip(path, {{"a", a}, {"b", b}, {"c", c}});
  TZLBArchive reader;
  reader.OpenArchive(path);
  EXPECT_EQ(reader.GetEntry(0), first);
  EXPECT_EQ(Body(path, reader.GetEntry(0)), firstBody);
}

// An updated archive keeps the permission bits of an archive of our own; one that another user
// left under the name gives nobody else a write right to ours.
TEST_F(Update, AnUpdateKeepsTheModeOfItsOwnArchiveOnly) {
  const uid_t self = ::geteuid();
  struct TCase {
    mode_t Mode;
    uid_t Owner;
    unsigned Expected;
  } cases[] = {
      {0640, self, 0640},
      {0604, self, 0604},
      {0666, 65534, 0644 & ~CurrentUmask()},
      {0600, 65534, 0644 & ~CurrentUmask()},
  };
  for (const auto& c : cases) {
    const std::string path = Path("modes.zlb");
    DeleteFile(path);
    Archive.CreateArchive(path);
    Add({File("a", testing::TextBytes(100, 1))});
    Archive.CloseArchive();
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    if (c.Owner != self && (self != 0 || ::chown(path.c_str(), c.Owner, c.Owner) != 0)) continue;
    TZLBArchive other;
    other.OpenArchive(path);
    TStringList more{File("b", testing::TextBytes(100, 2))};
    other.AddFiles(more);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.Expected) << std::oct << "0" << c.Mode << " of user " << std::dec << c.Owner;
  }
}

TEST_F(Update, EmptyListsAndFolderOnlyListsWriteCompleteEmptyArchives) {
  ASSERT_TRUE(CreateDirectory(Path("folder")));
  for (bool withFolder : {false, true}) {
    std::string path = Path(withFolder ? "folders.zlb" : "empty.zlb");
    Archive.CreateArchive(path);
    TStringList list;
    if (withFolder) list.Add(Path("folder"));
    Archive.AddFiles(list);
    TArchiveFooter f = Archive.Footer();
    EXPECT_EQ(f.RegistryOffset, 0);
    EXPECT_EQ(f.EntryCount, 0);
    EXPECT_EQ(f.RegistryCompressed, 1);
    EXPECT_EQ(f.FormatVersion, 1);
    EXPECT_EQ(GetFileSize(path), f.RegistrySize + 36);
  }
  EXPECT_TRUE(Log.empty());  // a dropped folder is not reported

  // Updating an archive whose data area is empty copies nothing and still works.
  Add({File("x", {'x'})});
  EXPECT_EQ(Archive.GetEntry(0).DataOffset, 0);
}

TEST_F(Update, NoneLevelStoresEveryBodyRawButCompressesTheRegistry) {
  Archive.SetCompressionLevel(fcNone);
  std::string path = Path("none.zlb");
  Archive.CreateArchive(path);
  Add({File("t", testing::TextBytes(100000))});
  EXPECT_EQ(Archive.GetEntry(0).StoredRaw, 1);
  EXPECT_EQ(Archive.Footer().RegistryCompressed, 1);
}

TEST_F(Update, DuplicatesAreReportedAndStoredAgainMissingFilesSkipped) {
  std::string path = Path("dup.zlb");
  ASSERT_TRUE(CreateDirectory(Path("d")));
  std::string one = File("Same.txt", {'1'}), other = File("d/same.TXT", {'2'});
  std::string missing = Path("missing.txt");
  Archive.CreateArchive(path);
  Add({one, missing, one, other});
  EXPECT_EQ(Log, (std::vector<std::string>{"Unable to open file (" + missing + "): No such file or directory",
                                           one + " already exists in the archive",
                                           other + " already exists in the archive"}));
  EXPECT_EQ(Archive.EntryCount(), 3);
}

TEST_F(Update, SourcesHeldByAnotherWriterAreGivenUp) {
  std::string held = File("held", {'h'}), free = File("free", {'f'});
  TFileStream holder(held, TFileMode::OpenReadWriteExclusive);
  Archive.CreateArchive(Path("h.zlb"));
  Add({held, free});
  EXPECT_EQ(Log, (std::vector<std::string>{"Unable to open file (" + held + "): another program holds it open for writing"}));
  EXPECT_EQ(Archive.EntryCount(), 1);
  EXPECT_EQ(Archive.GetEntry(0).FileName, "free");
}

TEST_F(Update, SavePathsStoresTheDirectoryPart) {
  ASSERT_TRUE(CreateDirectory(Path("data")));
  std::string file = File("data/a.txt", {'a'});
  Archive.SetSavePaths(true);
  Archive.CreateArchive(Path("p.zlb"));
  Add({file});
  EXPECT_EQ(Archive.GetEntry(0).FilePath, Root + "/data/");
  EXPECT_EQ(Archive.GetEntry(0).FileName, "a.txt");
  EXPECT_EQ(Archive.IndexOfEntry(file), 0);
}

// The component gives "/./" no meaning of its own: with SavePaths a path is stored under its
// directory part as it stands, a lookup of that path finds it, and the same path twice is reported.
TEST_F(Update, SavePathsStoresADotFolderAsItStandsAndFindsItAgain) {
  ASSERT_TRUE(CreateDirectory(Path("d")));
  const std::string plain = File("d/a.txt", {'a'});
  const std::string dotted = Path("d/./a.txt");
  Archive.SetSavePaths(true);
  Archive.CreateArchive(Path("dot.zlb"));
  Add({dotted, dotted});
  EXPECT_EQ(Log, (std::vector<std::string>{dotted + " already exists in the archive"}));
  ASSERT_EQ(Archive.EntryCount(), 2);
  EXPECT_EQ(Archive.GetEntry(0).FilePath, Root + "/d/./");
  EXPECT_EQ(Archive.GetEntry(0).FileName, "a.txt");
  EXPECT_EQ(Archive.IndexOfEntry(dotted), 0);
  EXPECT_EQ(Archive.IndexOfEntry(plain), -1);  // stored names are compared as text

  // A rule of the caller's gives the folder part instead.
  TCountingArchive ruled;
  ruled.SetSavePaths(true);
  ruled.StoredFolderRule = [](const std::string&) { return std::string("app/"); };
  ruled.CreateArchive(Path("ruled.zlb"));
  TStringList list{plain};
  ruled.AddFiles(list);
  EXPECT_EQ(ruled.GetEntry(0).FilePath, "app/");
}

// A pass that fails takes its records back, and lookups forget them, even when the next pass adds
// as many records again before anything is looked up.
TEST_F(Update, LookupsAfterAFailedPassSeeOnlyTheRecordsThatStayed) {
  Archive.OnErrorLogged = nullptr;
  const std::string folder = Path("later");
  Archive.CreateArchive(folder + "/k.zlb");
  TStringList first{File("File1.TXT", {'1'})};
  EXPECT_THROW(Archive.AddFiles(first), Exception);  // its folder does not exist: the rename fails
  ASSERT_TRUE(CreateDirectory(folder));
  std::vector<std::pair<int32_t, int32_t>> seen;
  Archive.OnProgress = [&](TZLBArchive& sender, const std::string& msg, int32_t) {
    if (msg.ends_with("/big.txt"))
      seen.emplace_back(sender.IndexOfEntry("File2.TXT"), sender.IndexOfEntry("File1.TXT"));
  };
  Add({File("File2.TXT", {'2'}), File("big.txt", testing::RandomBytes(300000))});
  ASSERT_FALSE(seen.empty());
  for (const auto& [second, gone] : seen) {
    EXPECT_EQ(second, 0);
    EXPECT_EQ(gone, -1);
  }
}

// Lookups go through an index kept beside the registry; it must answer as a walk over the records
// would: the first record of a key, letters A to Z folded, after thousands of additions in one
// pass, in a later pass, after a reload, and after a pass that failed and took its records back.
TEST_F(Update, LookupsFindTheFirstRecordOfAKeyAfterManyAdditionsAndAfterAReload) {
  constexpr int Folders = 8, FilesPerFolder = 250;
  TStringList list;
  for (int d = 0; d < Folders; ++d) {
    ASSERT_TRUE(CreateDirectory(Path("D" + std::to_string(d))));
    for (int f = 0; f < FilesPerFolder; ++f)
      list.Add(File("D" + std::to_string(d) + "/Name" + std::to_string(f) + ".Txt", {}));
  }
  // The same key in other case, last in the list: reported, stored all the same, not found first.
  std::string twin = File("D3/NAME7.txt", {'x'});
  list.Add(twin);
  const int32_t total = Folders * FilesPerFolder + 1;
  const int32_t firstOfTwin = 3 * FilesPerFolder + 7;
  std::string path = Path("many.zlb");
  Archive.SetSavePaths(true);
  Archive.CreateArchive(path);
  Archive.AddFiles(list);
  EXPECT_EQ(Log, (std::vector<std::string>{twin + " already exists in the archive"}));
  ASSERT_EQ(Archive.EntryCount(), total);

  auto expectLookups = [&](const TZLBArchive& archive, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(archive.IndexOfEntry(twin), firstOfTwin);
    EXPECT_EQ(archive.IndexOfEntry(Path("d3/name7.TXT")), firstOfTwin);
    EXPECT_EQ(archive.IndexOfEntry(Path("D0/Name0.Txt")), 0);
    EXPECT_EQ(archive.IndexOfEntry(Path("d7/NAME249.TXT")), total - 2);
    EXPECT_EQ(archive.IndexOfEntry(Path("D7/Name250.Txt")), -1);
    EXPECT_EQ(archive.IndexOfEntry(Path("D7\xC4/Name1.Txt")), -1);
    for (int32_t i = 0; i < total - 1; ++i) {
      TArchiveEntry e = archive.GetEntry(i);
      ASSERT_EQ(archive.IndexOfEntry(e.FilePath + e.FileName), i);
    }
  };
  expectLookups(Archive, "after the pass that added them");

  // A later pass sees the records of the earlier one and its own.
  Log.clear();
  std::string again = Path("d5/name9.txt");
  std::string fresh = File("D5/Fresh", {});
  Add({File("D5/Name9.Txt", {'y'}), fresh});
  EXPECT_EQ(Log, (std::vector<std::string>{Path("D5/Name9.Txt") + " already exists in the archive"}));
  EXPECT_EQ(Archive.IndexOfEntry(again), 5 * FilesPerFolder + 9);
  EXPECT_EQ(Archive.IndexOfEntry(fresh), total + 1);

  // A pass that fails takes its records back, and the index with them.
  Archive.OnErrorLogged = [](TZLBArchive&, const std::string&) { throw Exception("stop"); };
  std::string doomed = File("D1/Doomed", {});
  TStringList failing{doomed, File("D1/name1.TXT", {})};
  EXPECT_THROW(Archive.AddFiles(failing), Exception);
  EXPECT_EQ(Archive.IndexOfEntry(doomed), -1);
  EXPECT_EQ(Archive.IndexOfEntry(fresh), total + 1);

  TZLBArchive reader;
  reader.SetSavePaths(true);
  ASSERT_TRUE(reader.OpenArchive(path));
  ASSERT_EQ(reader.EntryCount(), total + 2);
  expectLookups(reader, "after a reload");
  EXPECT_EQ(reader.IndexOfEntry(fresh), total + 1);
}

TEST_F(Update, RecursionQueuesWhatLiesBelowASubfolderFirstAndEachFileOnce) {
  for (const char* dir : {"in", "in/s", "in/s/t"}) ASSERT_TRUE(CreateDirectory(Path(dir)));
  File("in/a", {'a'});
  File("in/s/b", {'b'});
  File("in/s/t/c", {'c'});
  ASSERT_EQ(symlink(Path("in").c_str(), Path("in/s/loop").c_str()), 0);  // must not be followed
  for (bool savePaths : {false, true}) {
    Log.clear();
    TCountingArchive archive;
    archive.SetRecursePaths(true);
    archive.SetSavePaths(savePaths);
    archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
    std::string path = Path(savePaths ? "tree-paths.zlb" : "tree.zlb");
    archive.CreateArchive(path);
    TStringList list{Path("in/")};
    archive.AddFiles(list);
    ASSERT_EQ(archive.EntryCount(), 3);
    EXPECT_EQ(archive.GetEntry(0).FileName, "c");
    EXPECT_EQ(archive.GetEntry(1).FileName, "b");
    EXPECT_EQ(archive.GetEntry(2).FileName, "a");
    EXPECT_EQ(archive.GetEntry(0).FilePath, savePaths ? Root + "/in/s/t/" : "");
    EXPECT_TRUE(Log.empty());
  }
}

TEST_F(Update, SmallOutputsReportNoProgressAndAThrowingHandlerGivesUpOneFile) {
  std::vector<std::string> captions;
  Archive.OnProgress = [&](TZLBArchive&, const std::string& msg, int32_t) {
    captions.push_back(msg);
    if (msg.find("noise") != std::string::npos) throw Exception("stop");
  };
  std::string small = File("small", testing::TextBytes(50000)), noise = File("noise", testing::RandomBytes(300000));
  std::string path = Path("prog.zlb");
  Archive.CreateArchive(path);
  captions.clear();
  Add({small, noise});
  EXPECT_EQ(Log, (std::vector<std::string>{"Unable to open file (" + noise + ")"}));
  EXPECT_EQ(Archive.EntryCount(), 1);
  for (const auto& c : captions) EXPECT_EQ(c.find("Updating " + small), std::string::npos) << c;
  ExpectRoundTrip(path, {{"small", testing::TextBytes(50000)}});
}

TEST_F(Update, ProgressReportsInputConsumedPerFullOutputBlock) {
  std::vector<int32_t> seen;
  Archive.SetCompressionLevel(fcNone);
  Archive.OnProgress = [&](TZLBArchive&, const std::string& msg, int32_t p) {
    if (msg.rfind("Updating", 0) == 0) seen.push_back(p);
  };
  Archive.CreateArchive(Path("steps.zlb"));
  Add({File("r", testing::RandomBytes(655360))});  // stored blocks: ~10 full output blocks
  ASSERT_GE(seen.size(), 9u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.back(), 100);
  EXPECT_GE(seen.front(), 9);
}

TEST_F(Update, AFailedRegistryCompressionIsReplacedByRawRecords) {
  // Long random names keep the compressed registry past one 65,536-byte block at every level.
  ASSERT_TRUE(CreateDirectory(Path("many")));
  TStringList names;
  for (int i = 0; i < 800; ++i) {
    std::string name;
    for (uint8_t b : testing::RandomBytes(220, static_cast<uint32_t>(i))) name += "0123456789abcdef"[b % 16];
    names.Add(name + std::to_string(i));
    File("many/" + names[i], {static_cast<uint8_t>(i)});
  }
  for (TFileCompressionLevel level : {fcNone, fcMaximum}) {
    TCountingArchive archive;
    archive.SetCompressionLevel(level);
    bool reported = false;
    archive.OnProgress = [&](TZLBArchive&, const std::string& msg, int32_t) {
      if (msg != "Writing archive registry") return;
      reported = true;
      throw Exception("stop");
    };
    TStringList list;
    for (const auto& name : names) list.Add(Path("many/" + name));
    std::string path = Path(level == fcNone ? "raw-none.zlb" : "raw-maximum.zlb");
    archive.CreateArchive(path);
    archive.AddFiles(list);
    EXPECT_TRUE(reported);
    TArchiveFooter f = archive.Footer();
    EXPECT_EQ(f.RegistryCompressed, 0);
    EXPECT_EQ(f.RegistrySize, 0);
    EXPECT_EQ(f.EntryCount, 800);
    EXPECT_EQ(GetFileSize(path), f.RegistryOffset + 800 * 532 + 36);
    EXPECT_EQ(archive.GetEntry(799).FileName, names[799]);
  }
}

class FailedPass : public Update {
 protected:
  void TearDown() override {
    TFileStream::SetWriteFaultHook(nullptr);
    Update::TearDown();
  }
};

TEST_F(FailedPass, AFullDiskEndsThePassAndLosesNothing) {
  std::string path = Path("keep.zlb");
  Archive.CreateArchive(path);
  Add({File("first", testing::TextBytes(10000))});
  TBytes before = testing::ReadBytes(path);
  TArchiveFooter footerBefore = Archive.Footer();

  // The work file gathers small bodies and writes them in one go; a body of a mebibyte or more is
  // written at once. With the files below, the writes are: f0, f1, f2, f3, ... f6, f7, and last
  // the registry and footer, so the failures come on the first body, later bodies and the registry.
  for (int64_t failAfter : {0, 1, 3, 8}) {
    int writes = 0;
    TFileStream::SetWriteFaultHook([&](const std::string& name) {
      return name.rfind(Tmp, 0) == 0 && writes++ >= failAfter;
    });
    TStringList list;
    for (int i = 0; i < 8; ++i)
      list.Add(File("f" + std::to_string(i), i % 2 ? testing::RandomBytes((1u << 20) + 3000) : testing::TextBytes(3000)));
    Log.clear();
    EXPECT_THROW(Archive.AddFiles(list), Exception);
    TFileStream::SetWriteFaultHook(nullptr);
    EXPECT_TRUE(Log.empty()) << "a full disk is not a source file's fault";
    EXPECT_EQ(testing::ReadBytes(path), before);
    EXPECT_TRUE(TmpEntries().empty());
    EXPECT_EQ(Archive.EntryCount(), 1);
    EXPECT_EQ(Archive.Footer(), footerBefore);
    EXPECT_FALSE(Archive.IsNewArchive());
  }
  // The component carries on as if the failed passes never happened.
  Add({File("later", {'l'})});
  ExpectRoundTrip(path, {{"first", testing::TextBytes(10000)}, {"later", {'l'}}});
}

TEST_F(FailedPass, AWorkFileThatCannotBeOpenedFailsBeforeAnythingHappens) {
  std::string path = Path("n.zlb");
  Archive.CreateArchive(path);
  Archive.TempFileOverride = Path("no/such/dir/ZLBwork");
  TStringList list{File("a", {'a'})};
  try {
    Archive.AddFiles(list);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + Archive.TempFileOverride);
  }
  EXPECT_TRUE(Archive.IsNewArchive());
  EXPECT_FALSE(PathExists(path));
}

TEST_F(FailedPass, AnArchiveThatVanishedBeforeTheCopyIsNamed) {
  std::string path = Path("gone.zlb");
  Archive.CreateArchive(path);
  Add({File("a", testing::TextBytes(1000))});
  ASSERT_TRUE(DeleteFile(path));
  TStringList list{File("b", {'b'})};
  try {
    Archive.AddFiles(list);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to open file (" + path + ")");
  }
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(Archive.EntryCount(), 1);
}

TEST_F(Update, ManyMoreFilesThanCoresKeepListOrderAndOnlyTheBadOneIsGivenUp) {
  std::vector<std::pair<std::string, TBytes>> files;
  TStringList list;
  for (int i = 0; i < 60; ++i) {
    std::string name = "f" + std::to_string(i);
    if (i == 31) {
      list.Add(Path("missing-in-the-middle"));
      continue;
    }
    TBytes bytes = i % 3 == 0 ? testing::RandomBytes(static_cast<size_t>(1000 + i * 997), static_cast<uint32_t>(i))
                              : testing::TextBytes(static_cast<size_t>(i * 30011), static_cast<uint32_t>(i));
    list.Add(File(name, bytes));
    files.emplace_back(name, std::move(bytes));
  }
  std::string path = Path("many.zlb");
  Archive.CreateArchive(path);
  Archive.AddFiles(list);
  EXPECT_EQ(Log, (std::vector<std::string>{"Unable to open file (" + Path("missing-in-the-middle") + "): No such file or directory"}));
  ExpectRoundTrip(path, files);
  EXPECT_TRUE(TmpEntries().empty());
}

// Sampling may spare the compressor only data that is incompressible throughout: a file whose
// start is noise and whose rest compresses well is compressed, at every size and level.
TEST_F(Update, OnlyFilesThatLookIncompressibleThroughoutSkipCompression) {
  struct TCase {
    const char* Name;
    TBytes Bytes;
    int64_t MostStored;  // -1: stored as it is
  };
  const std::vector<TCase> cases = {
      {"noise-then-text", testing::Concatenate({testing::RandomBytes(100000, 8), testing::TextBytes(400000, 9)}), 200000},
      {"noise-32k-then-zeros", testing::Concatenate({testing::RandomBytes(32 << 10, 10), TBytes(68 << 10, 0)}), 34000},
      {"noise-2m-then-zeros-8m", testing::Concatenate({testing::RandomBytes(2 << 20, 11), TBytes(8 << 20, 0)}), 2200000},
      {"zeros-between-noise", testing::Concatenate({testing::RandomBytes(70000, 12), TBytes(140000, 0), testing::RandomBytes(70000, 13)}), 150000},
      {"noise", testing::RandomBytes(500000, 14), -1},
      {"small-noise", testing::RandomBytes(3000, 15), -1},
  };
  for (TFileCompressionLevel level : {fcFastest, fcDefault, fcMaximum}) {
    SCOPED_TRACE(static_cast<int>(level));
    TCountingArchive archive;
    archive.SetCompressionLevel(level);
    archive.CreateArchive(Path("probe-" + std::to_string(level) + ".zlb"));
    TStringList list;
    for (const auto& c : cases) list.Add(File(c.Name, c.Bytes));
    archive.AddFiles(list);
    ASSERT_EQ(archive.EntryCount(), static_cast<int32_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
      const TArchiveEntry e = archive.GetEntry(static_cast<int32_t>(i));
      EXPECT_EQ(e.StoredRaw, cases[i].MostStored < 0 ? 1 : 0) << cases[i].Name;
      if (cases[i].MostStored >= 0) {
        EXPECT_LE(e.StoredSize, cases[i].MostStored) << cases[i].Name;
      }
    }
  }
}

TEST_F(Update, LargeFilesWaitingForMemoryAreNotOvertakenByLaterSmallOnes) {
  // Two large incompressible files, then many small ones that hold their whole size: were the
  // small ones allowed to take the memory the second large file waits for, the pass would hang.
  std::vector<std::pair<std::string, TBytes>> files;
  TStringList list;
  for (int i = 0; i < 32; ++i) {
    std::string name = "r" + std::to_string(i);
    TBytes bytes = testing::RandomBytes(i < 2 ? 12u << 20 : 1u << 20, static_cast<uint32_t>(100 + i));
    list.Add(File(name, bytes));
    files.emplace_back(name, std::move(bytes));
  }
  // Holding up the first file gives the workers every chance to run ahead.
  bool held = false;
  Archive.OnProgress = [&](TZLBArchive&, const std::string& msg, int32_t) {
    if (!held && msg.find("/r0") != std::string::npos) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  std::string path = Path("budget.zlb");
  Archive.CreateArchive(path);
  Archive.AddFiles(list);
  EXPECT_TRUE(held);
  ExpectRoundTrip(path, files);
}

// Sizes, offsets and counts are the format's signed 32-bit fields. What they cannot describe ends
// the pass with a message that names the file and the limit: before a work file exists when the
// sizes tell it, else as the body that would pass the limit is written. The archive and the
// component stay as they were. The format's own limit is met with sparse files refused from their
// sizes (nothing of them is read); a limit lowered to a few MiB shows the accepted boundary and the
// refusal of a compressed payload at the price of a few MiB.
struct TLimitCase {
  const char* Label;
  int64_t Limit;
  std::vector<int64_t> Sizes;  // sparse files of zeros; incompressible bytes when Random
  bool Random;
  TFileCompressionLevel Level;
  int Refused;  // the file named, or -1: every file goes in
  const char* Pattern;
  bool BeforeWorkFile;
  size_t Archives = 1;  // when every file goes in: the archives that hold them
  int64_t MaxEntries = MaxRegistryEntries;
  int64_t MaxArchives = MaxChainArchives + 1;
};

void PrintTo(const TLimitCase& c, std::ostream* out) { *out << c.Label; }

class FormatLimit : public Update, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(FormatLimit, IsRefusedNamingTheFileAndTheLimitOrAcceptedUpToIt) {
  const TLimitCase& c = GetParam();
  std::string path = Path("limit.zlb");
  Archive.CreateArchive(path);
  Add({File("first", {'1'})});
  const TBytes before = testing::ReadBytes(path);
  const int tempFilesBefore = Archive.TempFiles;

  TStringList list;
  for (size_t i = 0; i < c.Sizes.size(); ++i) {
    const std::string name = Path("f" + std::to_string(i));
    if (c.Random) {
      testing::WriteBytes(name, testing::RandomBytes(static_cast<size_t>(c.Sizes[i]), static_cast<uint32_t>(i)));
    } else {
      testing::WriteBytes(name, {});
      ASSERT_EQ(::truncate(name.c_str(), c.Sizes[i]), 0);
    }
    list.Add(name);
  }
  Archive.SetFormatLimit(c.Limit);
  Archive.SetCompressionLevel(c.Level);
  Archive.SetMaxEntries(c.MaxEntries);
  Archive.SetMaxArchives(c.MaxArchives);
  if (c.Refused < 0) {
    Archive.AddFiles(list);
    EXPECT_TRUE(Log.empty());
    // Behind the files, the chain entry when there are several archives.
    const size_t chainEntries = c.Archives > 1 ? 1 : 0;
    ASSERT_EQ(Archive.EntryCount(), static_cast<int32_t>(1 + c.Sizes.size() + chainEntries));
    for (size_t i = 0; i < c.Sizes.size(); ++i)
      EXPECT_EQ(Archive.GetEntry(static_cast<int32_t>(i + 1)).UncompressedSize, c.Sizes[i]);
    EXPECT_EQ(Archive.ArchiveCount(), c.Archives);
    const std::vector<int64_t> lengths = ArchiveLengths(path);
    EXPECT_EQ(lengths.size(), c.Archives);
    for (int64_t length : lengths) EXPECT_LE(length, c.Limit);
    TArchiveReader reader;
    reader.Open(path);
    reader.Verify();
    return;
  }
  const std::string named = Path("f" + std::to_string(c.Refused));
  std::string expected = FormatMessage(c.Pattern, named);
  if (c.Pattern == SFileTooLarge) expected = FormatMessage(expected, std::to_string(c.Sizes[static_cast<size_t>(c.Refused)]));
  expected = FormatMessage(expected, std::to_string(c.Pattern == STooManyEntries    ? c.MaxEntries
                                                    : c.Pattern == STooManyArchives ? c.MaxArchives
                                                                                    : c.Limit));
  try {
    Archive.AddFiles(list);
    FAIL() << "the pass went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), expected);
  }
  EXPECT_TRUE(Log.empty()) << Log.front();
  EXPECT_EQ(Archive.TempFiles == tempFilesBefore, c.BeforeWorkFile);
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(testing::ReadBytes(path), before);
  EXPECT_EQ(Archive.EntryCount(), 1);
  EXPECT_FALSE(Archive.IsNewArchive());
}

constexpr int64_t GiB = int64_t{1} << 30, MiB = int64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Table, FormatLimit,
    ::testing::Values(
        TLimitCase{"AFileOf2GiB", INT32_MAX, {2 * GiB}, false, fcFastest, 0, SFileTooLarge, true},
        TLimitCase{"AFileOf4GiBAndOneByte", INT32_MAX, {4 * GiB + 1}, false, fcFastest, 0, SFileTooLarge, true},
        TLimitCase{"AFileOfTheLimitStoredAsItIs", INT32_MAX, {2 * GiB - 1}, false, fcNone, 0, SArchiveTooLarge, true},
        TLimitCase{"FilesStoredAsTheyArePastTheLimitTogether", 4 * MiB, {3 * MiB, 3 * MiB}, false, fcNone, -1, "",
                   false, 2},
        TLimitCase{"AFileOfTheLimitThatShrinks", 4 * MiB, {4 * MiB}, false, fcFastest, -1, "", false},
        TLimitCase{"AFileOneByteOverTheLimit", 4 * MiB, {4 * MiB + 1}, false, fcFastest, 0, SFileTooLarge, true},
        TLimitCase{"CompressedBodiesPastTheLimit", 3 * MiB, {MiB, MiB, MiB}, true, fcFastest, -1, "", false, 2},
        TLimitCase{"AFileStoredWholeThatOutgrowsItsArchive", 4 * MiB, {4 * MiB}, true, fcFastest, 0, SArchiveTooLarge,
                   false},
        TLimitCase{"MoreArchivesThanAPayloadHolds", 3 * MiB, {MiB, MiB, MiB, MiB, MiB}, true, fcFastest, 4,
                   STooManyArchives, false, 1, MaxRegistryEntries, 2},
        TLimitCase{"MoreRecordsThanTheReadersTake", INT32_MAX, std::vector<int64_t>(9, 0), false, fcFastest, 8,
                   STooManyEntries, true, 1, 9}),
    [](const auto& testInfo) { return std::string(testInfo.param.Label); });

// A file past the format's limit, in a pass that keeps a tree, goes in as consecutive parts: each
// an ordinary entry that plain zlib reads, raw or compressed as its own whole body decides, named for
// the file; the tree joins them with the whole file's CRC-32, and extraction gives the file back.
// Parts that end inside a compressed piece, after stored blocks, and at the file's end are all
// here.
TEST_F(Update, AFilePastTheLimitGoesInAsPartsThatJoinIntoIt) {
  constexpr size_t Mi = 1 << 20;
  const TBytes text = testing::TextBytes(13 * Mi, 3);
  TBytes mixed = testing::TextBytes(2 * Mi, 4);
  for (const TBytes& more : {testing::RandomBytes(4 * Mi, 5), testing::TextBytes(7 * Mi, 6)})
    mixed.insert(mixed.end(), more.begin(), more.end());
  const TBytes small = testing::TextBytes(1000, 7);
  const std::string path = Path("parts.zlb");
  Archive.SetFormatLimit(12 * MiB);
  Archive.SetSplitSize(4 * MiB);
  Archive.SetKeepTree(true);
  Archive.SetStoreDigests(true);
  Archive.CreateArchive(path);
  Add({File("text.txt", text), File("small.txt", small), File("mixed.bin", mixed)});
  ASSERT_TRUE(Log.empty()) << Log.front();
  EXPECT_LE(GetFileSize(path), 12 * MiB);

  const std::vector<std::pair<std::string, TBytes>> expected = {
      {"text.txt", TBytes(text.begin(), text.begin() + 4 * Mi)},
      {"text.txt.part002", TBytes(text.begin() + 4 * Mi, text.begin() + 8 * Mi)},
      {"text.txt.part003", TBytes(text.begin() + 8 * Mi, text.begin() + 12 * Mi)},
      {"text.txt.part004", TBytes(text.begin() + 12 * Mi, text.end())},
      {"small.txt", small},
      {"mixed.bin", TBytes(mixed.begin(), mixed.begin() + 4 * Mi)},
      {"mixed.bin.part002", TBytes(mixed.begin() + 4 * Mi, mixed.begin() + 8 * Mi)},
      {"mixed.bin.part003", TBytes(mixed.begin() + 8 * Mi, mixed.begin() + 12 * Mi)},
      {"mixed.bin.part004", TBytes(mixed.begin() + 12 * Mi, mixed.end())},
  };
  TZLBArchive plain;
  ASSERT_TRUE(plain.OpenArchive(path));
  ASSERT_EQ(plain.EntryCount(), static_cast<int32_t>(expected.size() + 1));
  for (size_t i = 0; i < expected.size(); ++i) {
    const TArchiveEntry e = plain.GetEntry(static_cast<int32_t>(i));
    EXPECT_EQ(e.FileName, expected[i].first);
    EXPECT_EQ(e.FileCRC, Crc32(0, expected[i].second.data(), expected[i].second.size())) << e.FileName;
    EXPECT_TRUE(Body(path, e) == expected[i].second) << e.FileName;
  }
  EXPECT_EQ(plain.GetEntry(5).StoredRaw, 0);  // text, then random bytes as stored blocks
  // Its first piece does not shrink but its second does: the whole part decides, a stream.
  EXPECT_EQ(plain.GetEntry(6).StoredRaw, 0);
  EXPECT_EQ(plain.GetEntry(7).StoredRaw, 0);

  TArchiveReader reader;
  reader.Open(path);
  reader.Verify();
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
  ASSERT_TRUE(tree);
  ASSERT_NE(tree->SplitAt(0), nullptr);
  EXPECT_EQ(tree->SplitAt(0)->Parts, 4u);
  EXPECT_EQ(tree->SplitAt(0)->CRC, Crc32(0, text.data(), text.size()));
  EXPECT_EQ(FileSizeAt(&*tree, reader.Entries(), 0), static_cast<int64_t>(text.size()));
  EXPECT_EQ(tree->SplitAt(4), nullptr);
  ASSERT_NE(tree->SplitAt(5), nullptr);
  EXPECT_EQ(tree->SplitAt(5)->CRC, Crc32(0, mixed.data(), mixed.size()));
  // The SHA-256 of a file in parts is the whole file's.
  const std::vector<std::pair<size_t, const TBytes*>> wholeFiles = {{0, &text}, {4, &small}, {5, &mixed}};
  for (const auto& [index, content] : wholeFiles) {
    ASSERT_NE(tree->DigestOf(index), nullptr) << index;
    EXPECT_EQ(*tree->DigestOf(index), Sha256(content->data(), content->size())) << index;
  }

  TExtraction extraction(reader, Path("out"), false);
  extraction.UseTree(&*tree);
  std::vector<size_t> reported;
  extraction.ExtractAll([&](size_t i) { return !IsMetadataEntry(reader.Entries()[i]); },
                        [&](size_t i, const TExtractionResult& result) {
                          EXPECT_EQ(result.Outcome, TEntryOutcome::Extracted) << result.Message;
                          reported.push_back(i);
                        });
  EXPECT_EQ(reported, (std::vector<size_t>{0, 4, 5}));
  EXPECT_EQ(testing::Tree(Path("out")), (std::set<std::string>{"mixed.bin", "small.txt", "text.txt"}));
  EXPECT_TRUE(testing::ReadBytes(Path("out/text.txt")) == text);
  EXPECT_TRUE(testing::ReadBytes(Path("out/mixed.bin")) == mixed);
}

// A pass that keeps a tree with StoreDigests records the SHA-256 of every file it stores, made
// from the one read that gives its body: files of one piece, of exactly one piece, of several
// (hashed piece after piece by whichever worker read each), empty ones, among many small ones.
// Links and further names of a file carry none of their own. Without StoreDigests the archive is
// the same but for the digests: the same entries and bodies, the same tree records.
TEST_F(Update, EveryFileOfATreeCarriesTheSha256OfAllItsBytesWhenAsked) {
  constexpr size_t Mi = 1 << 20;
  std::vector<std::pair<std::string, TBytes>> files = {
      {"empty", {}},
      {"one", {'1'}},
      {"text.txt", testing::TextBytes(70000, 1)},
      {"piece.bin", testing::RandomBytes(2 * Mi, 2)},
      {"piece-and-a-byte.bin", testing::RandomBytes(2 * Mi + 1, 3)},
      {"mixed.bin", testing::Concatenate({testing::TextBytes(3 * Mi, 4), testing::RandomBytes(4 * Mi + 5, 5)})},
  };
  for (int i = 0; i < 40; ++i) files.emplace_back("many" + std::to_string(i), testing::TextBytes(100u + 37u * i, 6u + i));
  TStringList list;
  for (const auto& [name, content] : files) list.Add(File(name, content));
  ASSERT_EQ(::symlink("text.txt", Path("link").c_str()), 0);
  ASSERT_EQ(::link(Path("one").c_str(), Path("second-name").c_str()), 0);
  list.Add(Path("link"));
  list.Add(Path("second-name"));
  const std::string path = Path("digests.zlb"), plainPath = Path("no-digests.zlb");
  Archive.SetKeepTree(true);
  TStringList again = list;
  Archive.CreateArchive(plainPath);
  Archive.AddFiles(again);
  Archive.SetStoreDigests(true);
  Archive.CreateArchive(path);
  Archive.AddFiles(list);
  ASSERT_TRUE(Log.empty()) << Log.front();

  TArchiveReader reader, plain;
  reader.Open(path);
  plain.Open(plainPath);
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader), plainTree = ReadTreeInfo(plain);
  ASSERT_TRUE(plainTree);
  EXPECT_TRUE(plainTree->Digests.empty());
  ASSERT_EQ(plain.Entries().size(), reader.Entries().size());
  for (size_t i = 0; i + 1 < reader.Entries().size(); ++i) {
    const TArchiveEntry a = reader.Entries()[i], b = plain.Entries()[i];
    EXPECT_EQ(a.Encode(), b.Encode()) << a.FileName;  // the tree, last, differs in length
    EXPECT_EQ(plainTree->Of(i).Kind, tree ? tree->Of(i).Kind : TTreeKind::None) << a.FileName;
    EXPECT_EQ(plainTree->Of(i).Mode, tree ? tree->Of(i).Mode : 0) << a.FileName;
    EXPECT_EQ(plainTree->Of(i).Time, tree ? tree->Of(i).Time : TStoredTime{}) << a.FileName;
    EXPECT_EQ(plainTree->DigestOf(i), nullptr);
  }
  ASSERT_TRUE(tree);
  ASSERT_EQ(reader.Entries().size(), files.size() + 3);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, content] = files[i];
    EXPECT_EQ(reader.Entries()[i].FileName, name);
    ASSERT_NE(tree->DigestOf(i), nullptr) << name;
    EXPECT_EQ(*tree->DigestOf(i), Sha256(content.data(), content.size())) << name;
  }
  EXPECT_EQ(tree->Of(files.size()).Kind, TTreeKind::SymbolicLink);
  EXPECT_EQ(tree->DigestOf(files.size()), nullptr);
  EXPECT_EQ(tree->Of(files.size() + 1).Kind, TTreeKind::HardLink);
  EXPECT_EQ(tree->DigestOf(files.size() + 1), nullptr);
  EXPECT_EQ(tree->Digests.size(), files.size());
}

// A pass without a tree records nothing of the kind: its archive has no tree entry at all.
TEST_F(Update, APassWithoutATreeRecordsNoDigests) {
  const std::string path = Path("plain.zlb");
  Archive.CreateArchive(path);
  Add({File("a.txt", testing::TextBytes(5000, 1)), File("b.bin", testing::RandomBytes(3 << 20, 2))});
  TArchiveReader reader;
  reader.Open(path);
  EXPECT_FALSE(ReadTreeInfo(reader));
  ASSERT_EQ(reader.Entries().size(), 2u);
}

// A file in parts that changes while its parts are being written is left out whole: the parts
// already recorded go again, and what follows is stored where they were.
TEST_F(Update, AFileInPartsThatChangesIsLeftOutWithAllItsParts) {
  constexpr size_t Mi = 1 << 20;
  const std::string big = File("big.txt", testing::TextBytes(9 * Mi, 8));
  const std::string after = File("after.txt", testing::TextBytes(5000, 9));
  const std::string path = Path("changed.zlb");
  Archive.SetFormatLimit(8 * MiB);
  Archive.SetSplitSize(2 * MiB);
  Archive.SetKeepTree(true);
  bool touched = false;
  Archive.OnJobProgress = [&](TZLBArchive&, const TJobProgress& progress) {
    if (touched || progress.CurrentFile != big || progress.BytesDone < 3 * MiB) return;
    touched = true;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  };
  Archive.CreateArchive(path);
  Add({big, after});
  ASSERT_TRUE(touched);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_NE(Log[0].find("changed while it was being added"), std::string::npos) << Log[0];
  TArchiveReader reader;
  reader.Open(path);
  reader.Verify();
  ASSERT_EQ(reader.Entries().size(), 2u);
  EXPECT_EQ(reader.Entries()[0].FileName, "after.txt");
  EXPECT_EQ(reader.Entries()[0].DataOffset, 0);
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Of(0).Kind, TTreeKind::File);
  EXPECT_TRUE(tree->Splits.empty());
}

// A payload past the limit goes into several archives one after another, each within the limit,
// wherever the limit falls: on a whole file, inside a file stored in parts, inside a file that then
// goes on in parts of its own, on the tree or the chain entry. Every archive is complete, the chain
// and tree entries end the last one, and the whole extracts as it was packed. A limit that the
// payload does not reach gives the bytes that the format's own gives.
class ChainedPayload : public Update {
 protected:
  static constexpr size_t Ki = 1 << 10, Mi = 1 << 20;
  void SetUp() override {
    Update::SetUp();
    ASSERT_TRUE(CreateDirectory(Path("src")));
    Files = {{"a.txt", testing::TextBytes(300 * Ki, 1)},     {"b.bin", testing::RandomBytes(700 * Ki, 2)},
             {"c.txt", testing::TextBytes(2 * Mi + 500 * Ki, 3)}, {"d.bin", testing::RandomBytes(3 * Mi, 4)},
             {"e.bin", testing::RandomBytes(9 * Mi + 100, 5)}, {"f.txt", testing::TextBytes(10, 6)},
             {"g", {}}};
    for (const auto& [name, content] : Files) {
      testing::WriteBytes(Path("src/" + name), content);
      Paths.push_back(Path("src/" + name));
    }
    ASSERT_EQ(::symlink("a.txt", Path("src/link").c_str()), 0);
    Paths.push_back(Path("src/link"));
  }
  // Builds the payload into name with the limit; the pass keeps a tree.
  std::string Build(const std::string& name, int64_t limit, const std::vector<std::string>& paths) {
    TCountingArchive archive;
    archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
    archive.SetFormatLimit(limit);
    archive.SetSplitSize(2 * MiB);
    archive.SetKeepTree(true);
    archive.SetCompressionLevel(fcFastest);
    archive.CreateArchive(Path(name));
    TStringList list(paths);
    archive.AddFiles(list);
    EXPECT_TRUE(list.Empty());
    return Path(name);
  }
  std::vector<std::pair<std::string, TBytes>> Files;
  std::vector<std::string> Paths;
};

TEST_F(ChainedPayload, IsSeveralArchivesEachWithinTheLimitThatExtractAsPacked) {
  const std::string whole = Build("whole.zlb", INT32_MAX, Paths);
  ASSERT_EQ(ArchiveLengths(whole).size(), 1u);
  const int64_t wholeSize = GetFileSize(whole);
  bool partStartsAnArchive = false, wholeFileWentOnInParts = false;
  const int64_t limits[] = {2 * MiB + 600 * Ki, 3 * MiB, 4 * MiB, 5 * MiB + 300 * Ki, 7 * MiB, 12 * MiB,
                            wholeSize - 200,    wholeSize + 20 * ArchiveEntrySize + 4096};
  for (int64_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string path = Build("chained-" + std::to_string(limit) + ".zlb", limit, Paths);
    ASSERT_TRUE(Log.empty()) << Log.front();
    const std::vector<int64_t> lengths = ArchiveLengths(path);
    for (int64_t length : lengths) EXPECT_LE(length, limit);
    if (limit > wholeSize) {
      EXPECT_EQ(lengths.size(), 1u);
      EXPECT_TRUE(testing::ReadBytes(path) == testing::ReadBytes(whole));
      continue;
    }
    EXPECT_GE(lengths.size(), 2u);

    TArchiveReader reader;
    reader.Open(path);
    reader.Verify();
    const TEntryList& entries = reader.Entries();
    const size_t last = entries.size() - 1;
    ASSERT_TRUE(IsChainEntry(entries[last]));
    EXPECT_TRUE(IsTreeEntry(entries[last - 1]));
    EXPECT_EQ(entries.ArchiveOf(last), reader.ArchiveCount() - 1);
    EXPECT_EQ(entries.ArchiveOf(last - 1), reader.ArchiveCount() - 1);
    const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
    ASSERT_TRUE(tree);
    for (size_t i = 1; i < entries.size(); ++i)
      if (entries.ArchiveOf(i) != entries.ArchiveOf(i - 1) && tree->Of(i).Kind == TTreeKind::Part)
        partStartsAnArchive = true;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].FileName == "d.bin" && tree->SplitAt(i)) wholeFileWentOnInParts = true;

    const std::string out = Path("out-" + std::to_string(limit));
    TExtraction extraction(reader, out, false);
    extraction.UseTree(&*tree);
    extraction.ExtractAll([&](size_t i) { return !IsMetadataEntry(entries[i]); },
                          [&](size_t, const TExtractionResult& result) {
                            EXPECT_EQ(result.Outcome, TEntryOutcome::Extracted) << result.Message;
                          });
    for (const auto& [name, content] : Files) EXPECT_TRUE(testing::ReadBytes(out + "/" + name) == content) << name;
    std::string text;
    ASSERT_TRUE(ReadSymbolicLink(out + "/link", text));
    EXPECT_EQ(text, "a.txt");
    RemoveTree(out);
  }
  EXPECT_TRUE(partStartsAnArchive);
  EXPECT_TRUE(wholeFileWentOnInParts);
}

// A file given up after its parts filled archives takes them all back: the archives it finished
// are open again, their CRCs as they were, and the rest goes on where the file began. What comes
// out is byte for byte the payload built without it.
TEST_F(ChainedPayload, AFileGivenUpAfterItFilledArchivesTakesThemBack) {
  struct TFaultReset {
    ~TFaultReset() { TFileStream::SetReadFaultHook(nullptr); }
  } reset;
  const std::string refused = Paths[4];  // e.bin: parts in three archives before its last piece
  bool faulted = false;
  TFileStream::SetReadFaultHook([&](const std::string& name, int64_t offset, int64_t&) {
    if (name != refused || offset < 8 * MiB) return 0;
    faulted = true;
    return EIO;
  });
  const std::string withIt = Build("with.zlb", 4 * MiB, Paths);
  ASSERT_TRUE(faulted);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_NE(Log[0].find(refused), std::string::npos) << Log[0];
  TFileStream::SetReadFaultHook(nullptr);
  Log.clear();
  std::vector<std::string> without = Paths;
  without.erase(without.begin() + 4);
  const std::string withoutIt = Build("without.zlb", 4 * MiB, without);
  ASSERT_TRUE(Log.empty()) << Log.front();
  EXPECT_GE(ArchiveLengths(withoutIt).size(), 2u);
  EXPECT_TRUE(testing::ReadBytes(withIt) == testing::ReadBytes(withoutIt));
  EXPECT_TRUE(TmpEntries().empty());
}

// The component opens a file of several archives as one, every entry with its archive, and
// refuses to add to it, leaving it as it is; a damaged archive in it makes the whole damaged.
TEST_F(ChainedPayload, OpensAsOneAndIsNotAddedTo) {
  const std::string path = Build("chained.zlb", 4 * MiB, Paths);
  TArchiveReader reader;
  reader.Open(path);
  ASSERT_GE(reader.ArchiveCount(), 3u);
  TCountingArchive archive;
  ASSERT_TRUE(archive.OpenArchive(path));
  EXPECT_EQ(archive.ArchiveCount(), reader.ArchiveCount());
  ASSERT_EQ(archive.EntryCount(), static_cast<int32_t>(reader.Entries().size()));
  for (int32_t i = 0; i < archive.EntryCount(); ++i)
    EXPECT_EQ(archive.GetEntry(i), reader.Entries()[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(archive.Footer(), reader.Footer());
  EXPECT_GE(archive.IndexOfEntry("e.bin.part002"), 0);

  const TBytes before = testing::ReadBytes(path);
  TStringList list{Paths[0]};
  try {
    archive.AddFiles(list);
    FAIL() << "the pass went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), FormatMessage(SSeveralArchives, path));
    EXPECT_EQ(e.Kind(), TErrorKind::Usage);
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(archive.TempFiles, 0);
  EXPECT_TRUE(testing::ReadBytes(path) == before);
  EXPECT_EQ(archive.ArchiveCount(), reader.ArchiveCount());

  TBytes damaged = before;
  damaged[100] ^= 1;  // inside the first archive, whose own CRC then fails
  testing::WriteBytes(path, damaged);
  try {
    archive.OpenArchive(path);
    FAIL() << "a damaged archive opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SArchiveCorrupted);
    EXPECT_EQ(e.Kind(), TErrorKind::Corrupt);
  }
  EXPECT_EQ(archive.EntryCount(), 0);
  EXPECT_EQ(archive.ArchiveCount(), 1u);
}

TEST_F(Update, NoArchiveOpenLeavesTheListAlone) {
  TStringList list{Path("x")};
  EXPECT_THROW(Archive.AddFiles(list), Exception);
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

// Files of several pieces are compressed piece by piece and joined into one zlib stream; pieces
// that do not shrink go in as stored blocks. The whole file decides whether it is stored as it
// is: one whose first pieces do not shrink is stored compressed all the same when a later piece
// pays for the stored blocks of the bytes before it, and only a file incompressible throughout
// (or saving less than that framing) stays raw. Every body must inflate with plain zlib to the
// file's bytes.
TEST_F(Update, FilesOfManyPiecesJoinIntoOneStreamThatPlainZlibInflates) {
  const size_t piece = 2u << 20;
  struct TCase {
    const char* Name;
    TBytes Bytes;
    bool Raw;
  };
  std::vector<TCase> cases = {
      {"one-piece", testing::TextBytes(piece, 1), false},
      {"one-byte-more", testing::TextBytes(piece + 1, 2), false},
      {"text", testing::TextBytes(5 * piece + 12345, 3), false},
      {"text-noise-text", testing::Concatenate({testing::TextBytes(piece + 7, 4), testing::RandomBytes(piece * 2, 5),
                                testing::TextBytes(piece, 6)}), false},
      {"text-then-noise-to-the-end", testing::Concatenate({testing::TextBytes(piece, 7), testing::RandomBytes(piece + 99, 8)}), false},
      {"noise-then-text", testing::Concatenate({testing::RandomBytes(piece, 9), testing::TextBytes(piece * 2, 10)}), false},
      {"noise-noise-then-zeros", testing::Concatenate({testing::RandomBytes(piece * 2 + 5, 11), TBytes(piece * 3, 0)}), false},
      {"noise-throughout", testing::RandomBytes(piece * 2 + 77, 12), true},
      {"noise-then-a-short-text-tail", testing::Concatenate({testing::RandomBytes(piece * 2, 13), testing::TextBytes(300, 14)}), true},
  };
  for (TFileCompressionLevel level : {fcFastest, fcDefault, fcMaximum}) {
    SCOPED_TRACE(static_cast<int>(level));
    TCountingArchive archive;
    archive.SetCompressionLevel(level);
    std::vector<std::pair<std::string, TBytes>> files;
    TStringList list;
    for (const auto& c : cases) {
      list.Add(File(c.Name, c.Bytes));
      files.emplace_back(c.Name, c.Bytes);
    }
    std::string path = Path("pieces-" + std::to_string(level) + ".zlb");
    archive.CreateArchive(path);
    archive.AddFiles(list);
    Archive.SetCompressionLevel(level);  // ExpectRoundTrip compares levels with the fixture's
    ExpectRoundTrip(path, files);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(archive.GetEntry(static_cast<int32_t>(i)).StoredRaw, cases[i].Raw ? 1 : 0) << cases[i].Name;
    EXPECT_EQ(archive.TempFiles, 1);
  }
  EXPECT_TRUE(TmpEntries().empty());
}

// Whole-job progress: totals known from the start, never going back, events inside a file of
// many pieces, and an end where the files and bytes done are the totals, missing files included.
TEST_F(Update, JobProgressTotalsAddUp) {
  std::vector<TJobProgress> events;
  Archive.OnJobProgress = [&](TZLBArchive&, const TJobProgress& p) { events.push_back(p); };
  Archive.SetCompressionLevel(fcMaximum);
  std::string big = File("big", testing::TextBytes(7u << 20, 1));
  TStringList list{File("a", testing::TextBytes(1000, 2)), File("empty", {}), Path("missing"), big,
                   File("b", testing::RandomBytes(3000, 3))};
  const int64_t total = 1000 + (7 << 20) + 3000;
  Archive.CreateArchive(Path("job.zlb"));
  Archive.AddFiles(list);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().FilesDone, 0);
  EXPECT_EQ(events.front().BytesDone, 0);
  int insideBig = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const TJobProgress& e = events[i];
    EXPECT_EQ(e.FilesTotal, 5);
    EXPECT_EQ(e.BytesTotal, total);
    EXPECT_LE(e.BytesDone, e.BytesTotal);
    if (i > 0) {
      EXPECT_GE(e.FilesDone, events[i - 1].FilesDone);
      EXPECT_GE(e.BytesDone, events[i - 1].BytesDone);
    }
    if (e.CurrentFile == big && e.BytesDone > 1000 && e.BytesDone < 1000 + (7 << 20)) ++insideBig;
  }
  EXPECT_GE(insideBig, 3);  // one event per piece of 2 MiB
  EXPECT_EQ(events.back().FilesDone, 5);
  EXPECT_EQ(events.back().BytesDone, total);
  EXPECT_EQ(Archive.EntryCount(), 4);
}

// A cancel before the pass, between two files or inside a file of many pieces ends the pass with
// a Cancelled error: the archive file and the component stay as they were, no work file is left,
// and once the request is reset the same component adds files again.
TEST_F(Update, CancelBeforeBetweenAndInsideFilesLeavesTheArchiveAsItWas) {
  for (const std::string when : {"before", "between", "inside"}) {
    SCOPED_TRACE(when);
    TCountingArchive archive;
    archive.SetCompressionLevel(fcMaximum);
    std::string path = Path("cancel-" + when + ".zlb");
    archive.CreateArchive(path);
    TStringList first{File("old-" + when, testing::TextBytes(5000, 1))};
    archive.AddFiles(first);
    const TBytes before = testing::ReadBytes(path);

    std::string a = File("a-" + when, testing::TextBytes(3000, 2));
    std::string b = File("b-" + when, testing::TextBytes(3000, 3));
    std::string big = File("big-" + when, testing::TextBytes(9u << 20, 4));
    // Between: b is dealt with when the request comes. Inside: the first piece of big is in.
    archive.NameFilter = [&](const std::string& source, const std::string&, const std::string&) {
      if (when == "between" && source == b) archive.Cancel();
      return std::string();
    };
    archive.OnJobProgress = [&](TZLBArchive& sender, const TJobProgress& p) {
      if (when == "inside" && p.CurrentFile == big && p.BytesDone > 6000) sender.Cancel();
    };
    if (when == "before") archive.Cancel();
    TStringList list{a, b, big, File("c-" + when, testing::TextBytes(3000, 5))};
    try {
      archive.AddFiles(list);
      ADD_FAILURE() << "the pass was not cancelled";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), TErrorKind::Cancelled);
      EXPECT_EQ(e.Message(), "Cancelled");
    }
    EXPECT_EQ(testing::ReadBytes(path), before);
    EXPECT_EQ(archive.EntryCount(), 1);
    EXPECT_EQ(archive.IndexOfEntry("a-" + when), -1);
    EXPECT_FALSE(archive.IsNewArchive());
    EXPECT_FALSE(list.Empty());
    EXPECT_TRUE(TmpEntries().empty());

    archive.ResetCancel();
    archive.OnJobProgress = nullptr;
    archive.NameFilter = nullptr;
    TStringList again{a};
    archive.AddFiles(again);
    EXPECT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(archive.IndexOfEntry("a-" + when), 1);
  }
}

// A file that changes while it is added (rewritten at the same size, grown or cut; small or of
// many pieces; compressed or stored raw) is left out with a message naming it, and the archive
// holds only bodies whose CRC matches. The change is made from the name filter, which the pass
// consults after the file's first piece was read and before it is stored.
TEST_F(Update, AFileThatChangesWhileItIsAddedIsLeftOut) {
  struct TCase {
    const char* Name;
    TBytes Bytes;
    TFileCompressionLevel Level;
    long Change;  // bytes the rewrite adds (0: the same size, other content)
  };
  std::vector<TCase> cases = {
      {"small-same-size", testing::TextBytes(5000, 1), fcMaximum, 0},
      {"small-grown", testing::TextBytes(5000, 2), fcDefault, 10},
      {"small-raw-cut", testing::RandomBytes(5000, 3), fcNone, -10},
      {"pieces-same-size", testing::TextBytes(9u << 20, 4), fcMaximum, 0},
      {"pieces-raw-same-size", testing::RandomBytes(21u << 20, 5), fcMaximum, 0},
      {"pieces-none-grown", testing::TextBytes(5u << 20, 6), fcNone, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Log.clear();
    std::string changing = File(c.Name, c.Bytes);
    // Files to pack are usually older than the pass; so is this one.
    struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changing.c_str(), old, 0), 0);
    std::string steady = File(std::string(c.Name) + "-steady", testing::TextBytes(4000, 7));
    TCountingArchive archive;
    archive.SetCompressionLevel(c.Level);
    archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
    bool rewritten = false;
    archive.NameFilter = [&](const std::string& source, const std::string&, const std::string&) {
      if (source == changing && !rewritten) {
        rewritten = true;
        TBytes other = c.Bytes;
        other.resize(static_cast<size_t>(static_cast<long>(other.size()) + c.Change), 'x');
        for (size_t i = 0; i < other.size(); i += 4096) other[i] ^= 0x5A;
        testing::WriteBytes(changing, other);
      }
      return std::string();
    };
    std::string path = Path(std::string(c.Name) + ".zlb");
    archive.CreateArchive(path);
    TStringList list{steady, changing};
    archive.AddFiles(list);
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(Log, (std::vector<std::string>{changing + ": the file changed while it was being added and was left out"}));
    Archive.SetCompressionLevel(c.Level);
    ExpectRoundTrip(path, {{std::string(c.Name) + "-steady", testing::TextBytes(4000, 7)}});
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// Files under /proc and /sys report a size of 0 or 4096, whatever they hold. Read to their end,
// they are stored with what they gave, beside ordinary files, at every level.
TEST_F(Update, FilesThatDoNotReportTheirSizeAreStoredWithWhatTheyGive) {
  std::vector<std::string> sources = {"/proc/version", "/sys/devices/system/cpu/possible"};
  for (const auto& source : sources) {
    TFileStamp stamp;
    if (!GetFileStamp(source, stamp)) GTEST_SKIP() << source << " is not there";
  }
  for (TFileCompressionLevel level : {fcNone, fcMaximum}) {
    SCOPED_TRACE(static_cast<int>(level));
    Log.clear();
    TCountingArchive archive;
    archive.SetCompressionLevel(level);
    archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
    std::string path = Path("pseudo-" + std::to_string(level) + ".zlb");
    archive.CreateArchive(path);
    TStringList list{sources[0], File("plain", testing::TextBytes(5000, 1)), sources[1]};
    archive.AddFiles(list);
    EXPECT_TRUE(Log.empty()) << Log.front();
    std::vector<std::pair<std::string, TBytes>> files = {{"version", testing::ReadBytes(sources[0])},
                                                         {"plain", testing::TextBytes(5000, 1)},
                                                         {"possible", testing::ReadBytes(sources[1])}};
    ASSERT_FALSE(files[0].second.empty());
    ASSERT_FALSE(files[2].second.empty());
    Archive.SetCompressionLevel(level);
    ExpectRoundTrip(path, files);
  }
}

// A file that will not be read to its end is left out with the reason: one that refuses every
// read with the system's text, one that gives bytes and then refuses as such, and one that does
// not report its size and gives more than is held for it with that. None is said to have changed.
TEST_F(Update, FilesThatWillNotBeReadToTheirEndAreNamedForWhatTheyDo) {
  struct TFaultReset {
    ~TFaultReset() { TFileStream::SetReadFaultHook(nullptr); }
  } reset;
  const std::string refusesAll = File("refuses-all", testing::TextBytes(3000, 1));
  const std::string refusesSecond = File("refuses-second", testing::TextBytes(3000, 2));
  const std::string refusesLate = File("refuses-late", testing::TextBytes(5u << 20, 3));
  // Reads of the last two give a part of what they ask for, as the files under /proc and /sys
  // do, so that the end is looked for with a read of its own.
  TFileStream::SetReadFaultHook([&](const std::string& name, int64_t offset, int64_t& count) {
    if (name == refusesAll) return EIO;
    if (name == refusesSecond) {
      count = std::min<int64_t>(count, 100);
      if (offset > 0) return EINVAL;
    }
    if (name == refusesLate && offset >= (4 << 20)) {
      count = std::min<int64_t>(count, 1000);
      if (offset > (4 << 20)) return EIO;
    }
    return 0;
  });
  TStringList list{refusesAll, refusesSecond, refusesLate, File("fine", testing::TextBytes(3000, 4))};
  bool pagemap = false;
  TFileStamp stamp;
  if (GetFileStamp("/proc/self/pagemap", stamp) && stamp.Size == 0) {
    pagemap = true;
    list.Add("/proc/self/pagemap");
  }
  Archive.SetCompressionLevel(fcDefault);
  Archive.CreateArchive(Path("refused.zlb"));
  Archive.AddFiles(list);
  const std::string asSomeDo = ", as some files under /proc and /sys do, and was left out";
  std::vector<std::string> expected = {
      "Unable to open file (" + refusesAll + "): Input/output error",
      refusesSecond + ": it gave 100 bytes and then refused to be read further (Invalid argument)" + asSomeDo,
      refusesLate + ": it gave " + std::to_string((4 << 20) + 1000) +
          " bytes and then refused to be read further (Input/output error)" + asSomeDo,
  };
  if (pagemap)
    expected.push_back("/proc/self/pagemap: it gives more bytes than its size of 0 says, more than the 32 MiB that "
                       "are held for such a file, and was left out");
  EXPECT_EQ(Log, expected);
  ASSERT_EQ(Archive.EntryCount(), 1);
  EXPECT_EQ(Archive.GetEntry(0).FileName, "fine");
  EXPECT_TRUE(TmpEntries().empty());
}

// Each file is looked at when its turn comes, not when the pass begins: a file that an OnProgress
// handler makes while the file before it is added goes in (small, or of several pieces read on
// every core), and one that is still missing, or is a folder by then, is named with the reason.
TEST_F(Update, FilesAreJudgedWhenTheirTurnComes) {
  struct TCase {
    const char* Name;
    TBytes Bytes;    // what the handler writes
    bool Folder;     // the handler makes a folder instead
    bool Made;       // whether the handler makes anything
    const char* Reason;  // why it is left out, or null: it goes in
  };
  const std::vector<TCase> cases = {
      {"small", testing::TextBytes(1000, 1), false, true, nullptr},
      {"empty", {}, false, true, nullptr},
      {"of-pieces", testing::TextBytes((5u << 20) + 3, 2), false, true, nullptr},
      {"noise", testing::RandomBytes(70000, 3), false, true, nullptr},
      {"still-missing", {}, false, false, "No such file or directory"},
      {"a-folder", {}, true, true, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Log.clear();
    const TBytes firstBytes = testing::TextBytes(3u << 20, 4);
    const std::string first = File(std::string(c.Name) + "-first", firstBytes);
    const std::string made = Path(c.Name);
    const std::string last = File(std::string(c.Name) + "-last", testing::TextBytes(2000, 5));
    TCountingArchive archive;
    archive.SetCompressionLevel(fcDefault);
    archive.OnErrorLogged = [this](TZLBArchive&, const std::string& msg) { Log.push_back(msg); };
    bool handled = false;
    archive.OnProgress = [&](TZLBArchive&, const std::string& caption, int32_t) {
      if (handled || caption.find(first) == std::string::npos) return;
      handled = true;
      if (!c.Made) return;
      if (c.Folder) ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
      else testing::WriteBytes(made, c.Bytes);
    };
    std::string path = Path(std::string(c.Name) + ".zlb");
    archive.CreateArchive(path);
    TStringList list{first, made, last};
    archive.AddFiles(list);
    EXPECT_TRUE(handled);
    std::vector<std::pair<std::string, TBytes>> files = {{std::string(c.Name) + "-first", firstBytes}};
    if (c.Reason) {
      EXPECT_EQ(Log, (std::vector<std::string>{"Unable to open file (" + made + "): " + c.Reason}));
    } else {
      EXPECT_TRUE(Log.empty()) << Log.front();
      files.emplace_back(c.Name, c.Bytes);
    }
    files.emplace_back(std::string(c.Name) + "-last", testing::TextBytes(2000, 5));
    Archive.SetCompressionLevel(fcDefault);
    ExpectRoundTrip(path, files);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

}  // namespace
}  // namespace mirvo
