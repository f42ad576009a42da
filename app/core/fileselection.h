// Which files a build takes besides those it is given one by one: names read from a list file
// (--files-from), and patterns that leave paths out (--exclude), as tar users know them.
#pragma once

#include <string>
#include <vector>

#include "platform/stringlist.h"

namespace mirvo {

// Whether text matches the shell glob pattern: "*" any run of characters ("/" included, as tar's
// exclusions have it), "?" one character, "[abc]", "[a-z]" and "[!a]" (or "[^a]") one character
// of a set, "\" takes the next character as it is. The whole text must match.
bool GlobMatches(const std::string& pattern, const std::string& text);

// Whether a path stored as storedPath ("/" between folders) is left out by one of patterns: a
// pattern matches the whole stored path or its last part; one ending in "/" matches folders only.
bool IsExcluded(const std::vector<std::string>& patterns, const std::string& storedPath, bool isFolder);

// The names of a list: one a line (an LF ends it, a CR before it goes too), or with
// nullSeparated one per NUL-terminated run (find -print0). Empty names are skipped.
TStringList ParseFileList(const std::string& text, bool nullSeparated);

// ParseFileList of the file at path. Throws "Cannot open file %s" with the system's reason, or
// "Stream read error", naming the list.
TStringList ReadFileList(const std::string& path, bool nullSeparated);

}  // namespace mirvo
