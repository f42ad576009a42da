// The SHA-256s of an archive's files as sha256sum prints them, for `mirvo list --sha256`. A file of
// its own, so that the installer stubs, which never list digests, link none of it.
#pragma once

#include <functional>
#include <string>

#include "archive/archivereader.h"
#include "archive/treeinfo.h"

namespace mirvo {

// The lines that sha256sum writes for the files of the archive open in reader as extraction writes
// them, one per call of line, in registry order, so that `sha256sum -c` run in the target checks
// them: the SHA-256, two blanks and the path relative to the target as the planner makes it (the
// host's rules), its bytes as they are. The SHA-256 is the one the tree records, or, for a file
// whose record carries none, made from the file's content as the reader inflates and checks it
// (its CRC-32s, a file stored in parts joined), so the lines are the same either way. Each file
// once, one stored in parts included, and each further name of a hard link; symbolic links are
// left out (the checker would follow them). Without a tree every entry that is not the archive's
// own is a file. A path holding a backslash, LF or CR is escaped as sha256sum escapes it: "\\",
// "\n", "\r" in the path and a backslash in front of the line. A file whose name the planner
// refuses, or whose content fails its checks, is not listed but named to problem, with why. A
// Cancel on the reader is thrown (kind Cancelled).
void Sha256Listing(TArchiveReader& reader, const TTreeInfo* tree, const std::function<void(const std::string&)>& line,
                   const std::function<void(const std::string&)>& problem);

}  // namespace mirvo
