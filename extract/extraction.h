// TExtraction: writes entries of an open archive below a target folder, each with its own outcome,
// so a front end can report every entry and go on with the next. It never writes outside the
// target (names are planned by extractionplan.h, folders entered without following links), never
// writes anything under the name of an entry whose content fails its checks, and marks programs
// ("#!" or ELF content) executable. A file of up to 1 MiB is inflated and verified in memory
// first and then created under its final name, exclusively, and written at once; a larger one is
// written under a temporary name and renamed into place only when its content has been verified,
// and so is a file that replaces an existing one (overwrite). A failed write removes what it
// created; only a process killed while it writes a small file can leave part of it.
//
// ExtractAll writes files on several threads at once (one per core, up to four), each taking a
// run of consecutive entries of one folder at a time (so threads seldom create files in the same
// folder at once) and inflating and writing whole files, and hands the outcomes to the caller in
// registry order on the caller's thread, so what a user sees is what a one-file-at-a-time run
// shows. Entries whose names meet (the same file twice, in any case of letters, or a file where
// another entry needs a folder) are written by the caller's thread in registry order, after every
// entry before them, so the first of them wins as it would one at a time. A Cancel on the reader
// stops every thread within one block of data or one small file; their unfinished files and the
// empty folders made for them are removed before ExtractAll throws the Cancelled Exception.
//
// With the archive's tree (UseTree, archive/treeinfo.h) each path comes out as it was packed:
// files get their stored mode (ModeToRestore: exactly as root, else less the umask and without
// set-user-ID and set-group-ID) and time instead of a mode guessed from their content; once every
// file is written and verified, the folders of the tree are made (empty ones too), then the
// symbolic and hard links in registry order (where one cannot be made, a hard link or, on Windows,
// a link to a file of the archive becomes a copy of that file; any other link is reported and left
// out), and last every folder gets its time and mode, the deepest first, so a folder that its mode
// closes can still be filled. Nothing is ever written through a link: links come after the files,
// and folders are entered without following links.
//
// Within one archive, a later entry of a stored name replaces what this run wrote under that name,
// as tar does (a file listed twice when the installer was built); a file that was there before the
// run keeps the rule above (kept, or replaced with overwrite).
//
// A file that the tree records in parts (a file past 2 GiB) is written once, under its first
// part's name, from its parts in order: each part is checked against its CRC-32 as it is read, and
// the parts' CRC-32s joined against the whole file's before anything is written. The later parts
// are never files of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archivereader.h"
#include "archive/treeinfo.h"
#include "platform/targetdirectory.h"

namespace mirvo {

enum class TEntryOutcome {
  Extracted,   // written and verified, under its final name
  Kept,        // a file (or anything else) of that name existed and was left alone
  Refused,     // unsafe stored name: nothing was written
  Damaged,     // the stored data failed its checks: nothing was written under the name
  NotWritten   // writing failed (permissions, a full disk, a link in the way)
};

struct TExtractionResult {
  TEntryOutcome Outcome = TEntryOutcome::Extracted;
  std::string RelativePath;  // below the target; empty when the entry was refused
  std::string Message;       // one line naming the entry or file; empty when Extracted
};

// Which entries ExtractAll writes, by their index in the registry.
using TEntrySelector = std::function<bool(size_t index)>;
// An entry's outcome, called in registry order for every selected entry.
using TExtractionReport = std::function<void(size_t index, const TExtractionResult& result)>;
// The entry whose outcome comes next and the bytes of it written so far: at least every 100 ms
// while it is being written.
using TExtractionProgress = std::function<void(size_t index, int64_t done, int64_t total)>;

class TExtraction {
 public:
  // Opens the target folder, creating it and its parents when missing; throws Exception (kind
  // Io) when it cannot. reader must stay open while this object is used.
  TExtraction(TArchiveReader& reader, const std::string& targetPath, bool overwrite);
  // Writes below target, a folder already open (not opened again by its path).
  TExtraction(TArchiveReader& reader, const TTargetDirectory& target, bool overwrite);
  ~TExtraction();

  // Extracts one entry on the caller's thread. Problems with the entry are returned, not thrown;
  // a Cancel on the reader is thrown (kind Cancelled).
  TExtractionResult ExtractEntry(const TArchiveEntry& entry, const TByteProgress& progress = {});
  // The same for the entry at index of the registry, with what the tree says of it.
  TExtractionResult ExtractEntry(size_t index, const TByteProgress& progress = {});

  // Extracts every selected entry (all when select is empty); see above. The tree's links are
  // reported after the files, and a folder of the tree that cannot be made or finished under the
  // tree entry's index. Throws only what is not a problem of one entry: Cancelled, or a failure
  // of the machine itself (memory).
  void ExtractAll(const TEntrySelector& select, const TExtractionReport& report,
                  const TExtractionProgress& progress = {});

  // The archive's tree, which must stay as it is while this object is used; none: files get a
  // mode from their content and the time of their writing, as from any archive without a tree.
  void UseTree(const TTreeInfo* tree);
  // True when the entry at index is the tree's own or one of its links, which FinishTree writes.
  bool MadeByFinishTree(size_t index) const;
  // After the files: the tree's folders, the links that select picks (all when it is empty), then
  // the folders' times and modes (see above). ExtractAll calls it itself; a front end that
  // extracts entry by entry calls it once every file is written.
  void FinishTree(const TEntrySelector& select, const TExtractionReport& report);

  const std::string& TargetPath() const { return FTarget->Path(); }

 private:
  // stored, when given, holds the entry's stored body, read with others before. index is the
  // entry's place in the registry, for its tree record; name, when given, is written instead of
  // the entry's own (a copy in place of a link).
  TExtractionResult ExtractTo(TTargetDirectory& target, size_t index, const TArchiveEntry& entry,
                              const TByteProgress& progress, const uint8_t* stored = nullptr,
                              const TArchiveEntry* name = nullptr);
  TExtractionResult MakeLink(size_t index);
  // The file of the archive that the symbolic link stored as entry index, holding text, leads to
  // (through further links of the archive), or SIZE_MAX when it leads to none.
  size_t LinkedFile(size_t index, std::string text);

  TArchiveReader& FReader;
  const TTreeInfo* FTree = nullptr;
  std::vector<uint8_t> FExtracted;  // with a tree, per entry: 1 once this run wrote it
  std::unordered_map<std::string, size_t> FFileByPath;  // for LinkedFile, made when first needed
  // Whether an entry before index with the same name was written by this run (ExtractAll's).
  bool ReplacesOwnEarlier(size_t index, const std::string& relativePath);
  std::vector<uint8_t> FWrittenByRun;  // per entry during ExtractAll: 1 once written
  // Names to the entries planned under them, made at the first name found taken.
  std::unordered_map<std::string, std::vector<size_t>> FEntriesByName;
  std::once_flag FEntriesByNameMade;
  std::unique_ptr<TTargetDirectory> FTarget;
  bool FOverwrite;
};

}  // namespace mirvo
