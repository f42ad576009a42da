// TBigIniFile: the INI layer of the project file. It reads a whole INI file into memory once,
// answers and changes keys there, and writes the file back at most once, only when something
// changed. Lines are held verbatim, so comments, odd spacing and quotes survive a save.
//
// Rules kept (what is written reads back the same, and hand-edited files read predictably):
// - Reading: a line ends at CR, an LF right after that CR belongs to the line end, any other LF
//   is an ordinary character; Ctrl-Z (26) ends the text. Lines are cut to 255 characters, empty
//   lines are skipped. A line is a header only when "[" is its first character and "]" its last.
//   Lines before the first header are dropped, and so is every later section whose name equals
//   an earlier one without regard to case.
// - Keys: sections and keys match without regard to ASCII case; a line's key is the text before
//   its first "=" (blanks count), its value everything after it; the first matching line wins.
// - Writing: each section that holds lines, as "[name]", its lines, one empty line; CR LF
//   everywhere. The new contents go to a temporary file beside the target, which is renamed over
//   it only when complete, so a failed write leaves the old file as it was.
//
// The file is outside input: nothing here trusts its size or its numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/stringlist.h"

namespace mirvo {

// The longest line, section name, key or value the layer holds.
inline constexpr std::size_t MaxIniLineLength = 255;

// The most entries ReadNumberedList builds from a list's Count, so a damaged or hostile file
// cannot make it allocate without bound.
inline constexpr int32_t MaxNumberedListCount = 1 << 20;

// The largest file the layer reads, so that a device or an endless file named as a project
// cannot keep it reading forever.
inline constexpr int64_t MaxIniFileSize = int64_t{256} << 20;

class TBigIniFile {
 public:
  // Reads the file at fileName when one exists there; a missing path, or a directory, gives an
  // empty object. Throws "Cannot open file %s: <system text>" when an existing file cannot be read,
  // and when it is longer than MaxIniFileSize.
  explicit TBigIniFile(const std::string& fileName);
  // Writes the file when it changed and no earlier UpdateFile failed, swallowing any failure:
  // call UpdateFile first to learn of one.
  ~TBigIniFile();
  TBigIniFile(const TBigIniFile&) = delete;
  TBigIniFile& operator=(const TBigIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Set while the lines in memory differ from what the file on disk holds.
  bool Changed() const { return FChanged; }

  std::string ReadValue(const std::string& section, const std::string& key,
                        const std::string& defaultValue) const;
  void WriteValue(const std::string& section, const std::string& key, const std::string& value);
  // Decimal with an optional sign, or hexadecimal after "$", "x" or "0x" (a 32-bit two's
  // complement pattern), after any leading blanks; anything else gives defaultValue.
  int32_t ReadNumber(const std::string& section, const std::string& key, int32_t defaultValue) const;
  void WriteNumber(const std::string& section, const std::string& key, int32_t value);
  void DeleteKey(const std::string& section, const std::string& key);
  // True when the file holds a header of that section (a section without lines included).
  bool SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }
  // Appends the section's lines, verbatim and in order.
  void CopySectionLines(const std::string& section, TStringList& lines) const;
  // Appends entries 1 ... Count; a missing number gives defaultValue. Throws when Count exceeds
  // MaxNumberedListCount.
  void ReadNumberedList(const std::string& section, TStringList& list,
                        const std::string& defaultValue) const;
  // Writes Count and the entries 1 ... n. Rewriting an equal list leaves Changed() as it was.
  void WriteNumberedList(const std::string& section, const TStringList& list);

  // Writes the file when Changed(), then clears the flag. Throws "Cannot create file %s: <system
  // text>" when the file or its folder may not be written, or the platform's stream error; the
  // file on disk is then unchanged.
  void UpdateFile();

 private:
  // Where the lines with one key stand, in section order.
  struct TKeyLines {
    std::size_t First = 0;
    std::vector<std::size_t> Later;  // further lines with that key; empty for most keys
  };
  // A section's lines in order. A deleted line stays as an empty string until the section is
  // compacted (no line the layer reads or writes is empty), so deleting moves nothing and the
  // positions held in Keys stay valid. Keys, built on the first lookup, maps each folded key to
  // its lines, so finding a key costs the same in a section of ten lines or a million.
  struct TSection {
    std::string Name;
    std::vector<std::string> Lines;
    std::size_t Deleted = 0;
    mutable std::unordered_map<std::string, TKeyLines> Keys;
    mutable bool Indexed = false;

    std::size_t LineCount() const { return Lines.size() - Deleted; }
    std::size_t Find(std::string_view key) const;  // the first line with the key, or npos
    void Append(std::string line);
    void Replace(std::size_t at, std::string line);
    void Erase(std::size_t at);
    void Compact();  // drops deleted lines; positions change
    void Index() const;
  };

  void Load();
  void AddLine(std::string line, bool& collecting);
  const TSection* FindSection(const std::string& name) const;
  TSection* FindSection(const std::string& name);
  TSection& FindOrAddSection(const std::string& name);
  std::string Compose() const;
  void WriteContents(const std::string& contents);

  std::string FFileName;
  std::vector<TSection> FSections;
  std::unordered_map<std::string, std::size_t> FSectionIndex;  // folded name to its section
  bool FChanged = false;
  bool FUpdateFailed = false;
};

}  // namespace mirvo
