// TArchiveReader: reads an archive that ends a file, such as the one appended to an installer. It
// finds the archive's first byte from the footer in the file's last 36 bytes, verifies ArchiveCRC
// over the archive before anything else is read, loads the registry, and tests or extracts
// single entries.
//
// Every archive is treated as hostile, before the CRC holds and after: counts, sizes and offsets
// are checked against the archive's byte range before any read, nothing is allocated from a count
// alone, and a body must inflate to exactly its recorded size. Bodies are streamed, never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/stream.h"

namespace mirvo {

// Called while a body is being read, with the bytes of the file produced so far and its size.
using TByteProgress = std::function<void(int64_t done, int64_t total)>;

// text with control bytes shown as \xNN: safe to print whatever a stored name holds.
std::string PrintableText(const std::string& text);

// An entry's stored path and name as one printable text for messages and listings: control
// bytes are shown as \xNN, so a hostile name cannot drive the terminal.
std::string EntryDisplayName(const TArchiveEntry& entry);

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
  const std::vector<TArchiveEntry>& Entries() const { return FEntries; }
  const TArchiveFooter& Footer() const { return FFooter; }
  // Where the archive starts inside the file, and its length (footer included).
  int64_t ArchiveStart() const { return FArchiveStart; }
  int64_t ArchiveSize() const { return FArchiveSize; }
  const std::string& Name() const { return FName; }

  // Throws Exception (kind Corrupt, naming the entry) when the entry's sizes or offset are
  // negative, its body lies outside the data area, or its storage method is unknown.
  void CheckEntry(const TArchiveEntry& entry) const;

  // Writes the entry's content to output: exactly UncompressedSize bytes, or an Exception. Kind
  // Corrupt (naming the entry) when the body does not check out: inflating yields more or fewer
  // bytes, the zlib stream is damaged or longer than its body, or FileCRC differs. Output errors
  // pass through as they are (kind Io). On failure output holds a partial file that the caller
  // discards.
  void Extract(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress = {});
  // Inflates and checks the entry like Extract, writing nothing.
  void Test(const TArchiveEntry& entry, const TByteProgress& progress = {});
  // Tests every entry in registry order; throws at the first that fails.
  void Verify();

 private:
  // Inflates a compressed body in one call when it is small enough; false when it must be
  // streamed (too large, or not a body that checks out, which streaming then diagnoses).
  bool ExtractWhole(const TArchiveEntry& entry, TStream& output, const TByteProgress& progress);
  void Locate();
  void LoadRegistry();
  void ReadArchiveBytes(int64_t offset, void* buffer, int64_t count);

  std::string FName;
  std::unique_ptr<TStream> FStream;
  TArchiveFooter FFooter;
  std::vector<TArchiveEntry> FEntries;
  int64_t FArchiveStart = 0;
  int64_t FArchiveSize = 0;
  int64_t FRegistryLength = 0;
};

}  // namespace mirvo
