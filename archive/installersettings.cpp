// The installer settings entry: encoding, strict decoding and reading from an archive; see
// installersettings.h.
#include "archive/installersettings.h"

#include <vector>

#include "archive/archivereader.h"
#include "archive/metadatatext.h"
#include "archive/signatureentry.h"
#include "archive/treeinfo.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

constexpr const char* SectionLine = "[Installer]";

[[noreturn]] void Malformed(const std::string& source, size_t line, const std::string& what) {
  std::string where = line > 0 ? ", line " + std::to_string(line) : std::string();
  throw Exception(source + ": damaged installer settings" + where + ": " + what, TErrorKind::Corrupt);
}

// A failed unescape becomes a Corrupt error at the License line, with the cut-off-escape fault
// reworded so that it names the license.
std::string UnescapeLicense(const std::string& value, const std::string& source, size_t line) {
  std::string out, fault;
  if (!UnescapeLineBreaks(value, out, fault))
    Malformed(source, line, fault == "backslash at the end" ? "backslash at the end of the license" : fault);
  return out;
}

// The set is built with an explicit length of 3 because a C string would stop at the NUL and leave
// only LF and CR in it. The error kind is Usage because the value comes from whoever builds the
// installer, not from an archive.
void CheckOneLine(const std::string& value, const char* what) {
  if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    throw Exception(std::string("the installer's ") + what + " must be one line of text", TErrorKind::Usage);
}

}  // namespace

bool IsSettingsEntry(const TArchiveEntry& entry) {
  return entry.FilePath.empty() && EqualsIgnoringAsciiCase(entry.FileName, SettingsEntryName);
}

bool IsReservedStoredName(const std::string& filePath, const std::string& fileName) {
  if (!EqualsIgnoringAsciiCase(fileName, SettingsEntryName) && !EqualsIgnoringAsciiCase(fileName, TreeEntryName) &&
      !EqualsIgnoringAsciiCase(fileName, SignatureEntryName))
    return false;
  // Drop a drive ("C:") as extraction does; what is left must be separators and "." only.
  std::string path = filePath;
  // Only a leading two-character drive is dropped, so "C:" leaves "" and "C:/." leaves "/.". An
  // empty path passes the loop below untouched and counts as top level.
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  // Each character must be a separator or a lone "." between separators or the ends. "./\\."
  // passes, while ".." fails at its first character because the next one is not a separator, and
  // "x/." fails at once.
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '/' || c == '\\') continue;
    bool dotComponent = c == '.' && (i == 0 || path[i - 1] == '/' || path[i - 1] == '\\') &&
                        (i + 1 == path.size() || path[i + 1] == '/' || path[i + 1] == '\\');
    if (!dotComponent) return false;
  }
  return true;
}

std::string EncodeInstallerSettings(const TInstallerInfo& info) {
  CheckOneLine(info.Label, "label");
  CheckOneLine(info.Run, "setup command");
  CheckOneLine(info.Target, "target");
  CheckOneLine(info.Product, "product name");
  // This check comes before any text is built, so the conflict is reported as a Usage error rather
  // than written out.
  if (info.Temp && !info.Target.empty())
    throw Exception("a default target (--target) cannot be combined with temporary mode (--temp): a temporary "
                    "installer extracts into a private folder of its own", TErrorKind::Usage);
  // Line breaks in the license are allowed because EscapeLineBreaks turns them into "\n" and "\r";
  // only NUL is refused.
  if (info.License.find('\0') != std::string::npos)
    throw Exception("the license holds a NUL byte: it must be text", TErrorKind::Usage);
  // Keys are written in a fixed order and only when set, so an info whose Empty() holds gives just
  // the section line. Because the decoder takes an absent key as unset and unescapes License,
  // decoding this text gives an equal TInstallerInfo.
  std::string text = std::string(SectionLine) + "\n";
  if (!info.Label.empty()) text += "Label=" + info.Label + "\n";
  if (!info.Run.empty()) text += "Run=" + info.Run + "\n";
  if (info.Temp) text += "Temp=1\n";
  if (!info.Target.empty()) text += "Target=" + info.Target + "\n";
  if (!info.License.empty()) text += "License=" + EscapeLineBreaks(info.License) + "\n";
  if (!info.Product.empty()) text += "Product=" + info.Product + "\n";
  if (info.PerMachine) text += "PerMachine=1\n";
  // The size is measured after escaping, so each LF, CR, tab or backslash in the license costs two
  // bytes.
  if (static_cast<int64_t>(text.size()) > MaxInstallerSettingsSize)
    throw Exception("the installer settings exceed " + std::to_string(MaxInstallerSettingsSize / 1024) +
                        " KiB (is the license that long?)",
                    TErrorKind::Usage);
  return text;
}

TInstallerInfo DecodeInstallerSettings(const std::string& text, const std::string& source) {
  // The bound is checked before any line is split, so an oversized text is refused without being
  // scanned.
  if (static_cast<int64_t>(text.size()) > MaxInstallerSettingsSize) Malformed(source, 0, "text too long");
  TInstallerInfo info;
  // inInstaller is true only inside the first section. Later sections are still checked line by
  // line, but their values are dropped.
  bool inInstaller = false, sectionSeen = false;
  bool seenLabel = false, seenRun = false, seenLicense = false, seenTemp = false, seenTarget = false;
  bool seenProduct = false, seenPerMachine = false;
  size_t lineNumber = 0;
  // A final LF ends the loop with start equal to text.size(), so it does not add an empty line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.find('\0') != std::string::npos) Malformed(source, lineNumber, "NUL byte");
    if (line.find('\r') != std::string::npos) Malformed(source, lineNumber, "CR byte (lines end in LF)");
    // Blank lines and ";" comments are passed over anywhere, even before the section header.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') Malformed(source, lineNumber, "section name without ']'");
      if (!sectionSeen && line != SectionLine) Malformed(source, lineNumber, "the first section must be [Installer]");
      if (sectionSeen && line == SectionLine) Malformed(source, lineNumber, "a second [Installer] section");
      // The first header sets inInstaller, which must be [Installer] by the check above. Any later
      // header such as "[Extra]" clears it, and a repeated [Installer] is an error.
      inInstaller = !sectionSeen;
      sectionSeen = true;
      continue;
    }
    if (!sectionSeen) Malformed(source, lineNumber, "text before the [Installer] section");
    size_t equals = line.find('=');
    // Even in ignored sections a line must be Key=value with a non-empty key, so "=x" or "junk"
    // makes the archive damaged.
    if (equals == std::string::npos || equals == 0) Malformed(source, lineNumber, "not a Key=value line");
    if (!inInstaller) continue;
    // The value is everything after the first "=", and nothing is trimmed. "Run=a=b" gives Run
    // "a=b", while "Label = x" has the key "Label " and is ignored as unknown. Keys are compared
    // with exact case.
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    // once flags a repeated known key as an error; repeated unknown keys pass because they never
    // reach it.
    auto once = [&](bool& seen) {
      if (seen) Malformed(source, lineNumber, "key " + PrintableText(key) + " given twice");
      seen = true;
    };
    if (key == "Label") {
      once(seenLabel);
      info.Label = value;
    } else if (key == "Run") {
      once(seenRun);
      info.Run = value;
    } else if (key == "Temp") {
      once(seenTemp);
      if (value != "0" && value != "1") Malformed(source, lineNumber, "Temp must be 0 or 1");
      info.Temp = value == "1";
    } else if (key == "Target") {
      once(seenTarget);
      // An empty Target would mean the current folder, which is already what an absent key means,
      // so an explicit empty value is refused.
      if (value.empty()) Malformed(source, lineNumber, "Target is empty");
      info.Target = value;
    } else if (key == "License") {
      once(seenLicense);
      info.License = UnescapeLicense(value, source, lineNumber);
    } else if (key == "Product") {
      once(seenProduct);
      info.Product = value;
    } else if (key == "PerMachine") {
      once(seenPerMachine);
      if (value != "0" && value != "1") Malformed(source, lineNumber, "PerMachine must be 0 or 1");
      info.PerMachine = value == "1";
    }
  }
  // lineNumber is the count of lines read. An empty text leaves it at 0, so the fault names no
  // line.
  if (!sectionSeen) Malformed(source, lineNumber, "no [Installer] section");
  return info;
}

std::optional<TInstallerInfo> ReadInstallerSettings(TArchiveReader& reader) {
  const auto& entries = reader.Entries();
  // The scan starts at the second record, so a settings entry anywhere but first is refused, even
  // when the first record is one too.
  for (size_t i = 1; i < entries.size(); ++i)
    if (IsSettingsEntry(entries[i]))
      throw Exception(reader.Name() + ": installer settings (" + EntryDisplayName(entries[i]) +
                          ") must be the archive's first entry",
                      TErrorKind::Corrupt);
  // An archive without records, or whose first record is an ordinary file, simply has no settings.
  if (entries.empty() || !IsSettingsEntry(entries[0])) return std::nullopt;
  const TArchiveEntry& entry = entries[0];
  // The size declared in the record is checked before the body is checked or extracted.
  if (entry.UncompressedSize > MaxInstallerSettingsSize)
    throw Exception(reader.Name() + ": installer settings larger than " +
                        std::to_string(MaxInstallerSettingsSize / 1024) + " KiB",
                    TErrorKind::Corrupt);
  TMemoryStream text;
  try {
    // Errors from checking or extracting are rethrown below with the archive's name in front,
    // keeping their kind and OS error.
    reader.CheckEntry(entry);
    reader.Extract(entry, text);
  } catch (const Exception& e) {
    // The reader names the entry; the installer's file is named too, as for every settings fault.
    throw Exception(reader.Name() + ": " + e.Message(), e.Kind(), e.OsError());
  }
  // The source names both the archive and the entry, so decode faults point at this entry.
  return DecodeInstallerSettings(std::string(text.Data().begin(), text.Data().end()),
                                 reader.Name() + ": " + EntryDisplayName(entry));
}

}  // namespace mirvo
