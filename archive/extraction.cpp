// Extraction of single entries below a target folder; see extraction.h.
#include "archive/extraction.h"

#include "archive/extractionplan.h"
#include "platform/exception.h"
#include "platform/targetfile.h"

namespace mirvo {

TExtraction::TExtraction(TArchiveReader& reader, const std::string& targetPath, bool overwrite)
    : FReader(reader), FTarget(targetPath), FOverwrite(overwrite) {}

// Steps run in a fixed order so each failure gets its own outcome: names are planned first
// (Refused, with no path), the stored data is checked next (Damaged), and only then is anything
// written below the target.
TExtractionResult TExtraction::ExtractEntry(const TArchiveEntry& entry, const TByteProgress& progress) {
  TExtractionResult result;
  TExtractionPlan plan;
  try {
    // PlanExtraction throws kind Corrupt, which here means Refused rather than Damaged.
    plan = PlanExtraction(entry);
  } catch (const Exception& e) {
    result.Outcome = TEntryOutcome::Refused;
    result.Message = e.Message();
    return result;
  }
  try {
    FReader.CheckEntry(entry);
  } catch (const Exception& e) {
    result.Outcome = TEntryOutcome::Damaged;
    result.Message = e.Message();
    return result;
  }
  result.RelativePath = plan.RelativePath();
  try {
    TTargetFile file(FTarget, plan.Folders, plan.FileName);
    if (!FOverwrite && file.FinalNameExists()) {
      result.Outcome = TEntryOutcome::Kept;
      result.Message = PrintableText(result.RelativePath) + ": already exists, kept";
      return result;
    }
    FReader.Extract(entry, file, progress);
    // The written content is read back from its start to decide whether the file is a program; a
    // file shorter than four bytes gives fewer, and got passes that count on.
    uint8_t head[4] = {};
    file.SetPosition(0);
    int64_t got = file.Read(head, sizeof head);
    // Commit reporting false means the final name was taken after all, so the entry counts as
    // Kept.
    if (!file.Commit(FOverwrite, IsProgramContent(head, static_cast<size_t>(got)))) {
      result.Outcome = TEntryOutcome::Kept;
      result.Message = PrintableText(result.RelativePath) + ": already exists, kept";
    }
  } catch (const Exception& e) {
    // Corrupt marks the reader's data checks; any other kind means writing failed, and only for
    // those is the system's error added.
    result.Outcome = e.Kind() == TErrorKind::Corrupt ? TEntryOutcome::Damaged : TEntryOutcome::NotWritten;
    // Reader messages name the entry already; platform messages name the file or folder.
    result.Message = e.Kind() == TErrorKind::Corrupt ? e.Message() : PrintableText(result.RelativePath + ": " + e.Message());
    if (e.OsError() != 0 && e.Kind() != TErrorKind::Corrupt) result.Message += " (" + SystemErrorMessage(e.OsError()) + ")";
  }
  return result;
}

}  // namespace mirvo
