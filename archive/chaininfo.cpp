// The chain entry's codec; see chaininfo.h.
#include "archive/chaininfo.h"

#include <charconv>

#include "archive/metadatatext.h"
#include "platform/exception.h"

namespace mirvo {

namespace {

// The exact first line: EncodeChain writes it and DecodeChain compares against it byte for byte,
// so a trailing CR or space fails.
constexpr const char* HeaderLine = "[Chain]";

// Counts lines from 1 and throws with kind Corrupt, which is how every refusal in DecodeChain
// leaves it.
[[noreturn]] void Malformed(const std::string& source, size_t line, const std::string& what) {
  throw Exception(source + ": damaged chain record, line " + std::to_string(line) + ": " + what, TErrorKind::Corrupt);
}

// A plain positive decimal number: no sign, no leading zero, within int64_t.
bool ParsePositive(const std::string& text, int64_t& value) {
  // No value within int64_t has more than 19 digits, and a leading zero rejects both "0" and
  // padded forms like "07".
  if (text.empty() || text.size() > 19 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // The digit loop has passed, so from_chars fails here only on a 19-digit value above the int64_t
  // maximum.
  auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && last == text.data() + text.size() && value > 0;
}

}  // namespace

bool IsChainEntry(const TArchiveEntry& entry) {
  return entry.FilePath.empty() && EqualsIgnoringAsciiCase(entry.FileName, ChainEntryName);
}

std::string EncodeChain(const std::vector<TChainArchive>& archives) {
  std::string text = std::string(HeaderLine) + "\n";
  // For {300, 100} then {200, 200} this gives "[Chain]\na 300 100\na 200 200\n", which DecodeChain
  // accepts.
  for (const auto& archive : archives)
    text += "a " + std::to_string(archive.Back) + " " + std::to_string(archive.Length) + "\n";
  return text;
}

std::vector<TChainArchive> DecodeChain(const std::string& text, const std::string& source) {
  std::vector<TChainArchive> archives;
  size_t lineNumber = 0;
  size_t at = 0;
  bool headerSeen = false;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ++lineNumber;
    // Every line, the last included, needs its LF.
    if (end == std::string::npos) Malformed(source, lineNumber, "the last line does not end in LF");
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!headerSeen) {
      if (line != HeaderLine) Malformed(source, lineNumber, "the text must begin with [Chain]");
      headerSeen = true;
      continue;
    }
    if (line.size() < 2 || line[0] != 'a' || line[1] != ' ') Malformed(source, lineNumber, "not an archive record");
    // The length runs to the line's end, so a second blank or trailing text makes it fail to
    // parse.
    const size_t blank = line.find(' ', 2);
    if (blank == std::string::npos) Malformed(source, lineNumber, "an archive record has a start and a length");
    TChainArchive archive;
    if (!ParsePositive(line.substr(2, blank - 2), archive.Back))
      Malformed(source, lineNumber, "bad start " + PrintableText(line.substr(2, blank - 2)));
    if (!ParsePositive(line.substr(blank + 1), archive.Length) || archive.Length < ArchiveFooterSize)
      Malformed(source, lineNumber, "bad length " + PrintableText(line.substr(blank + 1)));
    // Checked before the push, so record 65537 is the first refused.
    if (static_cast<int64_t>(archives.size()) >= MaxChainArchives)
      Malformed(source, lineNumber, "more than " + std::to_string(MaxChainArchives) + " archives");
    // Back to back: each archive starts where the one before it ends.
    if (!archives.empty() && archive.Back != archives.back().Back - archives.back().Length)
      Malformed(source, lineNumber,
                archive.Back > archives.back().Back - archives.back().Length ? "the archive overlaps the one before it"
                                                                              : "a gap before the archive");
    archives.push_back(archive);
  }
  // Reached only for empty text, since any other text sets headerSeen or throws on its first line.
  if (!headerSeen) Malformed(source, lineNumber, "no [Chain] line");
  if (archives.empty()) Malformed(source, lineNumber, "no archive");
  // The last listed archive must end at offset 0, the last archive's first byte: Back 200 with
  // Length 200 does.
  if (archives.back().Back != archives.back().Length)
    Malformed(source, lineNumber,
              archives.back().Back < archives.back().Length ? "the archives overlap the last one"
                                                            : "a gap before the last archive");
  return archives;
}

}  // namespace mirvo
