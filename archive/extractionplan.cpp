// The extraction planner; see extractionplan.h.
#include "archive/extractionplan.h"

#include <cctype>

#include "archive/archivereader.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Every refusal is thrown as kind Corrupt with the entry's display name in front.
[[noreturn]] void Refuse(const TArchiveEntry& entry, const std::string& why) {
  throw Exception(EntryDisplayName(entry) + ": refused, " + why, TErrorKind::Corrupt);
}

}  // namespace

std::string TExtractionPlan::RelativePath() const {
  std::string path;
  for (const auto& folder : Folders) path += folder + "/";
  return path + FileName;
}

TExtractionPlan PlanExtraction(const TArchiveEntry& entry) {
  const std::string& name = entry.FileName;
  if (name.find('\0') != std::string::npos || entry.FilePath.find('\0') != std::string::npos)
    Refuse(entry, "the stored name holds a NUL byte");
  if (name.empty()) Refuse(entry, "the stored file name is empty");
  if (name == "." || name == "..") Refuse(entry, "the stored file name is \"" + name + "\"");
  for (char c : name)
    if (IsSeparator(c)) Refuse(entry, "the stored file name holds a folder separator");

  TExtractionPlan plan;
  plan.FileName = name;
  std::string path = entry.FilePath;
  // A drive prefix would make the path absolute on Windows; below the target it means nothing.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
  std::string component;
  // Ends one component: ".." is refused wherever it stands, even where the path would stay below
  // the target ("a/../b"); empty and "." components are skipped, so "/a//./b" gives the folders a
  // and b.
  auto flush = [&] {
    if (component == "..") Refuse(entry, "the stored path climbs out of the target folder (\"..\")");
    if (!component.empty() && component != ".") plan.Folders.push_back(component);
    component.clear();
  };
  for (char c : path) {
    if (IsSeparator(c)) flush();
    else component += c;
  }
  // The last component has no separator after it, so it is flushed here; a path ending in a
  // separator flushes an empty one, which is dropped.
  flush();
  return plan;
}

// Each test checks the length first, so a head of 0 or 1 bytes is never a program.
bool IsProgramContent(const uint8_t* head, size_t length) {
  if (length >= 2 && head[0] == '#' && head[1] == '!') return true;
  return length >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace mirvo
