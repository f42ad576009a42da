// TExtraction: writes entries of an open archive below a target folder, one at a time, each with
// its own outcome, so a front end can report every entry and go on with the next. It never writes
// outside the target (names are planned by extractionplan.h, folders entered without following
// links), writes each file under a temporary name and renames it into place only when its content
// has been verified, and marks programs ("#!" or ELF content) executable.
#pragma once

#include <string>

#include "archive/archivereader.h"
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

class TExtraction {
 public:
  // Opens the target folder, creating it and its parents when missing; throws Exception (kind
  // Io) when it cannot. reader must stay open while this object is used.
  TExtraction(TArchiveReader& reader, const std::string& targetPath, bool overwrite);

  // Extracts one entry. Problems with the entry are returned, not thrown.
  TExtractionResult ExtractEntry(const TArchiveEntry& entry, const TByteProgress& progress = {});

  const std::string& TargetPath() const { return FTarget.Path(); }

 private:
  TArchiveReader& FReader;
  TTargetDirectory FTarget;
  bool FOverwrite;
};

}  // namespace mirvo
