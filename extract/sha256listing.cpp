// sha256sum's lines for an archive's files; see sha256listing.h.
#include "extract/sha256listing.h"

#include <unordered_map>

#include "extract/extractionplan.h"
#include "platform/exception.h"
#include "trust/sha256.h"

namespace mirvo {

namespace {

// The SHA-256 of the file whose (first) entry is at index, from its content: every part of a file
// stored in parts, in order, each checked as it is inflated. Throws what the reader throws.
TSha256Digest DigestOfContent(TArchiveReader& reader, const TTreeInfo* tree, size_t index) {
  const TEntryList& entries = reader.Entries();
  const TSplitFile* split = tree ? tree->SplitAt(index) : nullptr;
  if (split) CheckJoinedCRC(*tree, entries, index);
  TSha256 hash;
  for (size_t at = index; at < index + (split ? split->Parts : 1); ++at) {
    const TArchiveEntry part = entries[at];
    reader.CheckEntry(part);
    reader.Test(part, {}, &hash);
  }
  return hash.Finish();
}

}  // namespace

void Sha256Listing(TArchiveReader& reader, const TTreeInfo* tree, const std::function<void(const std::string&)>& line,
                   const std::function<void(const std::string&)>& problem) {
  const TEntryList& entries = reader.Entries();
  // Digests made from content, by entry: a hard link's first name is read once.
  std::unordered_map<size_t, TSha256Digest> made;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry entry = entries[i];
    size_t file = i;
    if (tree) {
      const TTreeRecord& record = tree->Of(i);
      if (record.Kind != TTreeKind::File && record.Kind != TTreeKind::HardLink) continue;
      if (record.Kind == TTreeKind::HardLink) file = static_cast<size_t>(record.First);
    } else if (IsMetadataEntry(entry)) {
      continue;
    }
    std::string path;
    try {
      path = PlanExtraction(entry).RelativePath();
    } catch (const Exception& e) {
      problem(e.Message());
      continue;
    }
    const TSha256Digest* digest = tree ? tree->DigestOf(file) : nullptr;
    if (!digest) {
      auto found = made.find(file);
      if (found == made.end()) {
        try {
          found = made.emplace(file, DigestOfContent(reader, tree, file)).first;
        } catch (const Exception& e) {
          if (e.Kind() == TErrorKind::Cancelled) throw;
          problem(e.Message());
          continue;
        }
      }
      digest = &found->second;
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
