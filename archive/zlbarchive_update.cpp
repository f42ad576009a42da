// The update pass of TZLBArchive: AddFiles, AddDirectory, GetTempFile, WriteRegistry.
//
// A pass writes a complete new archive into a work file (the old data area, each new body, the
// registry, the footer) and then renames it over the archive in one step, so the old archive is
// never lost: a pass that fails leaves the archive file as it was, deletes its work files, restores
// the component's registry and footer, and raises. Work files are made in WorkFolder when one is
// set (a folder beside the archive, on its file system, so the rename never turns into a copy and
// the system's temporary folder need not hold the archive), else in the system's temporary
// folder; either way under a new unique name, created exclusively and never through a link, so a
// shared folder cannot lead the pass's writes elsewhere. The directory pass never packs the work
// folder, and leaves out, without a word, what ExcludePath excludes. A source file that cannot be read is given up
// (reported through OnErrorLogged) and the pass goes on; a work file that cannot be written ends it.
//
// Each archive stays within the format's signed 32-bit limit (FFormatLimit). When the next body
// would take the data area or the registry past it, the pass finishes the archive being written
// (its registry, its footer with its own CRC-32) and starts the next one right behind it in the
// same work file; entries' offsets count from their own archive's start, and the registry order
// runs on through all of them. A body never straddles two archives: a file that the tree records
// ends its part where the archive is full and goes on as further parts (archive/treeinfo.h), and a
// file stored whole starts in the next archive when its first piece does not fit. The last archive
// ends with the tree entry and, when there are several, the chain entry behind it
// (archive/chaininfo.h). A file given up takes back what was written of it, and the archives it
// finished and began. What even several archives cannot hold ends the pass, named with the limit:
// a file past the limit in a pass without a tree, a body stored whole that outgrows its archive,
// more entries than the readers take, more archives than a chain names; refused before the work
// file exists when the sizes tell it.
//
// Each source file is read once, in pieces, by the compression pipeline, to its end whatever its
// size says; its CRC-32, its body and, in a pass that keeps a tree with StoreDigests, its SHA-256
// come from the same bytes. A file whose size, content or identity changes while it is added (its
// stamp before and after differs) is left out with a message, never stored with a CRC that does
// not describe its body; a file that reports no true
// size (under /proc and /sys) is stored with what it gave, and one that refuses to be read on is
// left out and named for that. A path is judged when its turn comes: one that named nothing when
// the pass began is looked at again then, since a handler of the pass's events may have made it.
// A body is stored as it is only when its whole compressed form would not be shorter, or when
// samples find it incompressible throughout.
//
// Cancel: the flag is looked at between pieces, and while waiting for one, so a pass stops within
// a piece's time (well under a second) even inside a large file; it then ends as any failed pass
// does, with an Exception of kind Cancelled. Whole-job progress (OnJobProgress) is raised on the
// caller's thread at the start, after each piece of a file of several, about every 80 ms while
// work goes on otherwise, and at the end, when the files and bytes done equal the totals.
//
// Stored names: with SavePaths, a source path is stored under its directory part without a drive,
// or under what StoredFolderRule gives for it (how the front ends store a folder under its own
// name); folders are expanded in byte order of their entries' names. A name longer than the
// format holds is reported and left out, never cut.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/compressionpipeline.h"
#include "archive/crc32.h"
#include "archive/treeinfo.h"
#include "archive/workstream.h"
#include "archive/zcompressor.h"
#include "archive/zlbarchive.h"
#include "platform/exception.h"
#include "platform/filestream.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

std::string Cut(const std::string& text) { return text.substr(0, ShortStringMax); }

// A file, payload or registry that the format's signed 32-bit fields cannot describe. It ends the
// pass, unlike a source file that cannot be read, which is left out: an installer without it is
// not what the user asked for.
class EPastFormatLimit : public Exception {
 public:
  EPastFormatLimit(const char* pattern, const std::string& name, int64_t number, int64_t limit = -1)
      : Exception(Fill(pattern, name, number, limit), TErrorKind::General) {}

 private:
  static std::string Fill(const char* pattern, const std::string& name, int64_t number, int64_t limit) {
    std::string text = FormatMessage(FormatMessage(pattern, name), std::to_string(number));
    return limit < 0 ? text : FormatMessage(text, std::to_string(limit));
  }
};

// The most bytes that a registry of count records and the footer behind it can take: the records
// raw, or one zlib stream of them, which zlib's and libdeflate's bounds keep below this.
int64_t RegistryAndFooterRoom(size_t count) {
  const int64_t raw = static_cast<int64_t>(count) * ArchiveEntrySize;
  return raw + raw / 512 + 64 + ArchiveFooterSize;
}

// The text for a file left out because it changed while it was added.
constexpr const char* SChangedWhileAdded = "%s: the file changed while it was being added and was left out";

// Writes bytes as stored deflate blocks (at a byte boundary); the last block ends the stream when
// final is set.
void WriteStoredBlocks(TStream& out, const uint8_t* data, int64_t length, bool final) {
  do {
    const int64_t piece = std::min<int64_t>(length, 65535);
    const bool last = final && piece == length;
    const uint8_t header[5] = {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(piece),
                               static_cast<uint8_t>(piece >> 8), static_cast<uint8_t>(~piece),
                               static_cast<uint8_t>(~piece >> 8)};
    out.WriteBuffer(header, sizeof header);
    out.WriteBuffer(data, piece);
    data += piece;
    length -= piece;
  } while (length > 0);
}

// Turns the raw bytes at [start, start + length) of the work archive, which end it, into the
// opening of a zlib stream: the header, then the same bytes as stored blocks that are not final.
// The blocks move towards the end, so they are moved from the last one back: each is read before
// anything is written over it. The archive's CRC is counted again over the bytes that moved.
void RawToStoredBlocks(TWorkStream& work, int64_t start, int64_t length, const std::array<uint8_t, 2>& header) {
  const int64_t blocks = (length + 65534) / 65535;
  std::vector<uint8_t> block(5 + 65535);
  for (int64_t at = blocks - 1; at >= 0; --at) {
    const int64_t size = std::min<int64_t>(65535, length - at * 65535);
    work.SetPosition(start + at * 65535);
    work.ReadBuffer(block.data() + 5, size);
    block[0] = 0;
    block[1] = static_cast<uint8_t>(size);
    block[2] = static_cast<uint8_t>(size >> 8);
    block[3] = static_cast<uint8_t>(~size);
    block[4] = static_cast<uint8_t>(~size >> 8);
    work.SetPosition(start + 2 + at * (65535 + 5));
    work.WriteBuffer(block.data(), 5 + size);
  }
  work.SetPosition(start);
  work.WriteBuffer(header.data(), 2);
  work.SetPosition(work.Size());
  work.RecountFromCheckpoint();
}

// Said of a file that would not be read to its end.
constexpr const char* AsSomeDo = ", as some files under /proc and /sys do, and was left out";

// Why a piece's file was not read to its end (its state is ReadRefused or TooLong).
std::string Refusal(const TPiece& piece) {
  if (piece.State == TPiece::TooLong)
    return "it gives more bytes than its size of " + std::to_string(piece.Stamp.Size) + " says, more than the " +
           std::to_string(TCompressionPipeline::UnreportedSizeLimit >> 20) +
           " MiB that are held for such a file, and was left out";
  return "it gave " + std::to_string(piece.Offset + piece.Length) + " bytes and then refused to be read further" +
         (piece.OsError != 0 ? " (" + SystemErrorMessage(piece.OsError) + ")" : std::string()) + AsSomeDo;
}

}  // namespace

// Raises OnJobProgress on the pass's thread: when forced, and otherwise when the last event is
// older than Interval.
class TJobReporter {
 public:
  explicit TJobReporter(TZLBArchive& archive) : FArchive(archive) {}
  void Report(bool force) {
    if (!FArchive.OnJobProgress) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - FLast < Interval) return;
    FLast = now;
    FArchive.OnJobProgress(FArchive, Progress);
  }
  static constexpr std::chrono::milliseconds Interval{80};
  TJobProgress Progress;

 private:
  TZLBArchive& FArchive;
  std::chrono::steady_clock::time_point FLast{};
};

// What a pass with KeepTree gathers on its way: what each file of the list is, the bodies it does
// not read from the file system, the folders, and the tree's records as the entries go in.
struct TZLBArchive::TTreeWork {
  enum TKind : uint8_t { File, Link, HardLink };
  std::vector<uint8_t> Kinds;                        // by place in the list of files
  std::unordered_map<size_t, size_t> FirstNameOf;    // a hard link's place to its first name's
  std::map<std::pair<uint64_t, uint64_t>, size_t> Names;  // a file's identity to its first name's place
  TInlineSources Inline;
  std::vector<int32_t> EntryOf;  // by place in the list: the entry it became, or -1
  const std::vector<std::string>* Files = nullptr;  // the list
  TTreeEncoder Encoder;
};

namespace {

// A stamp's modification time as stored: seconds and nanoseconds, no later than limit.
TStoredTime StoredTimeOf(const TFileStamp& stamp, const std::optional<int64_t>& limit) {
  constexpr int64_t Second = 1000000000;
  TStoredTime time;
  time.Seconds = stamp.ModifiedNs / Second;
  int64_t rest = stamp.ModifiedNs % Second;
  if (rest < 0) {
    rest += Second;
    --time.Seconds;
  }
  time.Nanoseconds = static_cast<uint32_t>(rest);
  if (limit && (time.Seconds > *limit || (time.Seconds == *limit && time.Nanoseconds > 0))) time = {*limit, 0};
  return time;
}

bool IsLinkStamp(const TFileStamp& stamp) { return (stamp.Mode & ModeTypeMask) == ModeSymbolicLink; }

// Why what the stamp describes is no file that an archive can hold, or "".
std::string NotAFile(const TFileStamp& stamp) {
  switch (stamp.Mode & ModeTypeMask) {
    case 0010000: return "it is a named pipe, not a file";
    case 0140000: return "it is a socket, not a file";
    case 0020000:
    case 0060000: return "it is a device, not a file";
    default: return {};
  }
}
bool IsRegularStamp(const TFileStamp& stamp) { return (stamp.Mode & ModeTypeMask) == ModeRegular; }

}  // namespace

int64_t TZLBArchive::JudgeAtItsTurn(const std::string& path, size_t fileIndex) {
  TFileStamp stamp;
  if (!GetFileStamp(path, stamp) || stamp.IsDirectory) return -1;  // the open tells why
  if (!NotAFile(stamp).empty()) {
    FUnreadable.emplace(fileIndex, NotAFile(stamp));
    return -1;
  }
  if (stamp.Size > FFormatLimit) throw EPastFormatLimit(SFileTooLarge, path, stamp.Size, FFormatLimit);
  return stamp.Size;
}

std::string TZLBArchive::GetTempFile() {
  return CreateTempFile(FWorkFolder.empty() ? GetTempDirectory() : FWorkFolder, "ZLB");
}

bool TZLBArchive::IsWorkFolder(const std::string& path, const TFileStamp* stamp) const {
  if (!FWorkFolderStamp) return false;
  TFileStamp looked;
  if (!stamp) {
    if (!GetFileStamp(path, looked)) return false;
    stamp = &looked;
  }
  return stamp->Device == FWorkFolderStamp->Device && stamp->Inode == FWorkFolderStamp->Inode;
}

void TZLBArchive::AddDirectory(const std::string& Dir, TStringList& List) {
  std::vector<TFileStamp> ancestors;
  ExpandFolder(Dir, List, nullptr, ancestors);
}

void TZLBArchive::ExpandFolder(const std::string& Dir, TStringList& List, TTreeWork* tree,
                               std::vector<TFileStamp>& ancestors) {
  std::string dir = ExcludeTrailingPathDelimiter(Dir);
  std::vector<TDirectoryEntry> entries;
  TStringList found;
  if (ListDirectory(dir.empty() ? std::string(1, PathSeparator()) : dir, entries)) {
    // In byte order of the names, not the file system's order: the same tree gives the same
    // archive on any file system and machine.
    std::sort(entries.begin(), entries.end(),
              [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.Name < b.Name; });
    for (const auto& entry : entries) {
      if (entry.Name == "." || entry.Name == "..") continue;
      std::string path = dir + PathSeparator() + entry.Name;
      bool folder = entry.IsDirectory;
      TFileStamp stamp;
      if (entry.IsSymbolicLink) {
        // Kept as a link, or followed when asked to; the plain component passes over a link to a
        // folder, which could lead back into the tree being expanded.
        if (tree && !FFollowLinks) {
          found.Add(path);
          continue;
        }
        if (!DirectoryExists(path)) {
          found.Add(path);
          continue;
        }
        if (!tree) continue;
        folder = true;
      }
      if (!folder) {
        found.Add(path);
        continue;
      }
      if (Excluded(path, true) || IsWorkFolder(path, nullptr)) continue;
      // Recursion already queues every file below; queueing the folder as well would make the
      // directory pass expand it a second time and store each of its files twice.
      if (!FRecursePaths) {
        if (FSavePaths) found.Add(path);
        continue;
      }
      if (!tree) {
        ExpandFolder(path, List, nullptr, ancestors);
        continue;
      }
      if (!(FFollowLinks ? GetFileStamp(path, stamp) : GetLinkStamp(path, stamp))) continue;  // gone meanwhile
      const bool loop = std::any_of(ancestors.begin(), ancestors.end(), [&](const TFileStamp& above) {
        return above.Device == stamp.Device && above.Inode == stamp.Inode;
      });
      if (loop) {
        if (OnErrorLogged)
          OnErrorLogged(*this, path + ": the link leads back into a folder above it and was not followed");
        continue;
      }
      if (!RecordFolder(path, stamp, *tree)) continue;
      ancestors.push_back(stamp);
      ExpandFolder(path, List, tree, ancestors);
      ancestors.pop_back();
    }
  } else if (tree && OnErrorLogged) {
    OnErrorLogged(*this, FormatMessage("Unable to open folder (%s)", dir));
  }
  List.AddStrings(found);
}

namespace {

// A stored folder part in the installer's form: its components joined by "/", without empty and
// "." ones. upward, when given, says whether a ".." was among them.
std::string JoinedStoredFolder(const std::string& folder, bool* upward) {
  std::string joined;
  for (std::string::size_type at = 0; at < folder.size();) {
    auto end = folder.find_first_of("/\\", at);
    if (end == std::string::npos) end = folder.size();
    const std::string component = folder.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == ".." && upward) *upward = true;
    joined += (joined.empty() ? "" : "/") + component;
  }
  return joined;
}

}  // namespace

bool TZLBArchive::Excluded(const std::string& path, bool isFolder) const {
  if (!ExcludePath) return false;
  // The stored path: the folder part the path's files get (a folder's own files for a folder),
  // then its name, in the installer's form.
  const std::string folder = FSavePaths ? StoredFolder(isFolder ? IncludeTrailingPathDelimiter(path) + "x" : path)
                                        : std::string();
  std::string stored = JoinedStoredFolder(folder, nullptr);
  if (!isFolder) {
    const std::string name = ExtractFileName(path);
    stored += (stored.empty() || name.empty() ? "" : "/") + name;
  }
  return ExcludePath(stored, isFolder);
}

bool TZLBArchive::RecordFolder(const std::string& path, const TFileStamp& stamp, TTreeWork& tree) {
  if (!FSavePaths) return true;
  // The folder's stored path is the one its files get, without the separator at its end.
  bool upward = false;
  const std::string joined = JoinedStoredFolder(StoredFolder(IncludeTrailingPathDelimiter(path) + "x"), &upward);
  if (upward) return true;
  if (joined.empty()) return true;  // the contents of a folder packed at the top: the target itself
  if (joined.size() > static_cast<size_t>(ShortStringMax)) {
    if (OnErrorLogged)
      OnErrorLogged(*this, path + ": its folder part is " + std::to_string(joined.size()) +
                               " characters long, longer than the " + std::to_string(ShortStringMax) +
                               " characters an archive holds");
    return true;
  }
  if (FolderFilter) {
    const std::string reason = FolderFilter(path, joined);
    if (!reason.empty()) {
      if (OnErrorLogged) OnErrorLogged(*this, path + ": " + reason + "; left out with everything in it");
      return false;
    }
  }
  tree.Encoder.AddFolder(joined, stamp.Mode, StoredTimeOf(stamp, FTimeLimit));
  return true;
}

namespace {

// The body of a metadata entry: the text compressed when that is shorter, else the text itself.
struct TMetadataBody {
  std::vector<uint8_t> Packed;
  bool Raw = true;
  int64_t Size = 0;
};

// The tree is compressed at one level at any level but none (CompressTree): it grows with the
// number of files, and on a tree of small files it is a good part of the payload.
TMetadataBody MetadataBody(TFileCompressionLevel level, const std::string& text, bool tree = false) {
  TMetadataBody body;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  if (level != fcNone) body.Packed = tree ? CompressTree(data, text.size()) : CompressWhole(level, data, text.size());
  body.Raw = body.Packed.empty() || body.Packed.size() >= text.size();
  body.Size = body.Raw ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(body.Packed.size());
  return body;
}

}  // namespace

// The archive a pass is writing: where it starts in the work file and the first of its entries;
// and the archives finished before it in the same file, each by its start and its length.
struct TZLBArchive::TArchiveSpan {
  int64_t Start = 0;
  size_t FirstEntry = 0;
  std::vector<std::pair<int64_t, int64_t>> Finished;
};

bool TZLBArchive::Fits(TWorkStream& work, const TArchiveSpan& span, int64_t bytes, size_t newEntries) const {
  const size_t records = FEntries.size() - span.FirstEntry + newEntries;
  return work.Position() - span.Start + bytes + RegistryAndFooterRoom(records) <= FFormatLimit;
}

bool TZLBArchive::HoldsEntries(const TArchiveSpan& span) const { return FEntries.size() > span.FirstEntry; }

void TZLBArchive::StartNextArchive(TWorkStream& work, TArchiveSpan& span, const std::string& name) {
  if (static_cast<int64_t>(span.Finished.size()) + 2 > FMaxArchives)
    throw EPastFormatLimit(STooManyArchives, name, FMaxArchives);
  WriteRegistry(work, span.Start, span.FirstEntry);
  span.Finished.emplace_back(span.Start, work.Size() - span.Start);
  work.StartArchive();
  span.Start = work.Size();
  span.FirstEntry = FEntries.size();
}

std::string TZLBArchive::ChainText(const TArchiveSpan& span) const {
  std::vector<TChainArchive> archives;
  archives.reserve(span.Finished.size());
  for (const auto& [start, length] : span.Finished) archives.push_back({span.Start - start, length});
  return EncodeChain(archives);
}

void TZLBArchive::AddMetadataEntry(TWorkStream& work, TArchiveSpan& span, const char* name, const std::string& text) {
  const TMetadataBody body = MetadataBody(FCompressionLevel, text, name == std::string(TreeEntryName));
  if (!Fits(work, span, body.Size) && HoldsEntries(span)) StartNextArchive(work, span, name);
  if (!Fits(work, span, body.Size)) throw EPastFormatLimit(SArchiveTooLarge, name, FFormatLimit);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t offset = work.Position() - span.Start;
  work.WriteBuffer(body.Raw ? data : body.Packed.data(), body.Size);
  TArchiveEntry entry;
  entry.FileName = name;
  entry.UncompressedSize = static_cast<int32_t>(text.size());
  entry.StoredSize = static_cast<int32_t>(body.Size);
  entry.DataOffset = static_cast<int32_t>(offset);
  entry.FileCRC = Crc32(0, data, text.size());
  entry.StoredRaw = body.Raw ? 1 : 0;
  entry.Level = body.Raw ? 0 : FCompressionLevel;
  entry.Archive = static_cast<uint32_t>(span.Finished.size());
  FEntries.push_back(entry);
  IndexEntries();
}

void TZLBArchive::AddChainEntry(TWorkStream& work, TArchiveSpan& span) {
  if (span.Finished.empty()) return;
  // The text names every archive before the one that holds it: when it does not fit where it
  // would go, the next archive takes it, and it names one more.
  while (HoldsEntries(span) && !Fits(work, span, MetadataBody(FCompressionLevel, ChainText(span)).Size))
    StartNextArchive(work, span, ChainEntryName);
  AddMetadataEntry(work, span, ChainEntryName, ChainText(span));
}

std::string TZLBArchive::StoredName(const std::string& path) const {
  if (!FSavePaths) return Cut(ExtractFileName(path));
  return Cut(StoredFolder(path)) + Cut(ExtractFileName(path));
}

std::string TZLBArchive::StoredParts(const std::string& path, TArchiveEntry& entry) const {
  std::string name = ExtractFileName(path);
  std::string folder = FSavePaths ? StoredFolder(path) : std::string();
  // A cut name would put the file into another folder or under another name: it is left out.
  if (folder.size() > static_cast<size_t>(ShortStringMax))
    return "its folder part is " + std::to_string(folder.size()) + " characters long, longer than the " +
           std::to_string(ShortStringMax) + " characters an archive holds";
  if (name.size() > static_cast<size_t>(ShortStringMax))
    return "its name is " + std::to_string(name.size()) + " characters long, longer than the " +
           std::to_string(ShortStringMax) + " characters an archive holds";
  entry.FileName = std::move(name);
  entry.FilePath = std::move(folder);
  return {};
}

void TZLBArchive::AddFiles(TStringList& List) {
  if (FArchivePath.empty()) throw Exception(SNoArchiveOpen, TErrorKind::Usage);
  // The chain entry of the last archive names every other one, and a tree describes them all: a
  // file of several archives is written whole, by one pass.
  if (!FNewArchive && FArchiveCount > 1)
    throw Exception(FormatMessage(SSeveralArchives, FArchivePath), TErrorKind::Usage);

  // Directory pass, in one walk: folders are expanded at the list's end (where the walk reaches
  // them in turn) and left out of the list of files that the walk collects. One look at each
  // path tells a folder and a file's size (-1 for a path that names nothing), which gives the
  // totals and cuts the files into pieces; a file that has another size when it is read has
  // changed.
  std::vector<int64_t> sizes;
  // A tree is kept only in a new archive: an archive has one tree entry, describing all of it.
  std::unique_ptr<TTreeWork> tree;
  if (FKeepTree && FNewArchive) tree = std::make_unique<TTreeWork>();
  {
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(List.Count()));
    sizes.reserve(static_cast<size_t>(List.Count()));
    std::vector<TFileStamp> ancestors;
    FUnreadable.clear();
    FWorkFolderStamp.reset();
    if (TFileStamp stamp; !FWorkFolder.empty() && GetFileStamp(FWorkFolder, stamp)) FWorkFolderStamp = stamp;
    for (int i = 0; i < List.Count(); ++i) {
      std::string path = List[i];  // a copy: expanding may grow the list under a reference
      TFileStamp stamp;
      const bool found = tree && !FFollowLinks ? GetLinkStamp(path, stamp) : GetFileStamp(path, stamp);
      if (found && stamp.IsDirectory) {
        if (Excluded(path, true) || IsWorkFolder(path, &stamp)) continue;
        if (FRecursePaths && tree) {
          if (!RecordFolder(path, stamp, *tree)) continue;
          ancestors.assign(1, stamp);
          ExpandFolder(path, List, tree.get(), ancestors);
        } else if (FRecursePaths) {
          AddDirectory(path, List);
        }
        continue;
      }
      if (Excluded(path, false)) continue;
      // A path that names nothing now is looked at again when its turn comes: something may
      // make it meanwhile (an event handler, another program).
      int64_t size = found ? stamp.Size : TCompressionPipeline::JudgedAtItsTurn;
      if (found && !IsLinkStamp(stamp) && !NotAFile(stamp).empty()) {
        FUnreadable.emplace(files.size(), NotAFile(stamp));
        size = -1;
      }
      if (tree) {
        const size_t place = files.size();
        uint8_t kind = TTreeWork::File;
        if (found && IsLinkStamp(stamp)) {
          // The link itself: its text is its body, and what it points to is never read.
          std::string text;
          kind = TTreeWork::Link;
          size = ReadSymbolicLink(path, text) && text.size() <= static_cast<size_t>(MaxLinkTextSize)
                     ? static_cast<int64_t>(text.size())
                     : -1;
          if (size > 0) tree->Inline.emplace(place, TInlineSource{std::move(text), stamp});
        } else if (found && IsRegularStamp(stamp) && stamp.LinkCount > 1) {
          // A further name of a file already listed is stored as a reference to the first name,
          // which is also what a plain reader extracts for it.
          auto [first, added] = tree->Names.emplace(std::make_pair(stamp.Device, stamp.Inode), place);
          if (!added) {
            kind = TTreeWork::HardLink;
            tree->FirstNameOf.emplace(place, first->second);
            std::string firstName = StoredName(files[first->second]);
            size = static_cast<int64_t>(firstName.size());
            tree->Inline.emplace(place, TInlineSource{std::move(firstName), stamp});
          }
        }
        tree->Kinds.push_back(kind);
      }
      files.push_back(std::move(path));
      sizes.push_back(size);
    }
    List = TStringList(std::move(files));
    if (tree) {
      tree->EntryOf.assign(List.Items().size(), -1);
      tree->Files = &List.Items();
    }
  }
  // What the format cannot describe even in several archives is refused before a work file
  // exists: a file past the limit (unless the pass keeps a tree, which records it in parts), a file
  // that goes in whole and as it is (at fcNone) too large for an archive of its own, and more
  // records than the readers take. A payload past the limit goes into several archives.
  {
    size_t records = FEntries.size();
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string& path = List[static_cast<int>(i)];
      if (sizes[i] > FFormatLimit && !tree) throw EPastFormatLimit(SFileTooLarge, path, sizes[i], FFormatLimit);
      if (!tree && FCompressionLevel == fcNone && sizes[i] + RegistryAndFooterRoom(1) > FFormatLimit)
        throw EPastFormatLimit(SArchiveTooLarge, path, FFormatLimit);
      records += sizes[i] > FFormatLimit ? static_cast<size_t>(sizes[i] / std::max<int64_t>(FSplitSize, 1) + 1) : 1;
      if (static_cast<int64_t>(records) > FMaxEntries) throw EPastFormatLimit(STooManyEntries, path, FMaxEntries);
    }
  }

  const size_t entriesBefore = FEntries.size();
  const TArchiveFooter footerBefore = FFooter;
  const bool newBefore = FNewArchive;
  size_t done = 0;  // files of List dealt with
  const std::vector<std::string>& files = List.Items();
  TJobReporter reporter(*this);
  reporter.Progress.FilesTotal = static_cast<int32_t>(files.size());
  for (int64_t size : sizes) reporter.Progress.BytesTotal += std::max<int64_t>(0, size);
  std::string workPath = GetTempFile();
  TTempFileGuard workGuard(workPath);
  try {
    TWorkStream work(workPath, TFileMode::OpenReadWriteExclusive);
    TArchiveSpan span;
    {
      // Bodies are prepared on every core while the old data area is copied and the bodies before
      // them are written. The list stays as it is while the pipeline reads it; it is consumed from
      // its front by an index, and the files dealt with are taken off it in one step when the loop
      // ends, however it ends.
      TCompressionPipeline pipeline(files, sizes, FCompressionLevel, FCancelRequested, 0,
                                    tree ? &tree->Inline : nullptr, tree != nullptr && FStoreDigests);
      if (!FNewArchive && FFooter.RegistryOffset > 0) {
        try {
          TFileStream archive(FArchivePath, TFileMode::OpenReadShareDenyWrite);
          work.CopyFrom(archive, FFooter.RegistryOffset);
        } catch (const Exception&) {
          throw Exception(FormatMessage(SUnableToOpenFile, FArchivePath), TErrorKind::Io);
        }
      }
      reporter.Report(true);
      for (; done < files.size(); ++done) {
        if (CancelRequested()) throw Exception(SCancelled, TErrorKind::Cancelled);
        if (pipeline.WaitsForItsTurn(done)) {
          const int64_t size = JudgeAtItsTurn(files[done], done);
          sizes[done] = size;
          reporter.Progress.BytesTotal += std::max<int64_t>(0, size);
          pipeline.Resolve(done, size);
        }
        const int64_t bytesBefore = reporter.Progress.BytesDone;
        reporter.Progress.CurrentFile = files[done];
        AddOneFile(files[done], pipeline, work, span, reporter, tree.get(), done, sizes[done]);
        reporter.Progress.FilesDone = static_cast<int32_t>(done + 1);
        reporter.Progress.BytesDone = bytesBefore + std::max<int64_t>(0, sizes[done]);
        reporter.Report(false);
      }
      reporter.Progress.CurrentFile.clear();
      reporter.Report(true);
    }
    if (tree && !tree->Encoder.Empty()) AddMetadataEntry(work, span, TreeEntryName, tree->Encoder.Finish());
    tree.reset();  // what it gathered is in the archive now, and the registry wants the room
    AddChainEntry(work, span);
    List.Clear();
    WriteRegistry(work, span.Start, span.FirstEntry);
    // Only an archive that replaces an older one is flushed to the device before the rename: a
    // crash then leaves the old archive or the complete new one.
    work.Commit(!FNewArchive);

    unsigned mode = 0666 & ~CurrentUmask();
    // Only an archive of our own passes its mode on: one that another user left under the name
    // gets no write right for others.
    if (!FNewArchive && !GetOwnFileMode(FArchivePath, mode)) mode &= 0755;
    SetFileMode(workPath, mode);
    ReplaceFile(workPath, FArchivePath);
    workGuard.Release();
  } catch (...) {
    if (done > 0 && !List.Empty())
      List = TStringList(std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(done), files.end()));
    FEntries.resize(entriesBefore);
    FEntryIndex.clear();  // it may hold records of this pass; rebuilt at the next lookup
    FIndexedCount = 0;
    FFooter = footerBefore;
    FNewArchive = newBefore;
    FPhase = apIdle;
    throw;
  }

  std::string path = FArchivePath;
  CloseArchive();
  OpenArchive(path);
}

void TZLBArchive::ReportBodyProgress(int64_t size, int64_t compressedSize) {
  // The compressed form left the compressor in blocks of 65,536 bytes; each full block reports
  // the share of the file it stands for. A body stored raw is counted by the bytes a stored
  // deflate stream of it would take.
  int64_t output = compressedSize;
  if (output == 0 && FCompressionLevel == fcNone) output = size + 5 * ((size + 65534) / 65535) + 6;
  if (output == 0) output = size;
  for (int64_t block = 1; block * TZCompressor::OutputBlock <= output; ++block) {
    int64_t position = std::min(size, block * TZCompressor::OutputBlock * size / output);
    DoProgress(position);
  }
}

namespace {

// A piece taken from the pipeline; its budget goes back when it is replaced or dropped.
class TTakenPiece {
 public:
  explicit TTakenPiece(TCompressionPipeline& pipeline) : FPipeline(pipeline) {}
  ~TTakenPiece() { Reset(nullptr); }
  TTakenPiece(const TTakenPiece&) = delete;
  TTakenPiece& operator=(const TTakenPiece&) = delete;
  void Reset(std::unique_ptr<TPiece> piece) {
    if (FPiece) FPipeline.Release(std::move(FPiece));
    FPiece = std::move(piece);
  }
  const TPiece& operator*() const { return *FPiece; }
  const TPiece* operator->() const { return FPiece.get(); }

 private:
  TCompressionPipeline& FPipeline;
  std::unique_ptr<TPiece> FPiece;
};

}  // namespace

void TZLBArchive::AddOneFile(const std::string& path, TCompressionPipeline& pipeline, TWorkStream& work,
                             TArchiveSpan& span, TJobReporter& reporter, TTreeWork* tree, size_t fileIndex,
                             int64_t listedSize) {
  const uint8_t kind = tree ? tree->Kinds[fileIndex] : static_cast<uint8_t>(TTreeWork::File);
  TTakenPiece piece(pipeline);
  auto takeNext = [&] {
    std::unique_ptr<TPiece> next = pipeline.Take([&] { reporter.Report(false); });
    if (!next) throw Exception(SCancelled, TErrorKind::Cancelled);
    piece.Reset(std::move(next));
  };
  takeNext();
  const size_t count = piece->Count;
  size_t taken = 1;
  // Every piece of the file is taken, whatever becomes of it, so that the next file starts at
  // its own first piece.
  auto drain = [&] {
    for (; taken < count; ++taken) takeNext();
  };

  if (OnErrorLogged && IndexOfEntry(StoredName(path)) >= 0)
    OnErrorLogged(*this, FormatMessage(SAlreadyInArchive, path));

  // A body given up is cut off again, and the archive's CRC with it, also when archives were
  // finished and begun for it meanwhile.
  const TWorkStream::TMark mark = work.Mark();
  const TArchiveSpan spanBefore = span;
  const size_t entriesBefore = FEntries.size();
  work.Checkpoint();
  int64_t countedBytes = 0;  // bytes of this file already counted in the job's progress
  // Adds the file, or returns why it is left out. Failures of the work archive and a cancel end
  // the pass; any other failure gives up this file only.
  auto add = [&]() -> std::string {
    if (piece->State == TPiece::SourceFailed) {
      // The format's message, and why when it is known.
      const auto known = FUnreadable.find(fileIndex);
      if (known != FUnreadable.end()) return FormatMessage(SUnableToOpenFile, path) + ": " + known->second;
      // A file that another program holds for writing cannot be shared for reading.
      if (piece->OsError == EWOULDBLOCK)
        return FormatMessage(SUnableToOpenFile, path) + ": another program holds it open for writing";
      TFileStamp link;
      if (piece->OsError == ENOENT && GetLinkStamp(path, link) && IsLinkStamp(link))
        return FormatMessage(SUnableToOpenFile, path) + ": the link leads to nothing";
      if (piece->OsError != 0) return FormatMessage(SUnableToOpenFile, path) + ": " + SystemErrorMessage(piece->OsError);
      return FormatMessage(SUnableToOpenFile, path);
    }
    TArchiveEntry entry;
    std::string reason = StoredParts(path, entry);
    if (reason.empty() && NameFilter) {
      FFileBeingAdded = &piece->Stamp;
      struct TForget {
        const TFileStamp*& Stamp;
        ~TForget() { Stamp = nullptr; }
      } forget{FFileBeingAdded};
      reason = NameFilter(path, entry.FilePath, entry.FileName);
    }
    if (!reason.empty()) return path + ": " + reason;
    int32_t firstEntry = -1;
    if (kind == TTreeWork::HardLink) {
      const size_t first = tree->FirstNameOf.at(fileIndex);
      firstEntry = tree->EntryOf[first];
      if (firstEntry < 0) return path + ": its other name " + (*tree->Files)[first] + " was left out, and so was it";
    }

    // The body, straight into the work archive. A file of one piece arrives whole; a larger one
    // piece by piece. A file past the format's limit is that once per part (see FSplitSize): each
    // part is an entry of its own, and its stream ends with it. A part starts raw when its first
    // piece did not shrink, and otherwise as one zlib stream of joined pieces, where a piece that
    // did not shrink goes in as stored blocks. A raw start turns into a stream when a later piece
    // saves more than the stored blocks for the bytes before it cost, so the whole part decides,
    // not its first piece.
    //
    // A part starts in the archive being written when its first piece fits there, and otherwise in
    // the next one. A file that the tree records also ends a part early where the archive is full,
    // and goes on in the next archive with a part of its own; one stored whole cannot, and a body
    // that outgrows the archive it started in is refused.
    const TFileStamp stamp = piece->Stamp;
    const bool split = tree && kind == TTreeWork::File && listedSize > FFormatLimit;
    const bool splittable = tree && kind == TTreeWork::File && !IsMetadataEntry(entry);
    const int64_t partSize = split ? std::max(TCompressionPipeline::PieceSize,
                                              FSplitSize / TCompressionPipeline::PieceSize * TCompressionPipeline::PieceSize)
                                   : INT64_MAX;
    const size_t partCount = split ? static_cast<size_t>((listedSize + partSize - 1) / partSize) : 1;
    // Parts ended early come on top of those planned: at most one for each archive the file
    // reaches, and an archive takes at least a piece of it, or all of its room but two pieces.
    // The parts' names are numbered for that many, so that they sort in order whatever comes.
    const int64_t perArchive = std::max(TCompressionPipeline::PieceSize, FFormatLimit - 2 * TCompressionPipeline::PieceSize);
    const size_t nameCount = partCount + (splittable ? static_cast<size_t>(1 + listedSize / perArchive) : 0);
    // Room a piece of bodyBytes needs: the framing of stored blocks, the rest of the body's stream.
    auto pieceRoom = [](int64_t bodyBytes) { return bodyBytes + 5 * (bodyBytes / 65535 + 1) + 16; };
    bool archiveFull = false;  // the part ended early: the piece in hand goes into the next archive
    bool changed = false, failed = false;
    std::string refused;  // why the file would not be read to its end
    uint32_t wholeCRC = 0;
    int64_t wholeLength = 0;
    size_t partNumber = 0;
    const auto header = ZlibHeader(FCompressionLevel);
    for (bool more = true; more;) {
      ++partNumber;
      bool raw = piece->Packed.empty();
      bool framed = count > 1 && !raw;
      if (piece->State == TPiece::Ready && piece->Stamp == stamp && HoldsEntries(span)) {
        const auto firstBytes = static_cast<int64_t>(raw ? piece->Source.size() : piece->Packed.size());
        if (!Fits(work, span, (framed ? 2 : 0) + pieceRoom(firstBytes))) StartNextArchive(work, span, path);
      }
      const int64_t partOffset = work.Position();
      const int64_t partStart = wholeLength;  // where the part starts in the file
      bool streamEnded = false;
      int64_t length = 0;
      uint32_t crc = 0, adler = 1;
      if (framed) work.WriteBuffer(header.data(), 2);
      for (;;) {
        if (piece->State == TPiece::Changed || !(piece->Stamp == stamp)) changed = true;
        else if (piece->State == TPiece::SourceFailed) failed = true;
        else if (refused.empty() && piece->State != TPiece::Ready) refused = Refusal(*piece);
        const bool partEnds = taken == count || length + piece->Length >= partSize;
        if (!changed && !failed && refused.empty()) {
          // Switching from raw costs the stream's framing: its header, its trailer and the headers
          // of the stored blocks the raw bytes become.
          const int64_t rawSoFar = work.Position() - partOffset;
          const int64_t switchCost = 2 + 5 * ((rawSoFar + 65534) / 65535) + 4;
          const bool switching = count > 1 && raw && !piece->Packed.empty() &&
                                 piece->Length - static_cast<int64_t>(piece->Packed.size()) > switchCost;
          const TByteBuffer& bytes = (raw && !switching) || piece->Packed.empty() ? piece->Source : piece->Packed;
          // Room is kept for the framing of stored blocks, the rest of the body's stream and the
          // registry.
          const auto bodyBytes = static_cast<int64_t>(bytes.size());
          if (!Fits(work, span, (switching ? switchCost : 0) + pieceRoom(bodyBytes))) {
            if (!splittable || length == 0) throw EPastFormatLimit(SArchiveTooLarge, path, FFormatLimit);
            archiveFull = true;
            break;
          }
          if (switching) {
            RawToStoredBlocks(work, partOffset, rawSoFar, header);
            raw = false;
            framed = true;
          }
          if (framed && piece->Packed.empty()) {
            WriteStoredBlocks(work, bytes.data(), bodyBytes, partEnds);
            streamEnded = partEnds;
          } else {
            work.WriteBuffer(bytes.data(), bodyBytes);
            streamEnded = piece->Index + 1 == count;
          }
          // The first piece's checksums are the whole's so far: most files are one piece, and a
          // combination costs a few hundred multiplications.
          const auto pieceLength = static_cast<z_off_t>(piece->Length);
          crc = length == 0 ? piece->CRC : static_cast<uint32_t>(crc32_combine(crc, piece->CRC, pieceLength));
          adler = length == 0 ? piece->Adler : static_cast<uint32_t>(adler32_combine(adler, piece->Adler, pieceLength));
          wholeCRC = wholeLength == 0 && length == 0
                         ? piece->CRC
                         : static_cast<uint32_t>(crc32_combine(wholeCRC, piece->CRC, pieceLength));
        }
        length += piece->Length;
        if (count > 1) {
          reporter.Progress.BytesDone += piece->Length;
          countedBytes += piece->Length;
          reporter.Report(true);  // a piece takes long enough to be worth an event of its own
        }
        if (taken == count) {
          more = false;
          break;
        }
        if (CancelRequested()) throw Exception(SCancelled, TErrorKind::Cancelled);
        takeNext();
        ++taken;
        if (partEnds) break;
      }
      if (changed) return FormatMessage(SChangedWhileAdded, path);
      if (!refused.empty()) return path + ": " + refused;
      if (failed) return FormatMessage(SUnableToOpenFile, path);
      if (framed) {
        // A part that ends inside the file ends its stream with an empty final block.
        static const uint8_t finalBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
        if (!streamEnded) work.WriteBuffer(finalBlock, sizeof finalBlock);
        const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                    static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
        work.WriteBuffer(trailer, 4);
      }
      // The file must still be the one that was read; a body given whole was taken in one step.
      TFileStamp now;
      if (!more && kind == TTreeWork::File && (!GetFileStamp(path, now) || !(now == stamp)))
        return FormatMessage(SChangedWhileAdded, path);

      bool storedRaw = raw;
      int64_t storedSize = work.Position() - partOffset;
      if (!raw && storedSize >= length) {
        // Joined pieces that came out no shorter than the part: the part goes in as it is, read
        // again and checked against the CRC of the first read.
        work.SetSize(partOffset);
        work.SetPosition(partOffset);
        uint32_t again = 0;
        try {
          TFileStream source(path, TFileMode::OpenReadShareDenyWrite);
          source.SetPosition(partStart);
          std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, TCompressionPipeline::PieceSize)));
          for (int64_t left = length; left > 0;) {
            const int64_t block = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
            source.ReadBuffer(buffer.data(), block);
            again = Crc32(again, buffer.data(), static_cast<size_t>(block));
            work.WriteBuffer(buffer.data(), block);
            left -= block;
          }
        } catch (const EWorkFileError&) {
          throw;
        } catch (const Exception& e) {
          if (!GetFileStamp(path, now) || !(now == stamp)) return FormatMessage(SChangedWhileAdded, path);
          return path + ": it refused to be read a second time" +
                 (e.OsError() != 0 ? " (" + SystemErrorMessage(e.OsError()) + ")" : std::string()) + AsSomeDo;
        }
        if (again != crc || !GetFileStamp(path, now) || !(now == stamp)) return FormatMessage(SChangedWhileAdded, path);
        storedRaw = true;
        storedSize = length;
      }

      // Within the limit here, so the format's 32-bit fields hold them: the body ends at the work
      // archive's position, which the writes above kept below the limit.
      if (length > FFormatLimit) throw EPastFormatLimit(SFileTooLarge, path, length, FFormatLimit);
      if (work.Position() - span.Start > FFormatLimit) throw EPastFormatLimit(SArchiveTooLarge, path, FFormatLimit);
      TArchiveEntry part = entry;
      part.FileName = PartName(entry.FileName, partNumber, nameCount);
      part.UncompressedSize = static_cast<int32_t>(length);
      part.StoredSize = static_cast<int32_t>(storedSize);
      part.DataOffset = static_cast<int32_t>(partOffset - span.Start);
      part.Archive = static_cast<uint32_t>(span.Finished.size());
      part.FileCRC = crc;
      part.StoredRaw = storedRaw ? 1 : 0;
      part.Level = storedRaw ? 0 : FCompressionLevel;

      FPhase = apAddFile;
      FProgressTotal = static_cast<int32_t>(length);
      FProgressDone = 0;
      FProgressCaption = FormatMessage(SUpdating, path);
      ReportBodyProgress(length, storedRaw ? 0 : storedSize);
      FEntries.push_back(part);
      IndexEntries();
      wholeLength += length;
      if (archiveFull) {
        StartNextArchive(work, span, path);
        archiveFull = false;
      }
    }
    // The installer's settings travel as an entry of their own, which the tree never describes.
    if (tree && !IsMetadataEntry(entry)) {
      const auto index = static_cast<int32_t>(FEntries.size() - partNumber);
      tree->EntryOf[fileIndex] = index;
      // The pipeline hands the file's SHA-256 over with its last piece, the one taken now.
      const TSha256Digest* digest = piece->HasDigest ? &piece->Digest : nullptr;
      if (partNumber > 1)
        tree->Encoder.AddSplitFile(index, stamp.Mode, StoredTimeOf(stamp, FTimeLimit), static_cast<uint32_t>(partNumber),
                                   wholeCRC, digest);
      else if (kind == TTreeWork::File) tree->Encoder.AddFile(index, stamp.Mode, StoredTimeOf(stamp, FTimeLimit), digest);
      else if (kind == TTreeWork::Link) tree->Encoder.AddSymbolicLink(index, StoredTimeOf(stamp, FTimeLimit));
      else tree->Encoder.AddHardLink(index, firstEntry);
    }
    return {};
  };

  std::string problem;
  try {
    problem = add();
  } catch (const EWorkFileError&) {
    throw;
  } catch (const EPastFormatLimit&) {
    throw;
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) throw;
    problem = FormatMessage(SUnableToOpenFile, path);
  } catch (...) {
    problem = FormatMessage(SUnableToOpenFile, path);
  }
  reporter.Progress.BytesDone -= countedBytes;  // the pass counts the whole file when it is done
  if (problem.empty()) return;
  // Given up: the rest of its pieces are passed over, and what was written of it is cut off,
  // with the parts of it already recorded.
  drain();
  work.CutBack(mark);
  span = spanBefore;
  if (FEntries.size() > entriesBefore) {
    FEntries.resize(entriesBefore);
    FEntryIndex.clear();
    FIndexedCount = 0;
  }
  if (OnErrorLogged) OnErrorLogged(*this, problem);
}

void TZLBArchive::WriteRegistry(TStream& Stream, int64_t archiveStart, size_t firstEntry) {
  TArchiveFooter footer;
  const int64_t registryStart = Stream.Size();
  const int64_t registryOffset = registryStart - archiveStart;
  const std::string registryName = "The registry of " + FArchivePath;
  const size_t count = FEntries.size() - firstEntry;
  if (static_cast<int64_t>(FEntries.size()) > FMaxEntries)
    throw EPastFormatLimit(STooManyEntries, registryName, FMaxEntries);
  if (static_cast<int64_t>(count) > FFormatLimit / ArchiveEntrySize)
    throw EPastFormatLimit(STooManyEntries, registryName, FFormatLimit / ArchiveEntrySize);
  if (registryOffset + RegistryAndFooterRoom(count) > FFormatLimit)
    throw EPastFormatLimit(SArchiveTooLarge, registryName, FFormatLimit);
  footer.RegistryOffset = static_cast<int32_t>(registryOffset);
  auto* tracked = dynamic_cast<TWorkStream*>(&Stream);
  if (tracked) tracked->Checkpoint();

  auto assemble = [this, firstEntry, count] {
    std::vector<uint8_t> registry(count * ArchiveEntrySize);
    for (size_t i = 0; i < count; ++i) FEntries[firstEntry + i].EncodeTo(registry.data() + i * ArchiveEntrySize);
    return registry;
  };
  try {
    std::vector<uint8_t> registry = assemble();
    FPhase = apWriteRegistry;
    FProgressTotal = static_cast<int32_t>(registry.size());
    FProgressDone = 0;
    FProgressCaption = SWritingRegistry;
    Stream.SetPosition(registryStart);
    if (FCompressionLevel == fcNone) {
      TZCompressor compressor(Stream, ZlibLevel(FCompressionLevel),
                              [this](int64_t consumed) { DoProgress(consumed); });
      compressor.Write(registry.data(), static_cast<int64_t>(registry.size()));
      compressor.Finish();
    } else {
      // Compressed in one call; written in blocks of 65,536 bytes, each full block reporting the
      // share of the registry it stands for.
      std::vector<uint8_t> packed = CompressWhole(FCompressionLevel, registry.data(), registry.size());
      const auto total = static_cast<int64_t>(packed.size());
      for (int64_t done = 0; done < total;) {
        int64_t piece = std::min<int64_t>(total - done, TZCompressor::OutputBlock);
        Stream.WriteBuffer(packed.data() + done, piece);
        done += piece;
        if (piece == TZCompressor::OutputBlock)
          DoProgress(done * static_cast<int64_t>(registry.size()) / total);
      }
    }
    const int64_t registrySize = Stream.Size() - registryStart;
    // Beyond the bound above only by a compressor's fault: the raw records, which fit, instead.
    if (registryOffset + registrySize + ArchiveFooterSize > FFormatLimit) throw Exception(SWritingRegistry);
    footer.RegistrySize = static_cast<int32_t>(registrySize);
    footer.RegistryCompressed = 1;
  } catch (...) {
    // Whatever the failed compression wrote is cut off and replaced by the raw records.
    Stream.SetSize(registryStart);
    Stream.SetPosition(registryStart);
    std::vector<uint8_t> registry = assemble();
    Stream.WriteBuffer(registry.data(), static_cast<int64_t>(registry.size()));
    footer.RegistrySize = 0;
    footer.RegistryCompressed = 0;
  }
  footer.EntryCount = static_cast<int32_t>(count);
  footer.FormatVersion = 1;
  footer.ArchiveCRC = tracked ? tracked->ArchiveCRC() : StreamCRC(Stream, 0);
  Stream.SetPosition(Stream.Size());
  auto bytes = footer.Encode();
  Stream.WriteBuffer(bytes.data(), ArchiveFooterSize);
}

}  // namespace mirvo
