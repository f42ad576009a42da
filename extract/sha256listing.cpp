// sha256sum's lines for an archive's files; see sha256listing.h.
#include "extract/sha256listing.h"

#include "archive/archivereader.h"
#include "extract/extractionplan.h"
#include "platform/exception.h"
#include "trust/sha256.h"

namespace mirvo {

void Sha256Listing(const TEntryList& entries, const TTreeInfo& tree, const std::function<void(const std::string&)>& line,
                   const std::function<void(const std::string&)>& problem) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const TTreeRecord& record = tree.Of(i);
    if (record.Kind != TTreeKind::File && record.Kind != TTreeKind::HardLink) continue;
    const TArchiveEntry entry = entries[i];
    const size_t file = record.Kind == TTreeKind::HardLink ? static_cast<size_t>(record.First) : i;
    const TSha256Digest* digest = tree.DigestOf(file);
    if (!digest) {
      problem(EntryDisplayName(entry) + ": no SHA-256 recorded");
      continue;
    }
    std::string path;
    try {
      path = PlanExtraction(entry).RelativePath();
    } catch (const Exception& e) {
      problem(e.Message());
      continue;
    }
    std::string escaped;
    escaped.reserve(path.size());
    for (char c : path) {
      if (c == '\\') escaped += "\\\\";
      else if (c == '\n') escaped += "\\n";
      else if (c == '\r') escaped += "\\r";
      else escaped += c;
    }
    line((escaped.size() != path.size() ? "\\" : "") + DigestText(*digest) + "  " + escaped);
  }
}

}  // namespace mirvo
