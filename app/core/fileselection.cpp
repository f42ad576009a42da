// Lists of names and exclusion patterns; see fileselection.h.
#include "app/core/fileselection.h"

#include "platform/exception.h"
#include "platform/filestream.h"

namespace mirvo {

namespace {

// Matches the set that starts after "[" at pattern[at] against c; sets end past the "]" and
// returns false when the set is not closed (the "[" is then an ordinary character).
bool MatchSet(const std::string& pattern, size_t& at, char c, bool& matched) {
  size_t i = at;
  // A "!" or "^" right after the "[" negates the set.
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  // The first character of the set, after any negation, is always a member, so a "]" there does
  // not close it: "[]a]" matches "]" or "a".
  for (; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    // A range needs a character after the "-" other than "]"; "[a-]" holds "a" and "-" as plain
    // members.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      // The ++i steps over the backslash, so high is the escaped character and the i += 2 below
      // lands on it.
      if (high == '\\' && i + 3 < pattern.size()) high = pattern[++i + 2];
      i += 2;
    }
    // Bytes are compared unsigned, so bytes above 0x7F order above ASCII; a reversed range such as
    // "[z-a]" matches nothing.
    const auto u = static_cast<unsigned char>(c);
    if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high)) found = true;
    ++i;
  }
  // An unclosed set leaves at unchanged, so the caller can read the "[" as itself.
  if (i >= pattern.size()) return false;
  at = i + 1;
  matched = found != negate;
  return true;
}

}  // namespace

bool GlobMatches(const std::string& pattern, const std::string& text) {
  // Iterative matching with one backtrack point: the last "*" and where its run ended.
  size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        // Marks the backtrack point: the pattern after the "*" and the text position where its run
        // starts, at first as an empty run.
        starP = ++p;
        starT = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        size_t next = p + 1;
        bool matched = false;
        // A closed set that does not match falls through to the backtrack below; an unclosed "["
        // matches only a literal "[".
        if (MatchSet(pattern, next, text[t], matched)) {
          if (matched) {
            p = next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else {
        // A trailing backslash has nothing to escape and is matched as itself.
        const char literal = c == '\\' && p + 1 < pattern.size() ? pattern[p + 1] : c;
        if (literal == text[t]) {
          p += c == '\\' && p + 1 < pattern.size() ? 2 : 1;
          ++t;
          continue;
        }
      }
    }
    // Backtracking lets the last "*" take one more character: "*b" against "ab" first fails 'b'
    // against 'a', then retries with t = 1 and matches.
    if (starP == std::string::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsExcluded(const std::vector<std::string>& patterns, const std::string& storedPath, bool isFolder) {
  if (storedPath.empty()) return false;
  const auto slash = storedPath.find_last_of('/');
  // For "docs/a.txt" the last part is "a.txt", so "*.txt" and "a.txt" both exclude it.
  const std::string lastPart = slash == std::string::npos ? storedPath : storedPath.substr(slash + 1);
  for (const std::string& given : patterns) {
    std::string pattern = given;
    if (pattern.ends_with('/')) {
      // A pattern of slashes only becomes empty and is skipped below.
      if (!isFolder) continue;
      while (pattern.ends_with('/')) pattern.pop_back();
    }
    if (pattern.empty()) continue;
    if (GlobMatches(pattern, storedPath) || GlobMatches(pattern, lastPart)) return true;
  }
  return false;
}

TStringList ParseFileList(const std::string& text, bool nullSeparated) {
  TStringList names;
  const char end = nullSeparated ? '\0' : '\n';
  for (size_t at = 0; at < text.size();) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(at, stop - at);
    // Only line mode drops a CR, so names from CR LF files lose it while NUL-separated names keep
    // every byte.
    if (!nullSeparated && name.ends_with('\r')) name.pop_back();
    if (!name.empty()) names.Add(name);
    // Stepping past a final separator ends the loop, so a trailing newline adds no empty name.
    at = stop + 1;
  }
  return names;
}

TStringList ReadFileList(const std::string& path, bool nullSeparated) {
  std::string text;
  try {
    TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
    text.resize(static_cast<size_t>(file.Size()));
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  } catch (const Exception& e) {
    // Rethrown with the list's role and the system's reason, keeping the original kind and OS
    // error code.
    std::string message = FormatMessage(SFOpenError, path) + " (the list of files to pack)";
    if (e.OsError() != 0) message += ": " + SystemErrorMessage(e.OsError());
    throw Exception(message, e.Kind(), e.OsError());
  }
  return ParseFileList(text, nullSeparated);
}

}  // namespace mirvo
