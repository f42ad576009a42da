// Streams and files: the copy's block rule, the open modes' sharing, atomic replacement and the
// failure texts that reach users.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/files.h"
#include "testutil.h"

namespace mirvo {
namespace {

using testing::TempDirTest;

// Exercises the stream and file layer against memory streams and against real files in the
// fixture's temporary folder. The memory-stream tests check how CopyFrom reads and how it fails.
// The file-stream tests check the exact failure texts and the refusal of anything but a regular
// file. They also cover what each open mode lets a second opener do, how CreateNew treats existing
// names and links, ReplaceFile, and temporary files. The process-wide write-fault hook is shared
// state, so the test that sets it clears it again before it ends.
class Streams : public TempDirTest {};

// Counts the largest single read so the copy's block size can be checked.
class TCountingStream : public TMemoryStream {
 public:
  // Records the largest count asked for before delegating, so the test sees the block size
  // CopyFrom requests rather than what any read returned.
  int64_t Read(void* buffer, int64_t count) override {
    Largest = std::max(Largest, count);
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Largest = 0;
};

TEST_F(Streams, CopyMovesWholeSourceFromStartInBlocksOfAtMost61440) {
  TCountingStream source;
  auto bytes = testing::RandomBytes(200000);
  source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));  // position at the end
  TMemoryStream target;
  // Count 0 copies the whole source from its start despite the position Write left. 200000 bytes
  // arrive as three blocks of 61440 (184320) and a final 15680, so Largest ends at exactly 61440.
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(target.Data(), bytes);
  EXPECT_EQ(source.Largest, 61440);
}

TEST_F(Streams, CopyOfMoreThanTheSourceHoldsIsAReadError) {
  TMemoryStream source, target;
  source.Write("abc", 3);
  // From position 1 only two bytes remain, so a copy of 5 runs out and must throw instead of
  // returning.
  source.SetPosition(1);
  try {
    target.CopyFrom(source, 5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST_F(Streams, FailureTextsNameTheFile) {
  std::string missing = Path("missing.bin");
  std::string noFolder = Path("no/such/file");
  try {
    TFileStream s(missing, TFileMode::OpenReadShareDenyWrite);
    FAIL();
  } catch (const Exception& e) {
    // The message carries the path exactly as given; Kind lets callers tell an absent file from
    // other open failures.
    EXPECT_EQ(e.Message(), "Cannot open file " + missing);
    EXPECT_EQ(e.Kind(), TErrorKind::Missing);
  }
  try {
    // The parent folders do not exist, so creation fails, and the text says "create" where an open
    // says "open".
    TFileStream s(noFolder, TFileMode::Create);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + noFolder);
  }
}

// A named pipe nobody writes to would hold an open for read for ever; a device has no end.
TEST_F(Streams, OnlyRegularFilesAreOpened) {
  const std::string pipe = Path("pipe");
  // A fresh FIFO in the temporary folder; ASSERT stops the test if the system refuses to make one.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")})
    for (TFileMode mode : {TFileMode::OpenReadShareDenyWrite, TFileMode::OpenReadExclusive,
                           TFileMode::OpenReadWriteExclusive, TFileMode::Create}) {
      try {
        TFileStream s(path, mode);
        ADD_FAILURE() << path << " was opened";
      } catch (const Exception& e) {
        // Only the ending is compared, since the start of the text differs between open and create
        // modes.
        EXPECT_NE(e.Message().find(path + " (not a regular file)"), std::string::npos) << e.Message();
      }
    }
}

TEST_F(Streams, SharingModesBehaveLikeTheirNames) {
  std::string path = Path("shared.bin");
  testing::WriteText(path, "content");
  // Kept open to the end of the test, so each later open meets this reader's sharing mode.
  TFileStream reader(path, TFileMode::OpenReadShareDenyWrite);
  // Others may read alongside...
  EXPECT_NO_THROW(TFileStream(path, TFileMode::OpenReadShareDenyWrite));
  // ...but nobody may take it for exclusive use, nor empty it.
  EXPECT_THROW(TFileStream(path, TFileMode::OpenReadWriteExclusive), Exception);
  // Create would empty the file; the check below confirms the refusal came before any truncation.
  EXPECT_THROW(TFileStream(path, TFileMode::Create), Exception);
  EXPECT_EQ(testing::ReadText(path), "content");
}

TEST_F(Streams, CreateNewRefusesExistingNamesAndLinks) {
  std::string target = Path("target");
  testing::WriteText(target, "keep");
  EXPECT_THROW(TFileStream(target, TFileMode::CreateNew), Exception);
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link names an existing file; CreateNew must refuse it rather than write through it into
  // "keep".
  EXPECT_THROW(TFileStream(link, TFileMode::CreateNew), Exception);
  EXPECT_EQ(testing::ReadText(target), "keep");
}

TEST_F(Streams, ReplaceFilePutsTheNewFileInPlaceAndKeepsTargetOnFailure) {
  std::string source = Path("new"), target = Path("old");
  testing::WriteText(source, "new");
  testing::WriteText(target, "old");
  ReplaceFile(source, target);
  EXPECT_EQ(testing::ReadText(target), "new");
  // The source name is gone afterwards: the new file was moved into place, not copied.
  EXPECT_FALSE(FileExists(source));
  // A missing source fails the replacement, and the target keeps what the earlier replace put
  // there.
  EXPECT_THROW(ReplaceFile(Path("absent"), target), Exception);
  EXPECT_EQ(testing::ReadText(target), "new");
}

TEST_F(Streams, TempFilesAreUniqueOwnerOnlyAndCarryThePrefix) {
  std::string a = CreateTempFile(Tmp, "ZLB"), b = CreateTempFile(Tmp, "ZLB");
  EXPECT_NE(a, b);
  // rfind from position 0 can only match at the very start, so this checks the prefix.
  EXPECT_EQ(ExtractFileName(a).rfind("ZLB", 0), 0u);
  unsigned mode = 0;
  ASSERT_TRUE(GetFileMode(a, mode));
  // Owner read and write only, and the new file is empty.
  EXPECT_EQ(mode, 0600u);
  EXPECT_EQ(GetFileSize(a), 0);
}

TEST_F(Streams, WriteFaultHookFailsWritesLikeAFullDisk) {
  std::string path = Path("full.bin");
  // The hook receives each written file's name and returns true to fail that write; here it
  // matches only this path.
  TFileStream::SetWriteFaultHook([&](const std::string& name) { return name == path; });
  TFileStream out(path, TFileMode::Create);
  try {
    // The open succeeded; the fault shows on the first write with the plain write-error text.
    out.Write("x", 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  // The hook is process-wide; left set, it would fail writes in every later test.
  TFileStream::SetWriteFaultHook(nullptr);
  // The same stream writes again once the hook is cleared, so the hook is consulted at each write,
  // not fixed at open.
  EXPECT_NO_THROW(out.Write("x", 1));
}

}  // namespace
}  // namespace mirvo
