// The tree entry: what a packed tree holds beyond the bytes of its files, carried inside the
// archive as one ordinary entry so the archive stays a plain archive that any reader opens,
// verifies and extracts: each path's type (file, folder, symbolic link, hard link), its permission
// bits and its modification time, and the folders themselves, empty ones included. Owners are
// never stored.
//
// The entry is stored under the reserved name ".mirvo-tree" with an empty FilePath, behind every
// entry it describes (the builder makes it the last). A symbolic link is an entry whose body is the
// link's text as written; a second name of a hard link is an entry whose body is the stored path
// of the first name. A reader that knows nothing of this entry therefore extracts every file's
// bytes as they are, and each link as a small file holding what it points to.
//
// The content is text with LF line ends: "[Tree]", then one record per line, fields separated by
// one blank:
//
//   f GAP MODE TIME [SHA256] the file stored as entry INDEX
//   l GAP TIME               the symbolic link stored as entry INDEX
//   h GAP FIRST              entry INDEX is another name of the file stored as entry FIRST
//   s GAP MODE TIME PARTS CRC [SHA256]
//                            a file too large for one entry, stored in PARTS (2 or more)
//                            consecutive entries from INDEX on, which joined in that order give
//                            its bytes; CRC is the CRC-32 of the whole file, eight lower-case
//                            hex digits
//   d MODE TIME PATH         a folder, PATH relative to the target with "/" between components
//
// The records are written for many small files, where they must cost little after compression:
// an entry's INDEX is not written but its GAP, the number of entries between the last one that the
// record before described and it (for the first record, the entries before it), so a run of
// files gives a column of zeros; and each TIME is the difference from the time of the record
// before that has one (for the first, from 1970), so files made together give small numbers.
//
// SHA256, where a file record has it, is the SHA-256 of the file's whole content (of all its parts
// joined, for one stored in parts), 64 lower-case hex digits. The builder records it when asked
// to (TZLBArchive::StoreDigests); a file record without it is read as it is. The readers check
// it besides the CRC-32s: a file whose content does not give it is damaged.
//
// A file stored in parts keeps its own name on its first part; the others are named for it with
// ".partNNN" behind (numbered from 002, as many digits as the count needs, three at least), so a
// reader that knows nothing of this entry extracts ordinary files that `cat` joins in name order.
// Each part is an ordinary entry within the format's limits with a CRC-32 of its own.
//
// MODE is the twelve permission bits in octal (at most 7777). TIME is a number of seconds,
// negative before the time it is counted from, optionally followed by "." and nine digits of
// nanoseconds that are added to it (so -1.5 s is "-2.500000000"); the times it gives are
// modification times in seconds since 1970 (UTC), and a time outside what a file system can hold
// (before 1601 or after the year 30828, Windows' range) is damage. PATH is escaped as the
// settings' license is ("\\", "\n", "\r", "\t"). Entry records come in increasing INDEX order,
// folder records after them in increasing byte order of PATH.
//
// The decoder is strict because the text comes from outside, and bounded: it reads the text as it
// inflates, line by line, and keeps a few bytes per entry of the archive and the folders' paths,
// within MaxTreeFolders and MaxTreeFolderBytes. Anything it cannot read unambiguously makes the
// archive damaged: an unknown record, a field out of range, a GAP that leads past the registry,
// an INDEX that is the settings or the tree entry itself, a time past what 64-bit seconds hold, a
// FIRST that is not an earlier file record, a link body that is empty or longer than
// MaxLinkTextSize, a folder path with an empty, "." or ".." component, a folder given twice, parts
// past the registry's end or of the archive's own, a part of negative size, more than
// MaxFileParts parts, a SHA-256 that is not 64 lower-case hex digits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/format.h"
#include "archive/registry.h"
#include "trust/sha256.h"

namespace mirvo {

class TArchiveReader;

// The reserved stored name of the tree entry.
inline constexpr const char* TreeEntryName = ".mirvo-tree";
// The longest symbolic link text that the builder stores and readers accept.
inline constexpr int32_t MaxLinkTextSize = 4095;
// Bounds of the folder records.
inline constexpr int32_t MaxTreeFolders = 1 << 20;
inline constexpr int64_t MaxTreeFolderBytes = int64_t{64} << 20;
// The most parts one file may be stored in (at 1 GiB a part, 64 TiB).
inline constexpr int64_t MaxFileParts = 65536;

// A modification time: seconds since 1970 (UTC) and nanoseconds within the second.
struct TStoredTime {
  int64_t Seconds = 0;
  uint32_t Nanoseconds = 0;
  bool operator==(const TStoredTime&) const = default;
  auto operator<=>(const TStoredTime&) const = default;
};

// Part: the second or a later part of a file stored in parts, read with its first (First).
enum class TTreeKind : uint8_t { None, File, SymbolicLink, HardLink, Part };

// What the tree says of one entry of the registry.
struct TTreeRecord {
  TTreeKind Kind = TTreeKind::None;  // None: the tree says nothing of the entry
  uint16_t Mode = 0;                 // permission bits (files)
  int32_t First = -1;                // hard links: the entry of the file's first name; parts:
                                     // the entry of the file's first part
  int32_t Digest = -1;               // files: the SHA-256's place in TTreeInfo::Digests, or -1
  TStoredTime Time;                  // files and symbolic links
};

struct TTreeFolder {
  std::string Path;  // relative to the target, components joined with "/"
  uint16_t Mode = 0;
  TStoredTime Time;
};

// A file stored in parts, by the entry of its first part.
struct TSplitFile {
  uint32_t Parts = 0;   // consecutive entries, the first part's included
  uint32_t CRC = 0;     // of the whole file
  int64_t Size = 0;     // the parts' sizes added up
};

struct TTreeInfo {
  size_t EntryIndex = 0;  // the tree entry's own place in the registry
  // One record per entry of the registry, by index (empty when the tree records no entry).
  std::vector<TTreeRecord> Entries;
  std::vector<TTreeFolder> Folders;
  // The files stored in parts, by their first part's entry (few: only files past 2 GiB).
  std::unordered_map<size_t, TSplitFile> Splits;
  // The SHA-256s of the files whose records carry one (see TTreeRecord::Digest).
  std::vector<TSha256Digest> Digests;
  const TTreeRecord& Of(size_t index) const {
    static const TTreeRecord none;
    return index < Entries.size() ? Entries[index] : none;
  }
  // The SHA-256 of the file whose (first) entry is at index, or null when the tree records none.
  const TSha256Digest* DigestOf(size_t index) const {
    const int32_t at = Of(index).Digest;
    return at < 0 ? nullptr : &Digests[static_cast<size_t>(at)];
  }
  // The file stored in parts from the entry at index on, or null.
  const TSplitFile* SplitAt(size_t index) const {
    const auto found = Splits.find(index);
    return found == Splits.end() ? nullptr : &found->second;
  }
};

// True when the entry at index is the second or a later part of a file stored in parts: it is
// read with the file's first part and stands for no file of its own.
inline bool IsLaterPart(const TTreeInfo* tree, size_t index) {
  return tree && tree->Of(index).Kind == TTreeKind::Part;
}
// The size of the file whose (first) entry is at index: the whole file's for one stored in parts.
int64_t FileSizeAt(const TTreeInfo* tree, const TEntryList& entries, size_t index);
// The name of part number (from 1) of a file stored in count parts under fileName: the name
// itself for the first, else fileName with ".partNNN" behind, fileName cut so that the whole
// stays within 255 bytes.
std::string PartName(const std::string& fileName, size_t number, size_t count);
// Checks what the tree says of a file stored in parts against the registry: the CRC-32s recorded
// for its parts, joined, must give the whole file's. Throws Exception (kind Corrupt) naming the
// file when they do not. Each part's content is checked against its own CRC when it is read.
void CheckJoinedCRC(const TTreeInfo& tree, const TEntryList& entries, size_t first);

// Throws Exception (kind Corrupt), "NAME: the content is damaged (SHA-256 mismatch)", naming the
// file by its (first) entry, when found (the digest of its content) differs from recorded (the
// tree's).
void CheckDigest(const TArchiveEntry& entry, const TSha256Digest& found, const TSha256Digest& recorded);

// True when an entry is the tree entry: FileName TreeEntryName without regard to ASCII case,
// FilePath empty.
bool IsTreeEntry(const TArchiveEntry& entry);
// True when an entry is one of the archive's own (the installer settings, the tree, the chain of
// archives or the signature), never a file of the user's.
bool IsMetadataEntry(const TArchiveEntry& entry);

// Builds the tree text from records in increasing entry order and folders in any order (they are
// sorted here). Throws Exception (kind Usage) on a record the format cannot hold. A file's digest,
// when given, is its SHA-256.
class TTreeEncoder {
 public:
  void AddFile(int32_t index, uint32_t mode, const TStoredTime& time, const TSha256Digest* digest = nullptr);
  void AddSymbolicLink(int32_t index, const TStoredTime& time);
  void AddHardLink(int32_t index, int32_t first);
  // A file stored in parts entries index to index + parts - 1 (see the record above).
  void AddSplitFile(int32_t index, uint32_t mode, const TStoredTime& time, uint32_t parts, uint32_t crc,
                    const TSha256Digest* digest = nullptr);
  void AddFolder(const std::string& path, uint32_t mode, const TStoredTime& time);
  std::string Finish();
  // True while nothing has been added.
  bool Empty() const { return FText.size() == FHeaderSize && FFolders.empty(); }

 private:
  // Starts the record of kind for entries index to last: its kind and its gap.
  void Record(char kind, int32_t index, int32_t last);
  // Appends " " and time, relative to the time written before.
  void Time(const TStoredTime& time);

  static constexpr size_t FHeaderSize = 7;  // "[Tree]\n"
  std::string FText = "[Tree]\n";
  std::vector<TTreeFolder> FFolders;
  int32_t FLastIndex = -1;  // the last entry that a record describes
  TStoredTime FLastTime;    // the time written last
};

// Decodes tree text as it arrives, for the archive whose registry is entries (the references are
// checked against it). Feed throws Exception (kind Corrupt) naming source and the line at fault;
// so does Finish, which hands the tree over.
class TTreeDecoder {
 public:
  TTreeDecoder(const TEntryList& entries, std::string source);
  void Feed(const char* bytes, size_t count);
  TTreeInfo Finish();

 private:
  void Line(const std::string& line);
  // The one place where times are decoded: field is the time relative to the one before (see
  // above), time the time it gives. False when either is not a time the tree holds.
  bool NextTime(const std::string& field, TStoredTime& time);
  [[noreturn]] void Malformed(const std::string& what) const;

  const TEntryList& FEntries;
  std::string FSource;
  TTreeInfo FInfo;
  std::string FLine;
  size_t FLineNumber = 0;
  bool FHeaderSeen = false;
  int64_t FLastIndex = -1;  // the last entry that a record described
  TStoredTime FLastTime;    // the time decoded last
  int64_t FFolderBytes = 0;
};

// The whole text at once (see TTreeDecoder).
TTreeInfo DecodeTreeInfo(const std::string& text, const TEntryList& entries, const std::string& source = TreeEntryName);

// The tree of the archive open in reader: none when it has no tree entry. Reads the entry as it
// inflates, and the bodies of its symbolic links to check their lengths. Throws Exception (kind
// Corrupt) when the entry or its text does not check out, or when two entries have the reserved
// name.
std::optional<TTreeInfo> ReadTreeInfo(TArchiveReader& reader);

// The long listing that `tar tv` gives, one line per call of line: each folder of the tree, then
// each entry that is not the archive's own, in registry order, with mode, size, modification time
// (UTC), name (a file stored in parts once, with its whole size), and "-> TEXT" for a symbolic link or "link to NAME" for a hard link. What the
// archive does not record (an archive without a tree) shows as "?". Names are printable
// (PrintableText). Reads the bodies of the links; throws as the reader does when one is damaged.
void LongListing(TArchiveReader& reader, const TTreeInfo* tree, const std::function<void(const std::string&)>& line);

// ls's form of a mode ("-rwxr-xr-x", "drwx------", "lrwxrwxrwx"), set-user-ID, set-group-ID and
// sticky bits included; kind is '-', 'd', 'l' or 'h' (shown as '-').
std::string ModeText(char kind, uint32_t mode);

}  // namespace mirvo
