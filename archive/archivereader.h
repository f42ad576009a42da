// TArchiveReader: reads an archive that ends a file, such as the one appended to an installer. It
// finds the archive's first byte from the footer in the file's last 36 bytes, verifies ArchiveCRC
// over the archive before anything else is read, loads the registry, and tests or extracts
// single entries.
//
// Every archive is treated as hostile, before the CRC holds and after: counts, sizes and offsets
// are checked against the archive's byte range before any read, nothing is allocated from a count
// alone, the registry is held compactly within fixed limits (registry.h) and must end exactly
// where the footer says, bodies may not overlap, and a body must inflate to exactly its recorded
// size. Large bodies are streamed, never held whole.
//
// A payload of several archives (archive/chaininfo.h) is read as one: the last archive is located
// as above, and when it carries the chain entry, every earlier archive it names is located from
// its own footer, which must put its first byte where the chain says, and verified in turn; the
// registries make one list in payload order, each entry knowing its archive (TArchiveEntry's
// Archive). A chain that overlaps, leaves a gap, names an archive twice, reaches before the
// file's start, or sits in another archive than the last is damage.
//
// A signed Windows installer ends with its certificate table (Authenticode appends it behind the
// archive and names it in the PE header's security directory): when the file is a PE program
// whose security directory points at a table that ends the file, the archive is looked for just
// before that table, behind the zero bytes that align it. Those zeros stay when the signature is
// removed again, so in a PE program without a table the archive may end up to 7 zeros early.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/registry.h"
#include "platform/stream.h"
#include "trust/sha256.h"

namespace mirvo {

// Called while a body is being read, with the bytes of the file produced so far and its size.
using TByteProgress = std::function<void(int64_t done, int64_t total)>;

// text safe to print whatever a stored name holds: control characters (C0, DEL and the C1
// controls U+0080 to U+009F) and bytes that are not part of valid UTF-8 are shown as \xNN, one
// per byte; everything else is passed on as it is.
std::string PrintableText(const std::string& text);

// An entry's stored path and name as one printable text for messages and listings (see
// PrintableText), so a hostile name cannot drive the terminal.
std::string EntryDisplayName(const TArchiveEntry& entry);

// "stored", "deflate" or "unknown" for an entry's StoredRaw, as listings show it.
const char* StorageMethodName(const TArchiveEntry& entry);

class TArchiveReader {
 public:
  TArchiveReader();
  ~TArchiveReader();
  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;

  // Opens the file at path (read only; others may read but not write it while it is open),
  // locates the archive at its end, verifies ArchiveCRC and loads the registry. Throws Exception:
  // kind Missing or Io when the file cannot be opened, kind Corrupt when no intact archive ends
  // it. Whatever was open before is closed first; after a failure nothing is open.
  void Open(const std::string& path);
  // The same over a stream that the reader takes over (a memory image, for instance); name is
  // used in messages.
  void Open(std::unique_ptr<TStream> stream, const std::string& name);
  void Close();
  bool IsOpen() const { return FStream != nullptr; }

  // The registry, in registry order. Records are as stored: their names are not checked here
  // (see extractionplan.h), their sizes and offsets are checked by CheckEntry.
  const TEntryList& Entries() const { return FEntries; }
  // The footer of the (last) archive.
  const TArchiveFooter& Footer() const { return FFooter; }
  // How many archives the payload holds (1 unless it is a chain).
  size_t ArchiveCount() const { return FArchives.size(); }
  // Where the payload (its first archive) starts inside the file, and its length up to the last
  // archive's footer included. A signed installer's certificate table follows it; anything else
  // ends it.
  int64_t ArchiveStart() const { return FArchiveStart; }
  int64_t ArchiveSize() const { return FArchiveSize; }
  // Where the last archive of the payload (the one whose footer Footer() is) starts in the file.
  int64_t LastArchiveStart() const { return FArchives.empty() ? 0 : FArchives.back().Start; }
  const std::string& Name() const { return FName; }
  // True when the file is a Windows program (a PE file) carrying the archive: its names are
  // written by the Windows stub, under Windows' name rules.
  bool IsWindowsInstaller() const { return FWindowsInstaller; }

  // Stops what reads and extracts: Extract, Test and Open then end with an Exception of kind
  // Cancelled. Safe from any thread and from a signal handler. Holds until ResetCancel.
  void Cancel() noexcept { FCancelRequested.store(true, std::memory_order_relaxed); }
  bool CancelRequested() const noexcept { return FCancelRequested.load(std::memory_order_relaxed); }
  void ResetCancel() noexcept { FCancelRequested.store(false, std::memory_order_relaxed); }
  // Throws the Cancelled Exception when Cancel was called.
  void ThrowIfCancelled() const;

  // Throws Exception (kind Corrupt, naming the entry) when the entry's sizes or offset are
  // negative, its body lies outside the data area, or its storage method is unknown.
  void CheckEntry(const TArchiveEntry& entry) const;

  // Writes the entry's content to output: exactly UncompressedSize bytes, or an Exception. Safe to
  // call from several threads at once on a file opened by path (each with its own output). Kind
  // Corrupt (naming the entry) when the body does not check out: inflating yields more or fewer
  // bytes, the zlib stream is damaged or longer than its body, or FileCRC differs. Output errors
  // pass through as they are (kind Io). On failure output holds a partial file that the caller
  // discards.
  void Extract(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress = {});
  // Reads the entry's whole content into content (resized to UncompressedSize) and checks it as
  // Extract does, so a caller can create the file only once its content is known to be sound.
  // For entries the caller holds in memory: false, content unchanged, when the entry is larger
  // than the reader inflates in one piece (32 MiB); Extract streams it then. stored, when given,
  // holds the entry's StoredSize bytes from its DataOffset (see ReadStored), which saves the read.
  // Kind Corrupt, naming the entry, when the content fails a check. Safe from several threads at
  // once, as Extract is.
  bool ReadContent(const TArchiveEntry& entry, std::vector<uint8_t>& content, const uint8_t* stored = nullptr);
  // Reads count bytes of the data area of the payload's archive number archive from offset
  // (relative to that archive's start, as DataOffset is) into buffer: the bodies of several
  // entries in one read. Kind Corrupt when the range is not inside the data area or the file ends
  // early.
  void ReadStored(uint32_t archive, int64_t offset, void* buffer, int64_t count);
  // Reads up to count bytes of the open file at offset, anywhere in it (the stub's bytes too), from
  // the file the reader holds open; returns the bytes read (fewer only at the file's end). Safe
  // from several threads at once.
  int64_t ReadFileBytes(int64_t offset, void* buffer, int64_t count);
  // The length of the data area of the payload's archive number archive (0 when there is none).
  int64_t DataAreaSize(uint32_t archive) const;
  // Inflates and checks the entry like Extract, writing nothing; with digest, adds the content to
  // it as it goes.
  void Test(const TArchiveEntry& entry, const TByteProgress& progress = {}, TSha256* digest = nullptr);
  // Tests every entry in registry order; throws at the first that fails.
  void Verify();

 private:
  // Inflates a compressed body in one call when it is small enough; false when it must be
  // streamed (too large, or not a body that checks out, which streaming then diagnoses).
  bool ExtractWhole(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress);
  // One archive of the payload: where it starts in the file, its length, its registry's length
  // and its footer.
  struct TPlace {
    int64_t Start = 0;
    int64_t Size = 0;
    int64_t RegistryLength = 0;
    TArchiveFooter Footer;
  };
  void Locate();
  // The archive that ends at end, its CRC verified.
  TPlace LocateBefore(int64_t end);
  // Locates the earlier archives that the last one's chain entry names, if it has one.
  void LoadChain();
  // Where a signed PE file's certificate table starts when it ends the file, or -1;
  // portableExecutable tells whether the file is a PE program at all.
  int64_t CertificateTableStart(bool& portableExecutable);
  void LoadRegistry();
  void CheckBodiesApart() const;
  // Reads count bytes at offset of the archive at place (or of the entry's archive).
  void ReadArchiveBytes(const TPlace& place, int64_t offset, void* buffer, int64_t count);
  void ReadBody(const TArchiveEntry& entry, int64_t offset, void* buffer, int64_t count);

  std::string FName;
  std::unique_ptr<TStream> FStream;
  TArchiveFooter FFooter;
  TEntryList FEntries;
  std::vector<TPlace> FArchives;  // payload order: the last one ends the payload
  int64_t FArchiveStart = 0;
  int64_t FArchiveSize = 0;
  bool FWindowsInstaller = false;
  std::atomic<bool> FCancelRequested{false};
  std::atomic<int64_t> FWholeBodyBudget{int64_t{64} << 20};  // bytes, for ExtractWhole's buffers
  bool FConcurrentReads = false;  // FStream reads at an offset without a shared position
  std::mutex FReadLock;           // else one read at a time: such streams seek to read
};

}  // namespace mirvo
