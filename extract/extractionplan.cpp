// The extraction planner; see extractionplan.h.
#include "extract/extractionplan.h"

#include <cctype>
#include <string_view>

#include "archive/archivereader.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

[[noreturn]] void Refuse(const TArchiveEntry& entry, const std::string& why) {
  throw Exception(EntryDisplayName(entry) + ": refused, " + why, TErrorKind::Corrupt);
}

// The device names Windows reserves in every folder, compared without case. Windows takes the
// superscripts 1, 2 and 3 as digits too: "\xC2\xB9" and so on in UTF-8, the single bytes 0xB9,
// 0xB2 and 0xB3 in a name that is not UTF-8 and so is read in the ANSI code page.
bool IsReservedWindowsName(const std::string& component) {
  // The device is named by the part before the first dot, blanks at its end ignored.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string upper;
  for (char c : base) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == name) return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  std::string number = upper.substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"})
    if (number == superscript) return true;
  return false;
}

// Refuses a folder component or the file name that Windows cannot hold as it is.
void CheckWindowsComponent(const TArchiveEntry& entry, const std::string& component) {
  for (char c : component) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      Refuse(entry, "the stored name holds a character that Windows does not allow in file names (\"" +
                        PrintableText(std::string(1, c)) + "\")");
  }
  if (!component.empty() && (component.back() == '.' || component.back() == ' '))
    Refuse(entry, "the stored name \"" + component + "\" ends in a dot or a blank, which Windows drops");
  if (IsReservedWindowsName(component))
    Refuse(entry, "the stored name \"" + component + "\" is a device name reserved by Windows");
}

}  // namespace

std::string TExtractionPlan::RelativePath() const {
  std::string path;
  for (const auto& folder : Folders) path += folder + "/";
  return path + FileName;
}

TExtractionPlan PlanExtraction(const TArchiveEntry& entry, TPathStyle rules) {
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
  auto flush = [&] {
    if (component == "..") Refuse(entry, "the stored path climbs out of the target folder (\"..\")");
    if (!component.empty() && component != ".") plan.Folders.push_back(component);
    component.clear();
  };
  for (char c : path) {
    if (IsSeparator(c)) flush();
    else component += c;
  }
  flush();
  if (rules == TPathStyle::Windows) {
    for (const auto& folder : plan.Folders) CheckWindowsComponent(entry, folder);
    CheckWindowsComponent(entry, plan.FileName);
  }
  return plan;
}

bool IsProgramContent(const uint8_t* head, size_t length) {
  if (length >= 2 && head[0] == '#' && head[1] == '!') return true;
  return length >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace mirvo
