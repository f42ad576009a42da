// Where an entry may be written: its stored FilePath and FileName turned into a path strictly
// below the extraction target, or a refusal. Stored names come from outside and are not trusted.
//
// FilePath is relative to the target: "/" and "\" both separate folders, empty and "." components
// are dropped, and so are leading separators and a drive prefix ("C:"), so rooted forms such as
// \Data\Docs\ or /data/docs/ land below the target. Refused, with a message naming the entry: a
// ".." component in FilePath; an empty FileName, "." or ".." as FileName, a "/" or "\" inside
// FileName; a NUL byte in either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"

namespace mirvo {

struct TExtractionPlan {
  std::vector<std::string> Folders;  // components below the target, none empty, ".", ".."
  std::string FileName;
  // The folders and the name joined with "/".
  std::string RelativePath() const;
};

// Throws Exception (kind Corrupt) naming the entry when its names are refused.
TExtractionPlan PlanExtraction(const TArchiveEntry& entry);

// True when content starting with these bytes is a program: "#!" or the ELF magic.
bool IsProgramContent(const uint8_t* head, size_t length);

}  // namespace mirvo
