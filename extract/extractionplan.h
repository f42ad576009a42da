// Where an entry may be written: its stored FilePath and FileName turned into a path strictly
// below the extraction target, or a refusal. Stored names come from outside and are not trusted.
//
// FilePath is relative to the target: "/" and "\" both separate folders, empty and "." components
// are dropped, and so are leading separators and a drive prefix ("C:"), so rooted forms such as
// \Data\Docs\ or /data/docs/ land below the target. Refused, with a message naming the entry: a
// ".." component in FilePath; an empty FileName, "." or ".." as FileName, a "/" or "\" inside
// FileName; a NUL byte in either.
//
// With the Windows rules (the Windows stub's), names that Windows cannot hold as they are are
// refused too, rather than written under another name or to a device: in any folder component or
// the file name, the characters < > : " | ? * and control bytes 1 to 31; a trailing dot or blank
// (Windows drops it); and the reserved device names CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to
// COM9 and LPT0 to LPT9 (with the superscripts 1 to 3 too), alone or with an extension, in any
// case ("nul.txt", "Com1 .log").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/paths.h"

namespace mirvo {

struct TExtractionPlan {
  std::vector<std::string> Folders;  // components below the target, none empty, ".", ".."
  std::string FileName;
  // The folders and the name joined with "/".
  std::string RelativePath() const;
};

// Throws Exception (kind Corrupt) naming the entry when its names are refused. rules selects the
// name rules of the system that will hold the files: the host's by default.
TExtractionPlan PlanExtraction(const TArchiveEntry& entry, TPathStyle rules = HostPathStyle);

// True when content starting with these bytes is a program: "#!" or the ELF magic.
bool IsProgramContent(const uint8_t* head, size_t length);

}  // namespace mirvo
