// The INI layer of the project file; see biginifile.h for the rules it keeps.
#include "app/core/biginifile.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/exception.h"
#include "platform/filereplacement.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

constexpr std::size_t ReadBlockSize = 0x7000;
constexpr char EndOfText = '\x1a';  // Ctrl-Z
constexpr const char* CountKey = "Count";
constexpr std::size_t NoLine = static_cast<std::size_t>(-1);

std::string Cut(std::string text) {
  if (text.size() > MaxIniLineLength) text.resize(MaxIniLineLength);
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = FoldCase(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// The text before a line's first "=", or nothing for a line without one.
std::optional<std::string_view> KeyOf(const std::string& line) {
  auto equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return std::string_view(line).substr(0, equals);
}

std::string ValueOf(const std::string& line) { return Cut(line.substr(line.find('=') + 1)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int32_t> ParseNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::size_t prefix = 0;
  if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X'))
    prefix = 1;
  else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    prefix = 2;
  if (prefix > 0) {
    text.remove_prefix(prefix);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
      int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Keys that a numbered list's own number can match: decimal digits without a leading zero.
std::optional<int64_t> ListNumberOf(std::string_view key) {
  if (key.empty() || key.size() > 10 || key[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

[[noreturn]] void ThrowFileError(const char* pattern, const std::string& fileName, int osError,
                                 TErrorKind kind = TErrorKind::Io) {
  std::string message = FormatMessage(pattern, fileName);
  if (osError != 0) message += ": " + SystemErrorMessage(osError);
  throw Exception(message, kind, osError);
}

}  // namespace

TBigIniFile::TBigIniFile(const std::string& fileName) : FFileName(fileName) { Load(); }

TBigIniFile::~TBigIniFile() {
  if (!FChanged || FUpdateFailed) return;
  try {
    UpdateFile();
  } catch (...) {
    // A destructor must not throw; callers that care about the outcome call UpdateFile.
  }
}

void TBigIniFile::Load() {
  if (!FileExists(FFileName)) return;  // no file, or a directory: an empty object
  std::optional<TFileStream> stream;
  try {
    stream.emplace(FFileName, TFileMode::OpenReadShareDenyWrite);
  } catch (const Exception& e) {
    ThrowFileError(SFOpenError, FFileName, e.OsError(), e.Kind());
  }
  std::vector<char> buffer(ReadBlockSize);
  std::string line;
  bool collecting = false;
  bool afterCarriageReturn = false;
  int64_t total = 0;
  for (bool ended = false; !ended;) {
    int64_t got = stream->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got <= 0) break;
    total += got;
    if (total > MaxIniFileSize)
      throw Exception(FormatMessage(SFOpenError, FFileName) + ": the file is larger than " +
                          std::to_string(MaxIniFileSize) + " bytes",
                      TErrorKind::Corrupt);
    for (int64_t i = 0; i < got; ++i) {
      char c = buffer[static_cast<std::size_t>(i)];
      if (c == EndOfText) {
        ended = true;
        break;
      }
      if (c == '\r') {
        AddLine(std::move(line), collecting);
        line.clear();
        afterCarriageReturn = true;
        continue;
      }
      if (c == '\n' && afterCarriageReturn) {
        afterCarriageReturn = false;
        continue;
      }
      afterCarriageReturn = false;
      if (line.size() < MaxIniLineLength) line.push_back(c);
    }
  }
  AddLine(std::move(line), collecting);
}

// collecting: whether lines go to the last section; false before the first header and within a
// section that repeats an earlier name.
void TBigIniFile::AddLine(std::string line, bool& collecting) {
  if (line.empty()) return;
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    std::string name = line.substr(1, line.size() - 2);
    collecting = FindSection(name) == nullptr;
    if (collecting) FindOrAddSection(name);
    return;
  }
  if (collecting) FSections.back().Lines.push_back(std::move(line));
}

const TBigIniFile::TSection* TBigIniFile::FindSection(const std::string& name) const {
  auto found = FSectionIndex.find(Folded(name));
  return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

TBigIniFile::TSection* TBigIniFile::FindSection(const std::string& name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

TBigIniFile::TSection& TBigIniFile::FindOrAddSection(const std::string& name) {
  if (TSection* section = FindSection(name)) return *section;
  FSectionIndex.emplace(Folded(name), FSections.size());
  FSections.emplace_back();
  FSections.back().Name = name;
  return FSections.back();
}

void TBigIniFile::TSection::Index() const {
  if (Indexed) return;
  Keys.clear();
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    auto key = KeyOf(Lines[i]);  // a deleted line is empty and has no key
    if (!key) continue;
    auto [entry, added] = Keys.try_emplace(Folded(*key));
    if (added) entry->second.First = i;
    else entry->second.Later.push_back(i);
  }
  Indexed = true;
}

std::size_t TBigIniFile::TSection::Find(std::string_view key) const {
  Index();
  auto found = Keys.find(Folded(key));
  return found == Keys.end() ? NoLine : found->second.First;
}

void TBigIniFile::TSection::Append(std::string line) {
  if (Indexed) {
    if (auto key = KeyOf(line)) {
      auto [entry, added] = Keys.try_emplace(Folded(*key));
      if (added) entry->second.First = Lines.size();
      else entry->second.Later.push_back(Lines.size());
    }
  }
  Lines.push_back(std::move(line));
}

void TBigIniFile::TSection::Replace(std::size_t at, std::string line) {
  // A replacement keeps its key unless cutting the line to 255 characters cut into the key; the
  // index is then built anew.
  auto oldKey = KeyOf(Lines[at]), newKey = KeyOf(line);
  if (oldKey.has_value() != newKey.has_value() || (oldKey && !SameText(*oldKey, *newKey))) Indexed = false;
  Lines[at] = std::move(line);
}

void TBigIniFile::TSection::Erase(std::size_t at) {
  if (Indexed) {
    if (auto key = KeyOf(Lines[at])) {
      auto entry = Keys.find(Folded(*key));
      if (entry != Keys.end()) {
        TKeyLines& where = entry->second;
        if (where.First == at) {
          if (where.Later.empty()) {
            Keys.erase(entry);
          } else {
            where.First = where.Later.front();
            where.Later.erase(where.Later.begin());
          }
        } else {
          Indexed = false;  // not the first line of its key: no caller deletes such a line
        }
      }
    }
  }
  Lines[at].clear();
  ++Deleted;
  if (Deleted > 64 && Deleted * 2 > Lines.size()) Compact();
}

void TBigIniFile::TSection::Compact() {
  if (Deleted == 0) return;
  std::erase_if(Lines, [](const std::string& line) { return line.empty(); });
  Deleted = 0;
  Indexed = false;
}

std::string TBigIniFile::ReadValue(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
  const TSection* found = FindSection(section);
  if (!found) return defaultValue;
  std::size_t at = found->Find(key);
  return at == NoLine ? defaultValue : ValueOf(found->Lines[at]);
}

void TBigIniFile::WriteValue(const std::string& section, const std::string& key, const std::string& value) {
  std::string line = Cut(key + "=" + value);
  TSection& target = FindOrAddSection(section);
  std::size_t at = target.Find(key);
  if (at == NoLine) {
    target.Append(std::move(line));
    FChanged = true;
  } else if (target.Lines[at] != line) {
    target.Replace(at, std::move(line));
    FChanged = true;
  }
}

int32_t TBigIniFile::ReadNumber(const std::string& section, const std::string& key,
                                int32_t defaultValue) const {
  return ParseNumber(ReadValue(section, key, std::string())).value_or(defaultValue);
}

void TBigIniFile::WriteNumber(const std::string& section, const std::string& key, int32_t value) {
  WriteValue(section, key, std::to_string(value));
}

void TBigIniFile::DeleteKey(const std::string& section, const std::string& key) {
  TSection* found = FindSection(section);
  if (!found) return;
  std::size_t at = found->Find(key);
  if (at == NoLine) return;
  found->Erase(at);
  FChanged = true;
}

void TBigIniFile::CopySectionLines(const std::string& section, TStringList& lines) const {
  if (const TSection* found = FindSection(section))
    for (const auto& line : found->Lines)
      if (!line.empty()) lines.Add(line);
}

void TBigIniFile::ReadNumberedList(const std::string& section, TStringList& list,
                                   const std::string& defaultValue) const {
  int32_t count = ReadNumber(section, CountKey, 0);
  if (count <= 0) return;
  if (count > MaxNumberedListCount)
    throw Exception("Cannot read the list [" + section + "] of " + FFileName + ": its Count " +
                        std::to_string(count) + " is more than " + std::to_string(MaxNumberedListCount),
                    TErrorKind::Corrupt);
  // Count was found, so the section exists.
  const TSection& found = *FindSection(section);
  for (int32_t number = 1; number <= count; ++number) {
    std::size_t at = found.Find(std::to_string(number));
    list.Add(at == NoLine ? defaultValue : ValueOf(found.Lines[at]));
  }
}

// Has the effect of: note the section's lines; write Count; DeleteKey of 1 ... the old Count;
// WriteValue of 1 ... n; then, unless writing Count changed something, let the flag say whether
// the section's lines differ from the noted ones. Done in one pass over the section, because the
// step-by-step form takes time in the square of the list's length.
void TBigIniFile::WriteNumberedList(const std::string& section, const TStringList& list) {
  if (TSection* existing = FindSection(section)) existing->Compact();
  TStringList before;
  CopySectionLines(section, before);
  int32_t oldCount = ReadNumber(section, CountKey, 0);
  WriteNumber(section, CountKey, list.Count());
  bool changedByCount = FChanged;

  TSection& target = FindOrAddSection(section);
  std::vector<std::string>& lines = target.Lines;
  // Lines whose key a list number can match, by key, in section order.
  std::unordered_map<std::string, std::vector<std::size_t>> linesOfNumber;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto key = KeyOf(lines[i]);
    if (key && ListNumberOf(*key)) linesOfNumber[std::string(*key)].push_back(i);
  }
  // DeleteKey of 1 ... old Count removes the first line of each of those numbers.
  std::vector<bool> deleted(lines.size(), false);
  for (auto& [key, indexes] : linesOfNumber) {
    if (*ListNumberOf(key) > oldCount) continue;
    deleted[indexes.front()] = true;
    indexes.erase(indexes.begin());
    FChanged = true;
  }
  // WriteValue of each entry replaces the first line left for its number, or appends.
  std::vector<std::string> appended;
  for (int number = 1; number <= list.Count(); ++number) {
    std::string key = std::to_string(number);
    std::string line = Cut(key + "=" + Cut(list[number - 1]));
    auto left = linesOfNumber.find(key);
    if (left == linesOfNumber.end() || left->second.empty()) {
      appended.push_back(std::move(line));
      FChanged = true;
    } else if (lines[left->second.front()] != line) {
      lines[left->second.front()] = std::move(line);
      FChanged = true;
    }
  }
  std::vector<std::string> after;
  after.reserve(lines.size() + appended.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!deleted[i]) after.push_back(std::move(lines[i]));
  for (auto& line : appended) after.push_back(std::move(line));
  lines = std::move(after);
  target.Indexed = false;

  if (!changedByCount) FChanged = lines != before.Items();
}

std::string TBigIniFile::Compose() const {
  std::string contents;
  for (const auto& section : FSections) {
    if (section.LineCount() == 0) continue;
    contents += "[" + section.Name + "]\r\n";
    for (const auto& line : section.Lines) {
      if (line.empty()) continue;
      contents += line;
      contents += "\r\n";
    }
    contents += "\r\n";
  }
  return contents;
}

void TBigIniFile::UpdateFile() {
  if (!FChanged) return;
  FUpdateFailed = true;
  WriteContents(Compose());
  FChanged = false;
  FUpdateFailed = false;
}

// Replaces the file by a complete new one, so no failure leaves it half-written. Renaming needs
// only the folder's write right, so the file's own right is checked first: a file that may not be
// written in place is not replaced either. Every step is taken in the folder as it was opened
// once, on the name itself: a link under the name leads to the file it names (and stays a link)
// unless another user could have put it there, and a swap of files or links meanwhile never leads
// the write to any other name. The file keeps its permission bits when it is our own; one that
// another user left under the name does not hand them our next save. Messages name the file as
// the caller gave it.
void TBigIniFile::WriteContents(const std::string& contents) {
  std::optional<TFileReplacement> replacement;
  try {
    replacement.emplace(FFileName, TLinkAtName::Follow);
  } catch (const Exception& e) {
    if (e.Message() != FormatMessage(SFCreateError, FFileName)) throw;  // it gives its own reason
    ThrowFileError(SFCreateError, FFileName, e.OsError());
  }
  TFileStream& out = replacement->Stream();
  out.WriteBuffer(contents.data(), static_cast<int64_t>(contents.size()));
  try {
    replacement->Commit(0666, true);
  } catch (const Exception& e) {
    if (e.Message() != FormatMessage(SFCreateError, FFileName)) throw;
    ThrowFileError(SFCreateError, FFileName, e.OsError());
  }
}

}  // namespace mirvo
