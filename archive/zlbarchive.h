// TZLBArchive: the archive component. It owns one archive at a time: starts a new one
// (CreateArchive), opens and verifies an existing one (OpenArchive), looks entries up, and adds
// files in one update pass (AddFiles) that writes a complete new archive and puts it in place of the
// old one atomically. It keeps no file open between calls.
//
// What the format's signed 32-bit fields cannot hold in one archive goes into several: the pass
// finishes an archive when the next body would take it past the limit and starts the next one
// right behind it in the same file, and the last one carries the chain entry that says where the
// others lie (archive/chaininfo.h). Such a file opens and lists like any other, but is not added to.
//
// Archives are outside input: OpenArchive verifies the CRC-32 and never allocates from the
// footer's counts alone.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/chaininfo.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/registry.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/stringlist.h"

namespace mirvo {

class TZLBArchive;
class TCompressionPipeline;
class TWorkStream;
class TJobReporter;

enum TArchivePhase : uint8_t {
  apReadRegistry = 0,
  apExtractFile = 1,   // reserved: no operation of this system sets it
  apAddFile = 2,
  apExtractStream = 3, // reserved: no operation of this system sets it
  apWriteRegistry = 4,
  apIdle = 5
};

using TNotifyEvent = std::function<void(TZLBArchive& Sender)>;
using TReplaceFileEvent = std::function<void(TZLBArchive& Sender, const std::string& Filename, bool& Replace)>;
using TFileExtractedEvent = std::function<void(TZLBArchive& Sender, const std::string& filename)>;
using TErrorLogEvent = std::function<void(TZLBArchive& Sender, const std::string& Msg)>;
using TProgressEvent = std::function<void(TZLBArchive& Sender, const std::string& Msg, int32_t Percentage)>;

// Progress of a whole update pass: files and bytes done of the totals known once folders are
// expanded, and the file being added.
struct TJobProgress {
  int32_t FilesDone = 0;
  int32_t FilesTotal = 0;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  std::string CurrentFile;
};
using TJobProgressEvent = std::function<void(TZLBArchive& Sender, const TJobProgress& Progress)>;

// Decides whether a file may go into the archive under the name it would be stored with. Returns
// an empty string to accept it, or the reason it is left out (reported through OnErrorLogged).
using TNameFilter = std::function<std::string(const std::string& SourcePath, const std::string& FilePath,
                                              const std::string& FileName)>;

// Decides whether a folder met while folders are expanded may go into the archive under its stored
// path ("app/docs", "/" between components). Returns an empty string to accept it, or the reason
// it is left out, with everything in it (reported through OnErrorLogged).
using TFolderFilter = std::function<std::string(const std::string& SourcePath, const std::string& StoredPath)>;

// The folder part (FilePath, uncut) under which a source path is stored when paths are saved.
using TStoredFolderRule = std::function<std::string(const std::string& SourcePath)>;

// Failure texts of the component.
inline constexpr const char* SFileAlreadyExists = "File already exists";
inline constexpr const char* SArchiveNotFound = "Archive file not found";
inline constexpr const char* SUnableToOpenFile = "Unable to open file (%s)";
inline constexpr const char* SArchiveCorrupted = "The archive file appears to be corrupted";
inline constexpr const char* SUnableToReadFileList = "Unable to read archive file list";
inline constexpr const char* SIndexOutOfBounds = "Index out of bounds";
inline constexpr const char* SNoArchiveOpen = "No archive is currently open";
inline constexpr const char* SAlreadyInArchive = "%s already exists in the archive";
inline constexpr const char* SExtractingRegistry = "Extracting archive registry";
inline constexpr const char* SWritingRegistry = "Writing archive registry";
inline constexpr const char* SUpdating = "Updating %s";
inline constexpr const char* SCancelled = "Cancelled";
// Refusals of what the format's signed 32-bit sizes, offsets and counts cannot describe. They end
// the pass, which then writes nothing; the first "%s" is the file's name.
inline constexpr const char* SFileTooLarge = "%s is %s bytes long, more than the %s bytes that one archive entry can hold";
inline constexpr const char* SArchiveTooLarge = "%s would take the archive past %s bytes, the most that one archive can hold";
inline constexpr const char* STooManyEntries = "%s would take the archive past %s entries, the most that its readers take";
inline constexpr const char* STooManyArchives = "%s would take the payload past %s archives, the most that one payload of several holds";
// An archive file that holds several archives (a payload past the format's limit) is only read.
inline constexpr const char* SSeveralArchives = "%s holds several archives; it cannot be added to, build it anew";

class TZLBArchive {
 public:
  TZLBArchive();            // Create: defaults, CRC table
  virtual ~TZLBArchive();   // Destroy: closes silently
  TZLBArchive(const TZLBArchive&) = delete;
  TZLBArchive& operator=(const TZLBArchive&) = delete;

  // Published properties.
  TFileCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TFileCompressionLevel value) { FCompressionLevel = value; }
  bool ExtractWithPath() const { return FExtractWithPath; }
  void SetExtractWithPath(bool value) { FExtractWithPath = value; }
  bool CheckCRC() const { return FCheckCRC; }
  void SetCheckCRC(bool value) { FCheckCRC = value; }
  bool SavePaths() const { return FSavePaths; }
  void SetSavePaths(bool value) { FSavePaths = value; }
  bool RecursePaths() const { return FRecursePaths; }
  void SetRecursePaths(bool value) { FRecursePaths = value; }

  // Trees (off by default). With KeepTree, a pass into a new archive records what a packed tree
  // holds beyond its files' bytes and stores it as the archive's last entry (archive/treeinfo.h):
  // every file's permission bits and modification time; with RecursePaths and SavePaths every
  // folder below a listed one, empty ones included; the further names of a file with several
  // (hard links) as references to its first; and, unless FollowLinks, every symbolic link as a
  // link, its text as written (a link that names no file included), never reading what it points
  // to. With FollowLinks, what a link leads to is stored in its place, as if it were there; a link
  // that leads back into a folder above it is reported and not followed. Times later than the
  // TimeLimit, when one is set, are stored as the limit (reproducible builds).
  bool KeepTree() const { return FKeepTree; }
  void SetKeepTree(bool value) { FKeepTree = value; }
  bool FollowLinks() const { return FFollowLinks; }
  void SetFollowLinks(bool value) { FFollowLinks = value; }
  void SetTimeLimit(std::optional<int64_t> seconds) { FTimeLimit = seconds; }

  // Published events: optional, raised synchronously on the caller's thread.
  TReplaceFileEvent OnReplaceFile;
  TFileExtractedEvent OnFileExtracted;
  TNotifyEvent OnArchiveOpened;
  TFileExtractedEvent OnStreamExtracted;
  TErrorLogEvent OnErrorLogged;
  TProgressEvent OnProgress;
  // Raised on the thread that runs AddFiles, often enough for a live display (also inside a
  // large file).
  TJobProgressEvent OnJobProgress;
  // Consulted for every file of an update pass before it is added; none means every name passes.
  TNameFilter NameFilter;
  // Consulted for every folder that recursion records, before anything in it; none means every
  // folder passes.
  TFolderFilter FolderFilter;
  // When paths are saved, gives each source path's FilePath; none means the path's directory part
  // with its drive stripped. The compilation stores a folder under its own name through it.
  TStoredFolderRule StoredFolderRule;
  // While NameFilter is consulted: the file as the pass read it (its identity included), so a
  // filter that tells files apart by identity need not look at the file system again.
  const TFileStamp* FileBeingAdded() const { return FFileBeingAdded; }

  // Stops a running or coming update pass: it ends with an Exception of kind Cancelled, leaving
  // the archive and the component as they were and no work file behind. Safe from any thread
  // and from a signal handler. The request holds until ResetCancel.
  void Cancel() noexcept { FCancelRequested.store(true, std::memory_order_relaxed); }
  bool CancelRequested() const noexcept { return FCancelRequested.load(std::memory_order_relaxed); }
  void ResetCancel() noexcept { FCancelRequested.store(false, std::memory_order_relaxed); }

  void CreateArchive(const std::string& path);
  bool OpenArchive(const std::string& path);
  void CloseArchive();
  TArchiveEntry GetEntry(int32_t index) const;
  int32_t IndexOfEntry(const std::string& fileName) const;
  int32_t EntryCount() const { return static_cast<int32_t>(FEntries.size()); }
  uint32_t StreamCRC(TStream& stream, int64_t trailingBytes) const;
  void BuildCRCTable();
  // Raises OnProgress by FPhase. senderPosition is the reporting compression stream's position
  // (input consumed) in the phases that read it.
  void DoProgress(int64_t senderPosition = 0);

  // The update pass. Consumes List (see the implementation for the order). Throws when the pass
  // cannot complete; the archive file and this component are then as they were before the call.
  // Among its failures: what the format's 32-bit fields cannot describe even in several archives
  // (SFileTooLarge, SArchiveTooLarge, STooManyEntries, STooManyArchives, each naming the file), and
  // an open archive of several (SSeveralArchives). A file past 2 GiB goes in all the same, in
  // parts, when the pass keeps a tree (a new archive with KeepTree); a payload past it goes into
  // several archives.
  void AddFiles(TStringList& List);

  const std::string& ArchivePath() const { return FArchivePath; }
  bool IsNewArchive() const { return FNewArchive; }
  // The footer of the (last) archive of the file.
  const TArchiveFooter& Footer() const { return FFooter; }
  // How many archives the open file holds one after another (1 for a plain archive). The entries
  // of all of them are listed in order, each with its Archive set.
  uint32_t ArchiveCount() const { return FArchiveCount; }
  TArchivePhase Phase() const { return FPhase; }

 protected:
  virtual std::string GetTempFile();
  virtual void AddDirectory(const std::string& Dir, TStringList& List);
  // Writes the registry of the entries from firstEntry on and the footer behind them at the
  // stream's end, for the archive that starts at archiveStart in it (offsets count from there).
  void WriteRegistry(TStream& Stream, int64_t archiveStart = 0, size_t firstEntry = 0);

  bool FNewArchive = false;
  std::string FArchivePath;
  TArchiveFooter FFooter;
  std::vector<TArchiveEntry> FEntries;
  TFileCompressionLevel FCompressionLevel = fcDefault;
  bool FExtractWithPath = false;
  bool FRecursePaths = false;
  bool FSavePaths = false;
  bool FCheckCRC = false;
  TCRCTable FCRCTable{};
  TArchivePhase FPhase = apIdle;
  std::string FProgressCaption;
  int32_t FProgressTotal = 0;
  int32_t FProgressDone = 0;
  // The largest file size, offset and archive length that the pass writes: the format's signed
  // 32-bit limit. A descendant may lower it (tests reach the limit with small files that way).
  int64_t FFormatLimit = INT32_MAX;
  // A file longer than FFormatLimit, in a pass that keeps a tree, is stored in parts of this many
  // bytes (the last one shorter), each an entry of its own (archive/treeinfo.h). A multiple of
  // the compression pipeline's piece size; a descendant may lower it, as FFormatLimit.
  int64_t FSplitSize = int64_t{1} << 30;
  // The most archives one payload holds, and the most entries all of them together hold: what
  // the readers take. A descendant may lower them, as FFormatLimit.
  int64_t FMaxArchives = MaxChainArchives + 1;
  int64_t FMaxEntries = MaxRegistryEntries;

 private:
  struct TTreeWork;  // what a pass with KeepTree gathers
  struct TArchiveSpan;  // the archive a pass is writing and those it finished before it
  void LoadRegistry(class TFileStream& file);
  // Opens a file of several archives whose last one ends it and whose first one starts it; false
  // when the file is no such thing.
  bool OpenChain(const std::string& path);
  // Whether bytes more, and a registry with newEntries more records, still fit the archive being
  // written; whether it holds an entry yet.
  bool Fits(TWorkStream& work, const TArchiveSpan& span, int64_t bytes, size_t newEntries = 1) const;
  bool HoldsEntries(const TArchiveSpan& span) const;
  // Finishes the archive being written (registry, footer) and starts the next behind it; name is
  // what needed the room, for the refusal when the payload would hold too many archives.
  void StartNextArchive(TWorkStream& work, TArchiveSpan& span, const std::string& name);
  // The chain entry's text for the archives finished so far, the last one being written.
  std::string ChainText(const TArchiveSpan& span) const;
  // Expands a folder as AddDirectory does; ancestors are the identities of the folders being
  // expanded above it, so a followed link that leads back into one is not taken again.
  void ExpandFolder(const std::string& Dir, TStringList& List, TTreeWork* tree, std::vector<TFileStamp>& ancestors);
  // Records a folder in the tree; false when FolderFilter leaves it out, and everything in it.
  bool RecordFolder(const std::string& path, const TFileStamp& stamp, TTreeWork& tree);
  // Stores text as one more entry named name at the top level, compressed when that is shorter,
  // in the archive being written or, when it does not fit there, in the next one.
  void AddMetadataEntry(TWorkStream& work, TArchiveSpan& span, const char* name, const std::string& text);
  // Stores the chain entry when the pass wrote several archives.
  void AddChainEntry(TWorkStream& work, TArchiveSpan& span);
  // Brings FEntryIndex up to date with FEntries: extends it by the records added since, or builds
  // it anew when records were taken away.
  void IndexEntries() const;
  void AddOneFile(const std::string& path, TCompressionPipeline& pipeline, TWorkStream& work, TArchiveSpan& span,
                  TJobReporter& reporter, TTreeWork* tree, size_t fileIndex, int64_t listedSize);
  // The size of a file that named nothing when the pass began, looked at when its turn comes;
  // -1 when it is no file to read (the reason noted in FUnreadable where the open will not tell).
  int64_t JudgeAtItsTurn(const std::string& path, size_t fileIndex);
  void ReportBodyProgress(int64_t size, int64_t compressedSize);
  std::string StoredName(const std::string& path) const;
  std::string StoredFolder(const std::string& path) const;
  // Folded key (FilePath + FileName, A-Z lowered) of each record to the index of the first record
  // with that key, so a lookup costs the same for a registry of ten records or a million.
  // FIndexedCount records of FEntries are in it.
  mutable std::unordered_map<std::string, int32_t> FEntryIndex;
  mutable size_t FIndexedCount = 0;
  // Fills entry's FileName and FilePath for path, or returns why the format cannot hold them.
  std::string StoredParts(const std::string& path, TArchiveEntry& entry) const;
  bool FDestroying = false;
  uint32_t FArchiveCount = 1;
  bool FKeepTree = false;
  bool FFollowLinks = false;
  std::optional<int64_t> FTimeLimit;
  // Of the pass running: why a file of its list cannot be read, by its place, when the directory
  // pass already knows (a named pipe, a link that leads nowhere).
  std::unordered_map<size_t, std::string> FUnreadable;
  std::atomic<bool> FCancelRequested{false};
  const TFileStamp* FFileBeingAdded = nullptr;
  static_assert(std::atomic<bool>::is_always_lock_free);
};

// Percentage done / total * 100, rounded to nearest with halves to even.
int32_t ProgressPercentage(double done, double total);

}  // namespace mirvo
