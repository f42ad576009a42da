// The tree entry: encoding, strict decoding as the text inflates, and reading from an archive; see
// treeinfo.h.
#include "archive/treeinfo.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

#include "archive/archivereader.h"
#include "archive/chaininfo.h"
#include "archive/installersettings.h"
#include "archive/metadatatext.h"
#include "archive/signatureentry.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

constexpr const char* HeaderLine = "[Tree]";
// No record of the format is longer: a folder path of 255 bytes, each escaped, and the numbers.
constexpr size_t MaxLineLength = 1024;

// Appends decimal value to text, with no allocation of its own.
void AppendDecimal(std::string& text, int64_t value) {
  // Twenty-four bytes hold any int64_t in decimal (at most 20 characters with the sign), so
  // to_chars cannot run short here and its error is left unread.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end);
}

// Appends a time as the tree writes it: seconds, and "." with nine digits of nanoseconds unless
// they are 0.
void AppendTime(std::string& text, const TStoredTime& time) {
  // The seconds may be negative; the nanoseconds written after them are always added, so a
  // difference of -1.5 s arrives as {-2, 500000000} and is written "-2.500000000".
  AppendDecimal(text, time.Seconds);
  if (time.Nanoseconds == 0) return;
  // One byte for the dot and nine digits, filled from the right with leading zeros, so 5000 ns
  // becomes ".000005000".
  char fraction[10];
  uint32_t rest = time.Nanoseconds;
  for (int at = 9; at > 0; --at) {
    fraction[at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  fraction[0] = '.';
  text.append(fraction, sizeof fraction);
}

// later less earlier, as a time (seconds rounded down, nanoseconds from 0 to 999,999,999). False
// when the seconds do not fit.
bool TimeDifference(const TStoredTime& later, const TStoredTime& earlier, TStoredTime& difference) {
  // Borrows a second when the nanoseconds go negative; for example, later {5, 100} less earlier
  // {3, 900} gives 2 s and -800 ns, which becomes {1, 999999200}.
  int64_t seconds = 0;
  if (__builtin_sub_overflow(later.Seconds, earlier.Seconds, &seconds)) return false;
  int64_t nanoseconds = static_cast<int64_t>(later.Nanoseconds) - static_cast<int64_t>(earlier.Nanoseconds);
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    if (__builtin_sub_overflow(seconds, int64_t{1}, &seconds)) return false;
  }
  difference = {seconds, static_cast<uint32_t>(nanoseconds)};
  return true;
}

// base plus difference. False when the seconds do not fit.
bool TimeSum(const TStoredTime& base, const TStoredTime& difference, TStoredTime& sum) {
  // Both nanosecond counts are below 1,000,000,000, so their sum stays below 2,000,000,000 and
  // fits uint32_t before the carry into the seconds.
  int64_t seconds = 0;
  if (__builtin_add_overflow(base.Seconds, difference.Seconds, &seconds)) return false;
  uint32_t nanoseconds = base.Nanoseconds + difference.Nanoseconds;
  if (nanoseconds >= 1000000000u) {
    nanoseconds -= 1000000000u;
    if (__builtin_add_overflow(seconds, int64_t{1}, &seconds)) return false;
  }
  sum = {seconds, nanoseconds};
  return true;
}

// A file record's last field: " " and the SHA-256, or nothing.
void AppendDigest(std::string& text, const TSha256Digest* digest) {
  // The digest is optional, so a file record either ends after its time or CRC, or carries one
  // more field that the decoder counts as expected + 1.
  if (!digest) return;
  text += ' ';
  text += DigestText(*digest);
}

// Only the twelve permission bits are written, in octal without a leading zero (0755 gives "755"),
// the one spelling ParseMode accepts.
void AppendMode(std::string& text, uint32_t mode) {
  char digits[8];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, mode & 07777u, 8);
  text.append(digits, end);
}

// The fields of a line, at most count, split at single blanks; the last field takes the rest of
// the line (a folder path may hold blanks).
std::vector<std::string> Fields(const std::string& line, size_t count) {
  // With count set to one more than a record may have, any surplus blank-separated text lands in
  // an extra field, and the decoder turns that surplus count into a "wrong number of fields"
  // error.
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() + 1 < count) {
    const size_t blank = line.find(' ', at);
    if (blank == std::string::npos) break;
    fields.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  // The remainder always becomes the last field, even when empty, so a line with n blanks gives n
  // + 1 fields up to count.
  fields.push_back(line.substr(at));
  return fields;
}

bool ParseDecimal(const std::string& text, int64_t& value) {
  // Twenty characters is the length of the most negative int64_t; from_chars reports longer values
  // that still overflow.
  if (text.empty() || text.size() > 20) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') return false;
  // Together with the next check, this keeps one spelling per value: no "+", no "-0", no leading
  // zeros such as "007" or "-05", so equal text means equal numbers.
  if (*begin == '-' && (text.size() == 1 || begin[1] == '0')) return false;  // no "-" or "-0"
  if (text.size() > 1 && *begin == '0') return false;                          // one spelling per number
  auto [last, error] = std::from_chars(begin, end, value);
  return error == std::errc() && last == end;
}

// Gaps, part counts and first-name indexes cannot be negative.
bool ParseIndex(const std::string& text, int64_t& value) { return ParseDecimal(text, value) && value >= 0; }

bool ParseMode(const std::string& text, uint16_t& mode) {
  // At most four octal digits, that is at most 07777, matching what AppendMode writes; "0" is
  // allowed, "0644" is not.
  if (text.empty() || text.size() > 4 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  mode = static_cast<uint16_t>(value);
  return true;
}

// The times a file system can hold, in seconds since 1970: those of Windows (100 ns steps since
// 1601 in a signed 64-bit count), the narrowest of the systems installers write to. A time past
// them would be cut to fit without a word.
constexpr int64_t EarliestStoredTime = -11644473600LL;  // 1601-01-01
constexpr int64_t LatestStoredTime = 910692730084LL;    // 30828-09-14

// Without a dot, substr(0, npos) takes the whole field as the seconds.
bool ParseTime(const std::string& text, TStoredTime& time) {
  const size_t dot = text.find('.');
  if (!ParseDecimal(text.substr(0, dot), time.Seconds)) return false;
  time.Nanoseconds = 0;
  if (dot == std::string::npos) return true;
  const std::string fraction = text.substr(dot + 1);
  // The fraction is always exactly nine digits, and an all-zero fraction is refused below, so each
  // time has one written form.
  if (fraction.size() != 9) return false;
  uint32_t value = 0;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0) return false;  // whole seconds are written without a fraction
  time.Nanoseconds = value;
  return true;
}

// Why a folder path is refused, or nullptr.
const char* FolderPathFault(const std::string& path) {
  // Checked when the encoder adds a folder and again for each decoded folder record, so the two
  // sides refuse the same paths.
  if (path.empty()) return "empty folder path";
  if (path.size() > static_cast<size_t>(ShortStringMax)) return "folder path longer than 255 bytes";
  if (path.find('\0') != std::string::npos) return "NUL byte in a folder path";
  if (path.find('\\') != std::string::npos) return "backslash in a folder path";
  // Scanning up to size (inclusive) makes a trailing "/" yield an empty last component; "/a" and
  // "a//b" likewise give empty components, and all three are refused.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(at, end - at);
    if (component.empty() || component == "." || component == "..")
      return "folder path with an empty, \".\" or \"..\" component";
    at = end + 1;
  }
  return nullptr;
}

}  // namespace

// Written like IsSignatureEntry, so the tree entry is found under its reserved name in any ASCII
// case.
bool IsTreeEntry(const TArchiveEntry& entry) {
  return entry.FilePath.empty() && EqualsIgnoringAsciiCase(entry.FileName, TreeEntryName);
}

bool IsMetadataEntry(const TArchiveEntry& entry) {
  // The decoder refuses records naming any of these entries, and the listing leaves them out.
  return IsSettingsEntry(entry) || IsTreeEntry(entry) || IsChainEntry(entry) || IsSignatureEntry(entry);
}

int64_t FileSizeAt(const TTreeInfo* tree, const TEntryList& entries, size_t index) {
  // A file stored in parts reports the sum of its parts, computed when the 's' record was decoded;
  // every other entry reports its own uncompressed size.
  if (const TSplitFile* split = tree ? tree->SplitAt(index) : nullptr) return split->Size;
  return entries.UncompressedSize(index);
}

std::string PartName(const std::string& fileName, size_t number, size_t count) {
  // Number 1 keeps the bare name; for example, number 2 of 5 parts gets ".part002", and number 2
  // of 1500 parts gets ".part0002", because the width is the digit count of count, at least three.
  if (number <= 1) return fileName;
  const size_t digits = std::max<size_t>(3, std::to_string(count).size());
  std::string suffix = std::to_string(number);
  suffix = ".part" + std::string(digits - std::min(digits, suffix.size()), '0') + suffix;
  // The suffix is kept whole and the file name is cut to the room left, so the result never passes
  // ShortStringMax bytes.
  const size_t room = static_cast<size_t>(ShortStringMax) - std::min(suffix.size(), static_cast<size_t>(ShortStringMax));
  return fileName.substr(0, room) + suffix;
}

void CheckJoinedCRC(const TTreeInfo& tree, const TEntryList& entries, size_t first) {
  const TSplitFile* split = tree.SplitAt(first);
  if (!split) return;
  // The CRC-32 of nothing is 0, so combining 0 with the first part gives that part's CRC; each
  // further part is appended by its length through zlib's crc32_combine, yielding the CRC of the
  // joined bytes without reading them.
  uLong crc = 0;
  for (size_t part = first; part < first + split->Parts; ++part) {
    const TArchiveEntry entry = entries[part];
    crc = crc32_combine(crc, entry.FileCRC, static_cast<z_off_t>(entry.UncompressedSize));
  }
  if (static_cast<uint32_t>(crc) != split->CRC)
    throw Exception(EntryDisplayName(entries[first]) + ": the parts do not join into the file (CRC-32 mismatch)",
                    TErrorKind::Corrupt);
}

void CheckDigest(const TArchiveEntry& entry, const TSha256Digest& found, const TSha256Digest& recorded) {
  if (found != recorded)
    throw Exception(EntryDisplayName(entry) + ": the content is damaged (SHA-256 mismatch)", TErrorKind::Corrupt);
}

void TTreeEncoder::Record(char kind, int32_t index, int32_t last) {
  // Records must come in increasing entry order and cover at least one entry; an out-of-order call
  // is a usage error, not damage.
  if (index <= FLastIndex || last < index) throw Exception("tree records out of order", TErrorKind::Usage);
  FText += kind;
  FText += ' ';
  // The gap counts the entries skipped since the last one described; starting from -1, entry 0
  // gets gap 0, and after a split file ending at 7, entry 8 also gets gap 0.
  AppendDecimal(FText, index - FLastIndex - 1);
  // The last entry covered, not index, is stored so that a split file's later parts are not
  // counted again in the next gap.
  FLastIndex = last;
}

void TTreeEncoder::Time(const TStoredTime& time) {
  TStoredTime difference;
  // Times are chained: each written value is the difference from the previous time in the text,
  // and the decoder's NextTime adds them back in the same order.
  if (!TimeDifference(time, FLastTime, difference)) throw Exception("a time the tree cannot hold", TErrorKind::Usage);
  FText += ' ';
  AppendTime(FText, difference);
  FLastTime = time;
}

void TTreeEncoder::AddFile(int32_t index, uint32_t mode, const TStoredTime& time, const TSha256Digest* digest) {
  Record('f', index, index);
  FText += ' ';
  AppendMode(FText, mode);
  Time(time);
  AppendDigest(FText, digest);
  FText += '\n';
}

void TTreeEncoder::AddSymbolicLink(int32_t index, const TStoredTime& time) {
  Record('l', index, index);
  Time(time);
  FText += '\n';
}

void TTreeEncoder::AddHardLink(int32_t index, int32_t first) {
  Record('h', index, index);
  FText += ' ';
  AppendDecimal(FText, first);
  FText += '\n';
}

void TTreeEncoder::AddSplitFile(int32_t index, uint32_t mode, const TStoredTime& time, uint32_t parts, uint32_t crc,
                                const TSha256Digest* digest) {
  // Refuses fewer than two parts and any count whose last entry, index + parts - 1, would pass
  // INT32_MAX.
  if (parts < 2 || parts > static_cast<uint32_t>(INT32_MAX - index)) throw Exception("tree records out of order", TErrorKind::Usage);
  Record('s', index, index + static_cast<int32_t>(parts) - 1);
  FText += ' ';
  AppendMode(FText, mode);
  Time(time);
  FText += ' ';
  AppendDecimal(FText, parts);
  char crcText[16];
  // "%08x" gives exactly eight lower-case hex digits, the only CRC form the decoder accepts.
  std::snprintf(crcText, sizeof crcText, " %08x", crc);
  FText += crcText;
  AppendDigest(FText, digest);
  FText += '\n';
}

void TTreeEncoder::AddFolder(const std::string& path, uint32_t mode, const TStoredTime& time) {
  if (const char* fault = FolderPathFault(path)) throw Exception(std::string(fault) + ": " + path, TErrorKind::Usage);
  // Folders are only collected here; they are written in Finish, after all entry records, because
  // the decoder refuses an entry record once a folder record has been seen.
  FFolders.push_back({path, static_cast<uint16_t>(mode & 07777u), time});
}

std::string TTreeEncoder::Finish() {
  // Byte order of std::string matches the decoder's check that each folder path is greater than
  // the one before; unique then drops repeated paths, leaving one record per path.
  std::sort(FFolders.begin(), FFolders.end(), [](const TTreeFolder& a, const TTreeFolder& b) { return a.Path < b.Path; });
  FFolders.erase(std::unique(FFolders.begin(), FFolders.end(),
                             [](const TTreeFolder& a, const TTreeFolder& b) { return a.Path == b.Path; }),
                 FFolders.end());
  for (const auto& folder : FFolders) {
    FText += "d ";
    AppendMode(FText, folder.Mode);
    // Folder times continue the same difference chain as the entry records, so the first folder's
    // time is relative to the last entry time written.
    Time(folder.Time);
    FText += ' ';
    FText += EscapeLineBreaks(folder.Path);
    FText += '\n';
  }
  FFolders.clear();
  // Finish is meant to be the last call; the text is moved out rather than copied.
  return std::move(FText);
}

TTreeDecoder::TTreeDecoder(const TEntryList& entries, std::string source)
    : FEntries(entries), FSource(std::move(source)) {}

bool TTreeDecoder::NextTime(const std::string& field, TStoredTime& time) {
  TStoredTime difference;
  // A field that parses but whose sum overflows int64_t seconds is refused like a malformed one.
  if (!ParseTime(field, difference) || !TimeSum(FLastTime, difference, time)) return false;
  // The absolute time, not the difference, must lie in the Windows range given by the two
  // constants above.
  if (time.Seconds < EarliestStoredTime || time.Seconds > LatestStoredTime) return false;
  // The chain advances only on success, but any failure throws through Malformed, so a partly
  // decoded chain is never used.
  FLastTime = time;
  return true;
}

void TTreeDecoder::Malformed(const std::string& what) const {
  throw Exception(FSource + ": damaged tree record, line " + std::to_string(FLineNumber) + ": " + what,
                  TErrorKind::Corrupt);
}

void TTreeDecoder::Feed(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c != '\n') {
      // The length is checked before appending, so at most MaxLineLength bytes are buffered; the
      // line number is raised first so the message names the line being read.
      if (FLine.size() >= MaxLineLength) {
        ++FLineNumber;
        Malformed("line longer than " + std::to_string(MaxLineLength) + " bytes");
      }
      FLine += c;
      continue;
    }
    ++FLineNumber;
    // A line is handled only once its LF arrives; bytes after the last LF wait in FLine, and
    // Finish refuses them.
    Line(FLine);
    FLine.clear();
  }
}

void TTreeDecoder::Line(const std::string& line) {
  if (line.find('\0') != std::string::npos) Malformed("NUL byte");
  if (line.find('\r') != std::string::npos) Malformed("CR byte (lines end in LF)");
  // The first complete line must be exactly "[Tree]", checked before any record.
  if (!FHeaderSeen) {
    if (line != HeaderLine) Malformed("the text must begin with [Tree]");
    FHeaderSeen = true;
    return;
  }
  if (line.size() < 2 || line[1] != ' ') Malformed("not a record");
  const char kind = line[0];
  if (kind == 'd') {
    // Four fields: kind, mode, time and the path, which may contain blanks since it takes the rest
    // of the line.
    const auto fields = Fields(line, 4);
    if (fields.size() != 4) Malformed("a folder record has a mode, a time and a path");
    TTreeFolder folder;
    if (!ParseMode(fields[1], folder.Mode)) Malformed("bad mode " + PrintableText(fields[1]));
    if (!NextTime(fields[2], folder.Time)) Malformed("bad time " + PrintableText(fields[2]));
    std::string why;
    if (!UnescapeLineBreaks(fields[3], folder.Path, why)) Malformed("bad escape in a folder path: " + why);
    if (const char* fault = FolderPathFault(folder.Path)) Malformed(fault);
    // Strictly increasing paths reject both wrong order and duplicates in one comparison.
    if (!FInfo.Folders.empty() && !(FInfo.Folders.back().Path < folder.Path))
      Malformed("folder " + PrintableText(folder.Path) + " out of order or given twice");
    if (FInfo.Folders.size() >= static_cast<size_t>(MaxTreeFolders))
      Malformed("more than " + std::to_string(MaxTreeFolders) + " folders");
    // Bytes are counted after unescaping, so the limit bounds the memory the folder list holds.
    FFolderBytes += static_cast<int64_t>(folder.Path.size());
    if (FFolderBytes > MaxTreeFolderBytes) Malformed("folder paths longer than " + std::to_string(MaxTreeFolderBytes) + " bytes in all");
    FInfo.Folders.push_back(std::move(folder));
    return;
  }
  if (kind != 'f' && kind != 'l' && kind != 'h' && kind != 's')
    Malformed("unknown record " + PrintableText(std::string(1, kind)));
  // Folder records close the text, so once one has been seen, no further entry record is allowed.
  if (!FInfo.Folders.empty()) Malformed("an entry record after the folder records");
  // Fields counted with the kind, without the optional SHA-256: six for "s", four for "f", three
  // for "l" and "h".
  const size_t expected = kind == 's' ? 6 : kind == 'f' ? 4 : 3;
  // A file record may end in its SHA-256.
  const bool file = kind == 'f' || kind == 's';
  const auto fields = Fields(line, expected + 2);
  if (fields.size() != expected && !(file && fields.size() == expected + 1)) Malformed("wrong number of fields");
  // The record's entry: as many entries after the last one described as its gap says.
  int64_t gap = 0;
  if (!ParseIndex(fields[1], gap)) Malformed("bad entry gap " + PrintableText(fields[1]));
  const auto size = static_cast<int64_t>(FEntries.size());
  // Keeps index below the entry count without overflowing; for example, with 10 entries and the
  // last described at 3, gap 5 gives entry 9 and gap 6 is refused.
  if (gap >= size - FLastIndex - 1)
    Malformed("entry " + (gap <= size ? std::to_string(FLastIndex + 1 + gap) : "past " + std::to_string(size)) +
              " is not in the archive");
  const int64_t index = FLastIndex + 1 + gap;
  // Updated before the kind-specific checks; for "s" it is moved again past the last part.
  FLastIndex = index;
  const size_t at = static_cast<size_t>(index);
  const std::string number = std::to_string(index);
  if (IsMetadataEntry(FEntries[at])) Malformed("entry " + number + " is the archive's own");
  // The per-entry table is allocated on the first entry record only, so a tree with folders alone
  // keeps Entries empty and Of falls back to its empty record.
  if (FInfo.Entries.empty()) FInfo.Entries.resize(FEntries.size());
  TTreeRecord& record = FInfo.Entries[at];
  // Only "f" and "s" records can reach expected + 1 fields, by the check above.
  if (fields.size() == expected + 1) {
    TSha256Digest digest;
    if (!ParseDigest(fields[expected], digest)) Malformed("bad SHA-256 " + PrintableText(fields[expected]));
    // The record holds the digest's position in Digests rather than the digest itself, so files
    // without one cost nothing.
    record.Digest = static_cast<int32_t>(FInfo.Digests.size());
    FInfo.Digests.push_back(digest);
  }
  switch (kind) {
    case 'f':
      record.Kind = TTreeKind::File;
      if (!ParseMode(fields[2], record.Mode)) Malformed("bad mode " + PrintableText(fields[2]));
      if (!NextTime(fields[3], record.Time)) Malformed("bad time " + PrintableText(fields[3]));
      break;
    case 's': {
      record.Kind = TTreeKind::File;
      if (!ParseMode(fields[2], record.Mode)) Malformed("bad mode " + PrintableText(fields[2]));
      if (!NextTime(fields[3], record.Time)) Malformed("bad time " + PrintableText(fields[3]));
      int64_t parts = 0;
      if (!ParseIndex(fields[4], parts) || parts < 2 || parts > MaxFileParts)
        Malformed("bad number of parts " + PrintableText(fields[4]));
      // index + parts cannot overflow: index is below the entry count and parts is at most
      // MaxFileParts.
      if (index + parts > static_cast<int64_t>(FEntries.size()))
        Malformed("the parts of entry " + number + " run past the end of the archive");
      const std::string& crcText = fields[5];
      uint32_t crc = 0;
      if (crcText.size() != 8) Malformed("bad CRC-32 " + PrintableText(crcText));
      for (char c : crcText) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) Malformed("bad CRC-32 " + PrintableText(crcText));
        crc = crc << 4 | static_cast<uint32_t>(digit);
      }
      TSplitFile split;
      split.Parts = static_cast<uint32_t>(parts);
      split.CRC = crc;
      // The first part keeps the File record already filled in; each later part becomes a Part
      // pointing back to it, which hard links and listings rely on.
      for (size_t part = at; part < at + static_cast<size_t>(parts); ++part) {
        if (part > at && IsMetadataEntry(FEntries[part])) Malformed("a part of entry " + number + " is the archive's own");
        if (FEntries.UncompressedSize(part) < 0) Malformed("a part of entry " + number + " has a negative size");
        // Each part's size is checked non-negative first, so the sum grows only by non-negative
        // amounts.
        split.Size += FEntries.UncompressedSize(part);
        if (part > at) {
          FInfo.Entries[part].Kind = TTreeKind::Part;
          FInfo.Entries[part].First = static_cast<int32_t>(at);
        }
      }
      // Matches the encoder's Record(..., last), so the next gap counts from the entry after the
      // last part.
      FLastIndex = index + parts - 1;
      FInfo.Splits.emplace(at, split);
      break;
    }
    case 'l': {
      record.Kind = TTreeKind::SymbolicLink;
      if (!NextTime(fields[2], record.Time)) Malformed("bad time " + PrintableText(fields[2]));
      // A link's body is its text, so the entry's uncompressed size is the text length, checked
      // here without reading the body.
      const int32_t length = FEntries.UncompressedSize(at);
      if (length < 1 || length > MaxLinkTextSize)
        Malformed("the link of entry " + number + " is " + std::to_string(length) + " bytes long");
      break;
    }
    default: {
      record.Kind = TTreeKind::HardLink;
      int64_t first = 0;
      // The first name must be an earlier entry, and its decoded record must be a file (the first
      // part of a split file counts; a later part or a link does not).
      if (!ParseIndex(fields[2], first) || first >= index) Malformed("bad first name " + PrintableText(fields[2]));
      if (FInfo.Entries[static_cast<size_t>(first)].Kind != TTreeKind::File)
        Malformed("entry " + fields[2] + " is not a file of the tree");
      record.First = static_cast<int32_t>(first);
      break;
    }
  }
}

TTreeInfo TTreeDecoder::Finish() {
  // Anything left in FLine means the text did not end in LF.
  if (!FLine.empty()) {
    ++FLineNumber;
    Malformed("the last line does not end in LF");
  }
  if (!FHeaderSeen) Malformed("no [Tree] line");
  return std::move(FInfo);
}

TTreeInfo DecodeTreeInfo(const std::string& text, const TEntryList& entries, const std::string& source) {
  TTreeDecoder decoder(entries, source);
  decoder.Feed(text.data(), text.size());
  return decoder.Finish();
}

namespace {

// Hands what the reader inflates to the decoder.
class TDecoderStream : public TStream {
 public:
  explicit TDecoderStream(TTreeDecoder& decoder) : FDecoder(decoder) {}
  // Only Write is used while the reader extracts the tree entry; Seek reports the number of bytes
  // received so far.
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void* buffer, int64_t count) override {
    FDecoder.Feed(static_cast<const char*>(buffer), static_cast<size_t>(count));
    FSize += count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(int64_t) override {}

 private:
  TTreeDecoder& FDecoder;
  int64_t FSize = 0;
};

}  // namespace

std::optional<TTreeInfo> ReadTreeInfo(TArchiveReader& reader) {
  const auto& entries = reader.Entries();
  std::optional<size_t> found;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The names are looked at only where the name field can hold the reserved name.
    if (!IsTreeEntry(entries[i])) continue;
    // A second entry with the reserved name makes the tree ambiguous, so it is refused before
    // anything is decoded.
    if (found)
      throw Exception(reader.Name() + ": two tree entries (" + EntryDisplayName(entries[i]) + ")", TErrorKind::Corrupt);
    found = i;
  }
  if (!found) return std::nullopt;
  const TArchiveEntry entry = entries[*found];
  const std::string source = reader.Name() + ": " + EntryDisplayName(entry);
  TTreeDecoder decoder(entries, source);
  try {
    reader.CheckEntry(entry);
    TDecoderStream stream(decoder);
    reader.Extract(entry, stream);
  } catch (const Exception& e) {
    // The decoder's messages already begin with source and cancellation passes through as it is;
    // other errors from the reader get the archive's name in front.
    if (e.Kind() == TErrorKind::Cancelled || e.Message().starts_with(source)) throw;
    throw Exception(reader.Name() + ": " + e.Message(), e.Kind(), e.OsError());
  }
  // Called only after extraction finished, so a last line without LF is still caught.
  TTreeInfo info = decoder.Finish();
  info.EntryIndex = *found;
  return info;
}

namespace {

// A time as "YYYY-MM-DD HH:MM:SS" (UTC), by the civil calendar, whatever the system's C library.
std::string DateText(const TStoredTime& time) {
  // Division truncates toward zero, so negative times are moved back one day; for example, Seconds
  // -1 gives day -1 and second 86399, that is 1969-12-31 23:59:59.
  int64_t days = time.Seconds / 86400, second = time.Seconds % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian calendar).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(second / 3600),
                static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
  return text;
}

std::string ListLine(const std::string& mode, int64_t size, const std::string& date, const std::string& name) {
  char head[128];
  // Fixed columns: mode left-aligned in 10, size right-aligned in 12, date left-aligned in 19,
  // then the name.
  std::snprintf(head, sizeof head, "%-10s %12lld %-19s ", mode.c_str(), static_cast<long long>(size), date.c_str());
  return head + name;
}

}  // namespace

void LongListing(TArchiveReader& reader, const TTreeInfo* tree, const std::function<void(const std::string&)>& line) {
  if (tree)
    for (const auto& folder : tree->Folders)
      line(ListLine(ModeText('d', folder.Mode), 0, DateText(folder.Time), PrintableText(folder.Path + "/")));
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry entry = entries[i];
    // Later parts are skipped because their first part stands for the whole file and shows the
    // summed size.
    if (IsMetadataEntry(entry) || IsLaterPart(tree, i)) continue;
    static const TTreeRecord none;
    // Without a tree, every entry takes the empty record and lists as "?" for mode and date.
    const TTreeRecord& record = tree ? tree->Of(i) : none;
    std::string name = EntryDisplayName(entry);
    switch (record.Kind) {
      case TTreeKind::None:
        line(ListLine("?", entry.UncompressedSize, "?", name));
        break;
      case TTreeKind::File:
        line(ListLine(ModeText('-', record.Mode), FileSizeAt(tree, entries, i), DateText(record.Time), name));
        break;
      case TTreeKind::SymbolicLink: {
        std::vector<uint8_t> text;
        reader.CheckEntry(entry);
        // The link text is read in full to show its target, after the entry's check.
        reader.ReadContent(entry, text);
        line(ListLine(ModeText('l', 0777), 0, DateText(record.Time),
                      name + " -> " + PrintableText(std::string(text.begin(), text.end()))));
        break;
      }
      case TTreeKind::Part:
        break;
      case TTreeKind::HardLink: {
        // A HardLink record exists only when tree is not null; its mode and time come from the
        // first name's record.
        const TTreeRecord& first = tree->Of(static_cast<size_t>(record.First));
        line(ListLine(ModeText('h', first.Mode), 0, DateText(first.Time),
                      name + " link to " + EntryDisplayName(entries[static_cast<size_t>(record.First)])));
        break;
      }
    }
  }
}

std::string ModeText(char kind, uint32_t mode) {
  std::string text(10, '-');
  // A hard link is shown as a plain file, its first character '-'.
  text[0] = kind == 'h' ? '-' : kind;
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit)
    if (mode & (0400u >> bit)) text[static_cast<size_t>(1 + bit)] = letters[bit];
  // Each special bit shares its column with an execute bit: lower-case when execute is set,
  // upper-case when not; for example, 04755 gives "-rwsr-xr-x" and 04644 gives "-rwSr--r--".
  auto special = [&](size_t at, uint32_t flag, char withExec, char without) {
    if (mode & flag) text[at] = text[at] == '-' ? without : withExec;
  };
  special(3, 04000, 's', 'S');
  special(6, 02000, 's', 'S');
  special(9, 01000, 't', 'T');
  return text;
}

}  // namespace mirvo
