// Hostile installers as a table: each case edits an archive holding one entry, x.txt (5,000 bytes
// of TextBytes(5000, 21)), or damages the finished installer, and says what a stub must answer:
// the exit status, a text that its complaints must contain, and what may land below the target.
// The cases are those the Linux stub is held to, so the Windows stub is checked against the same.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archivebuilder.h"

namespace mirvo::testing {

// Each case starts from an archive holding x.txt, edits the builder before Build, may damage the
// built installer, and then lists the outcome the stub must give: the exit status, at least one
// expected complaint, and the only paths that may exist below the target.
struct THostileCase {
  const char* Label;
  std::function<void(TArchiveBuilder&)> Edit;  // applied to a builder holding one entry, x.txt
  // The status the stub must end with: 3 in every refusing case below, 0 in the landing cases
  // where a rooted or drive path still ends up inside the target.
  int Exit;
  std::vector<std::string> Errors;             // stderr holds at least one of these
  // Empty for refused cases, so nothing at all may be written below the target.
  std::set<std::string> Landed;                // what must be below the target afterwards
  // Empty by default, so only the two truncation cases touch the installer's bytes; their Edit
  // does nothing, and the archive is built honestly before it is cut.
  std::function<void(TBytes&)> Damage = {};    // applied to the finished installer
};

// Test names and messages show a case by its label.
inline void PrintTo(const THostileCase& c, std::ostream* out) { *out << c.Label; }

// Exactly 5,000 bytes, so InflatesTooLong and InflatesTooShort are each one byte off (4999 and
// 5001), and CutBody and StrayBytesAfterBody recompress the same text as the honest body.
inline TBytes HostileContent() { return TextBytes(5000, 21); }

inline std::vector<THostileCase> HostileCases() {
  // Builds a refusal that changes only x.txt's stored name and path and expects exit 3 with
  // nothing landed; the complaint shows path and name joined, e.g. "a/../../" and "x" give
  // "a/../../x".
  auto name = [](const char* label, std::string fileName, std::string filePath, std::vector<std::string> errors) {
    return THostileCase{label,
                        [=](TArchiveBuilder& b) {
                          // The path is prefixed to this name in the messages, so EmptyName still
                          // prints "d\\" before ": refused".
                          b.Entries()[0].FileName = fileName;
                          b.Entries()[0].FilePath = filePath;
                        },
                        3, errors, {}};
  };
  // The entry stays valid and is installed, but its path must be rebased under the target:
  // "C:\\Data\\" must come out as Data/x.txt, without the drive or the leading separator.
  auto landing = [](const char* label, std::string filePath, std::string landed) {
    return THostileCase{label, [=](TArchiveBuilder& b) { b.Entries()[0].FilePath = filePath; }, 0, {}, {landed}};
  };
  // Any edit that the stub must refuse with exit 3, leaving the target empty.
  auto bad = [](const char* label, std::function<void(TArchiveBuilder&)> edit, std::vector<std::string> errors) {
    return THostileCase{label, std::move(edit), 3, std::move(errors), {}};
  };
  // The edits capture this lambda by copy, so each case reaches the single entry's override fields
  // without naming the builder's vector.
  auto x = [](TArchiveBuilder& b) -> TBuilderEntry& { return b.Entries()[0]; };
  // Drops up to count trailing bytes; the min keeps the erase from starting before begin, so a
  // short input becomes empty instead.
  auto withoutLast = [](TBytes bytes, size_t count) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(std::min(count, bytes.size())), bytes.end());
    return bytes;
  };
  // Either text is enough, because Errors needs only one match; cases whose offsets or counts put
  // the footer out of reach expect this answer.
  const std::vector<std::string> noArchive = {"setup.exe: ", "no archive found"};
  return {
      name("TraversalName", "../x", "", {"../x: refused, the stored file name holds a folder separator"}),
      name("TraversalPath", "x", "a/../../", {"a/../../x: refused, the stored path climbs out"}),
      name("WindowsTraversalPath", "x", "..\\..\\", {"..\\..\\x: refused, the stored path climbs out"}),
      name("ParentAsName", "..", "", {"..: refused"}),
      name("DotAsName", ".", "", {".: refused"}),
      name("EmptyName", "", "d\\", {"d\\: refused, the stored file name is empty"}),
      name("NulInName", std::string("a\0b", 3), "", {"a\\x00b: refused, the stored name holds a NUL byte"}),
      name("ControlBytesShownEscaped", "e\x1b]0;x\x07", "..\\", {"..\\e\\x1B]0;x\\x07: refused"}),
      name("SlashInName", "a/b", "", {"a/b: refused, the stored file name holds a folder separator"}),
      name("BackslashInName", "a\\b", "", {"a\\b: refused, the stored file name holds a folder separator"}),
      landing("RootedWindowsPath", "\\Data\\", "Data/x.txt"),
      landing("RootedPosixPath", "/data/", "data/x.txt"),
      landing("DrivePath", "C:\\Data\\", "Data/x.txt"),
      bad("BadArchiveCrc", [](TArchiveBuilder& b) { b.ArchiveCRC = 0x12345678; }, {"is damaged (CRC-32 mismatch)"}),
      THostileCase{"TruncatedAtEnd", [](TArchiveBuilder&) {}, 3, {"no archive found", "CRC-32 mismatch"}, {},
                   [](TBytes& installer) { installer.pop_back(); }},
      THostileCase{"TruncatedInData", [](TArchiveBuilder&) {}, 3, {"CRC-32 mismatch"}, {},
                   [](TBytes& installer) { installer.erase(installer.end() - 200); }},
      bad("RegistryOffsetPastEnd", [](TArchiveBuilder& b) { b.RegistryOffset = 0x7FFFFFF0; }, noArchive),
      bad("DataOffsetPastEnd", [=](TArchiveBuilder& b) { x(b).DataOffset = 1000000; }, {"x.txt: the stored data lies outside"}),
      bad("StoredSizePastEnd", [=](TArchiveBuilder& b) { x(b).StoredSize = 1 << 30; }, {"x.txt: the stored data lies outside"}),
      bad("InflatesTooLong", [=](TArchiveBuilder& b) { x(b).UncompressedSize = 4999; },
          {"x.txt: the data inflates to more than its recorded 4999 bytes"}),
      bad("InflatesTooShort", [=](TArchiveBuilder& b) { x(b).UncompressedSize = 5001; },
          {"x.txt: the data inflates to 5000 bytes instead of 5001"}),
      bad("RawSizesDiffer", [=](TArchiveBuilder& b) { x(b).Raw = true; x(b).UncompressedSize = 4000; },
          {"x.txt: stored size and file size differ"}),
      bad("HugeEntryCount", [](TArchiveBuilder& b) { b.EntryCount = 0x7FFFFFFF; }, {"(the footer holds impossible sizes)"}),
      bad("EntryCountBeyondRegistry", [](TArchiveBuilder& b) { b.EntryCount = 4000000; },
          {"(the file list claims more entries than it can hold)"}),
      bad("MoreEntriesThanRecords", [](TArchiveBuilder& b) { b.EntryCount = 3; }, {"cannot be read ("}),
      bad("HugeRawEntryCount", [](TArchiveBuilder& b) { b.RawRegistry = true; b.EntryCount = 4000000; }, noArchive),
      bad("NegativeEntryCount", [](TArchiveBuilder& b) { b.EntryCount = -1; }, {"impossible sizes"}),
      bad("NegativeRegistryOffset", [](TArchiveBuilder& b) { b.RegistryOffset = -1; }, {"impossible sizes"}),
      bad("NegativeRegistrySize", [](TArchiveBuilder& b) { b.RegistrySize = -8; }, {"impossible sizes"}),
      bad("NegativeFileSize", [=](TArchiveBuilder& b) { x(b).UncompressedSize = -1; },
          {"x.txt: the entry holds a negative size or offset"}),
      bad("NegativeStoredSize", [=](TArchiveBuilder& b) { x(b).StoredSize = -5; },
          {"x.txt: the entry holds a negative size or offset"}),
      bad("NegativeDataOffset", [=](TArchiveBuilder& b) { x(b).DataOffset = -2; },
          {"x.txt: the entry holds a negative size or offset"}),
      bad("BadFileCrc", [=](TArchiveBuilder& b) { x(b).FileCRC = 1; }, {"x.txt: the content is damaged (CRC-32 mismatch)"}),
      bad("GarbageBody", [=](TArchiveBuilder& b) { x(b).Body = RandomBytes(300, 5); }, {"x.txt: the compressed data is damaged"}),
      bad("CutBody", [=](TArchiveBuilder& b) { x(b).Body = withoutLast(ZlibCompress(HostileContent()), 6); },
          {"x.txt: the compressed data ends early"}),
      bad("StrayBytesAfterBody", [=](TArchiveBuilder& b) { x(b).Body = Concatenate(ZlibCompress(HostileContent()), {1, 2}); },
          {"x.txt: the compressed data is followed by stray bytes"}),
      bad("UnknownMethod", [=](TArchiveBuilder& b) { x(b).StoredRaw = 7; }, {"x.txt: unknown storage method"}),
      bad("GarbageRegistry", [](TArchiveBuilder& b) { b.RegistryBytes = RandomBytes(60, 6); }, {"cannot be read ("}),
      bad("RegistryWithoutItsEnd", [](TArchiveBuilder& b) { b.RegistryEncoder = ZlibWithoutEnd; },
          {"cannot be read (registry stream has no end)"}),
      bad("RegistryFollowedByStrayBytes",
          [](TArchiveBuilder& b) {
            // RegistrySize follows the returned bytes, so the footer covers all 5000 random bytes
            // after the valid zlib stream, and the stray bytes sit inside the registry.
            b.RegistryEncoder = [](const TBytes& records) { return Concatenate(ZlibCompress(records), RandomBytes(5000, 8)); };
          },
          {"cannot be read (registry stream is followed by stray bytes)"}),
      bad("RegistryWithMoreRecordsThanCounted",
          [](TArchiveBuilder& b) {
            // A second record is encoded, but the footer keeps claiming one, so the registry holds
            // more than it counts.
            b.Add("y.txt", "y");
            b.EntryCount = 1;
          },
          {"cannot be read (registry holds more than its 1 records)"}),
      bad("OverlappingBodies",
          [](TArchiveBuilder& b) {
            // y.txt is given a body of its own, so only z.txt's forced offset makes two bodies
            // share bytes.
            b.Add("y.txt", HostileContent());
            // Offset 0 points z.txt at x.txt's body; the error names that first overlapping pair,
            // x.txt and z.txt.
            b.Add("z.txt", HostileContent()).DataOffset = 0;
          },
          {"is damaged (the stored data of x.txt and z.txt overlap)"}),
      bad("MoreEntriesThanAnInstallerMayHold",
          [](TArchiveBuilder& b) {
            // One over the 2000000 limit that the expected message names; a registry of 1,100,000
            // random bytes goes with this count.
            b.EntryCount = 2000001;
            b.RegistryBytes = RandomBytes(1100000, 9);
          },
          {"lists 2000001 files, more than the 2000000 an installer may hold"}),
      THostileCase{"GoodEntryBesideTraversal", [](TArchiveBuilder& b) { b.Add("evil", "x", "..\\"); }, 3,
                   {"..\\evil: refused"}, {"x.txt"}},
  };
}

}  // namespace mirvo::testing
