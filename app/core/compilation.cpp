// The compilation; see compilation.h.
#include "app/core/compilation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "app/core/iconfile.h"
#include "app/core/fileselection.h"
#include "app/core/project.h"
#include "archive/archivereader.h"
#include "archive/installersettings.h"
#include "archive/treeinfo.h"
#include "extract/extractionplan.h"
#include "platform/exception.h"
#include "platform/fileaccess.h"
#include "platform/filereplacement.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"
#include "trust/installersignature.h"
#include "trust/installersigning.h"

namespace mirvo {

#ifndef MIRVO_STUB_RELATIVE_DIR
#define MIRVO_STUB_RELATIVE_DIR "../lib/mirvo"  // the install rules' bin/ to lib/mirvo/
#endif

std::vector<std::string> StubFolders() {
  const std::string programFolder = IncludeTrailingPathDelimiter(ExtractFilePath(GetOwnExecutablePath()));
  return {programFolder, IncludeTrailingPathDelimiter(programFolder + MIRVO_STUB_RELATIVE_DIR)};
}

std::string FindStub(const std::string& name) {
  std::string tried;
  for (const auto& folder : StubFolders()) {
    const std::string path = folder + name;
    if (FileExists(path)) return path;
    tried += (tried.empty() ? "" : ", ") + path;
  }
  throw Exception("The installer stub " + name + " was not found (looked for " + tried + ")", TErrorKind::Missing);
}

std::string DefaultStubPath(TStubKind kind) {
  return FindStub(kind == TStubKind::Windows ? WindowsStubName : LinuxStubName);
}

std::string GetTempDir() {
  std::string dir = GetTempDirectory();
  return DirectoryExists(dir) ? dir : std::string();
}

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when none does (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  size_t length = 0;
  uint32_t point = 0, least = 0;
  if (first >= 0xC2 && first <= 0xDF) length = 2, point = first & 0x1F, least = 0x80;
  else if (first >= 0xE0 && first <= 0xEF) length = 3, point = first & 0x0F, least = 0x800;
  else if (first >= 0xF0 && first <= 0xF4) length = 4, point = first & 0x07, least = 0x10000;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Windows-1252's characters for the bytes 0x80 to 0x9F (0: undefined); above them it is Latin-1.
constexpr uint16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The words of a command as the shell splits them, quotes taken away, up to the first ";", "&" or
// "|" outside quotes.
std::vector<std::string> CommandWords(const std::string& run) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : run) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      if (c != ' ' && c != '\t') break;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord && quote == 0) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string LicenseAsUtf8(const std::string& text, const std::string& path, bool& converted) {
  converted = false;
  if (text.find('\0') != std::string::npos) throw Exception(FormatMessage(SLicenseNotText, path), TErrorKind::Usage);
  bool valid = true;
  for (size_t at = 0; at < text.size() && valid;) {
    const size_t length = Utf8SequenceAt(text, at);
    valid = length > 0;
    at += length;
  }
  if (valid) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t point = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      point = Windows1252High[byte - 0x80];
      if (point == 0) throw Exception(FormatMessage(SLicenseNotText, path), TErrorKind::Usage);
    }
    AppendUtf8(out, point);
  }
  converted = true;
  return out;
}

std::vector<std::string> SetupScriptWarnings(const std::string& run, TArchiveReader& reader) {
  std::vector<std::string> warnings;
  const std::vector<std::string> words = CommandWords(run);
  if (words.empty()) return warnings;
  // A script run by a shell named first ("sh ./setup.sh") is read by it, not started itself.
  const std::string shell = words[0].substr(words[0].find_last_of('/') + 1);
  const bool throughShell = shell == "sh" || shell == "bash" || shell == "dash";
  if (throughShell && words.size() < 2) return warnings;
  const std::string word = throughShell ? words[1] : words[0];
  // Started by itself, the command is a packed file only when it is a path ("./x", "bin/x").
  if (word.empty() || word[0] == '/' || word.find('$') != std::string::npos ||
      (!throughShell && word.find('/') == std::string::npos))
    return warnings;
  std::string stored = word;
  while (stored.starts_with("./")) stored.erase(0, 2);
  const std::optional<TTreeInfo> tree = ReadTreeInfo(reader);
  const auto& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry entry = entries[i];
    if (IsMetadataEntry(entry)) continue;
    std::string name = EntryDisplayName(entry);
    for (char& c : name) c = c == '\\' ? '/' : c;
    if (name != stored) continue;
    const TTreeRecord* record = tree ? &tree->Of(i) : nullptr;
    if (record && record->Kind != TTreeKind::File) return warnings;  // a link: what it leads to is not known here
    std::vector<uint8_t> content;
    if (reader.ReadContent(entry, content)) {
      const std::string text(content.begin(), content.end());
      if (text.find("\r\n") != std::string::npos)
        warnings.push_back("the setup script " + name + " ends its lines in CR LF (as Windows editors write them): " +
                           (throughShell ? "the shell would read a CR at the end of every command, and the script fail"
                                         : "the installer would fail to start it (\"sh: 1: " + word +
                                               ": not found\", status 127)") +
                           "; convert it first, with dos2unix or sed -i 's/\\r$//'");
    }
    if (!throughShell && record && (record->Mode & 0111) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(record->Mode & 07777));
      warnings.push_back("the setup command runs " + word + ", but the file " + name + " has no execute bit (mode " +
                         mode + "): the installer would fail with status 126 (Permission denied); make it executable "
                         "(chmod +x) or run it as sh " + word);
    }
    return warnings;
  }
  return warnings;
}

std::string TickCountName(uint32_t tickCount) { return std::to_string(tickCount); }

std::string SetupCommandEndWarning(const std::string& run) {
  std::string command = run;
  while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) command.pop_back();
  if (command.empty()) return {};
  const std::string said = "the setup command ends in '" + std::string(1, command.back()) + "': ";
  switch (command.back()) {
    case ';': return said + "arguments given to the installer would run as a command of their own";
    case '&': return said + "arguments given to the installer would run as a command of their own";
    case '|': return said + "arguments given to the installer would run as a command reading its output";
    case '#': return said + "arguments given to the installer would be a comment, never passed on";
    case '\\': return said + "the first argument given to the installer would be joined to the command";
    default: return {};
  }
}

namespace {

// The setup command's first word as the shell reads it, quotes taken away.
std::string SetupCommandFirstWord(const std::string& run) {
  size_t at = run.find_first_not_of(" \t");
  std::string word;
  char quote = 0;
  for (; at != std::string::npos && at < run.size(); ++at) {
    const char c = run[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|') {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

// The stored name the first word names, "/" between folders and "./" taken away, when it is a
// relative path holding a separator (a plain name is looked up on PATH); else "".
std::string SetupCommandStoredName(const std::string& word) {
  std::string path = word;
  for (char& c : path) c = c == '\\' ? '/' : c;
  if (path.find('/') == std::string::npos || path[0] == '/' || path.find('$') != std::string::npos) return {};
  while (path.starts_with("./")) path.erase(0, 2);
  return path;
}

}  // namespace

std::string SetupCommandFileWarning(const std::string& run, const std::vector<std::string>& storedNames) {
  const std::string word = SetupCommandFirstWord(run);
  const std::string path = SetupCommandStoredName(word);
  if (path.empty()) return {};
  std::string suggestion;
  const std::string fileName = path.substr(path.find_last_of('/') + 1);
  for (const std::string& stored : storedNames) {
    if (stored == path) return {};
    if (suggestion.empty() && (stored == fileName || stored.ends_with("/" + fileName))) suggestion = stored;
  }
  std::string warning = "the setup command runs " + word + ", which is no file of the installer (the command runs "
                        "in the folder the files are extracted into)";
  if (!suggestion.empty()) warning += "; it is stored as " + suggestion + ": did you mean ./" + suggestion + "?";
  return warning;
}

std::string SetupCommandListWarning(const std::string& run, const TStringList& list, const TBuildSettings& settings) {
  const std::string path = SetupCommandStoredName(SetupCommandFirstWord(run));
  if (path.empty()) return {};
  const std::string marker = StoredNameMarker();
  const std::string contentsEnd = std::string(1, PathSeparator()) + ".";
  std::vector<std::string> stored;
  for (const std::string& source : settings.SavePaths ? SourcePathsFor(list) : list) {
    // Where the stored names of this entry start on disk, and the name they start with.
    std::string root, prefix;
    if (const auto at = source.find(marker); at != std::string::npos) {
      root = source.substr(0, at);
      prefix = source.substr(at + marker.size());
    } else if (source.ends_with(contentsEnd)) {
      root = source.substr(0, source.size() - contentsEnd.size());
    } else {
      prefix = ExtractFileName(source);
    }
    if (!(settings.RecursePaths && DirectoryExists(source))) {
      stored.push_back(prefix);
      continue;
    }
    // A packed folder: its files are not listed one by one; the command's own file is one of
    // them when it lies there on disk. Without paths, the folder's files are stored by name.
    if (!settings.SavePaths) continue;
    const bool inside = prefix.empty() || path.starts_with(prefix + "/");
    if (inside && FileExists(IncludeTrailingPathDelimiter(root) + path)) stored.push_back(path);
  }
  return SetupCommandFileWarning(run, stored);
}

std::optional<int64_t> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(value, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0)
    throw Exception("SOURCE_DATE_EPOCH must be a number of seconds since 1970 (it is \"" + std::string(value) + "\")",
                    TErrorKind::Usage);
  return seconds;
}

TStringList SourcePathsFor(const TStringList& list) {
  const std::string marker = StoredNameMarker();
  std::optional<std::string> currentFolder;
  TStringList paths;
  for (const std::string& entry : list) {
    if (entry.empty() || entry.find(marker) != std::string::npos) {
      paths.Add(entry);
      continue;
    }
    if (!currentFolder && !IsAbsolutePath(entry)) currentFolder = GetCurrentDirectory();
    const std::string absolute = ResolvedPathFrom(currentFolder.value_or(std::string()), entry);
    const std::string name = ExtractFileName(absolute);
    const std::string given = ExcludeTrailingPathDelimiter(entry);
    const bool contentsAtTop = given == "." || given.ends_with(std::string(1, PathSeparator()) + ".");
    if (name.empty() || (contentsAtTop && DirectoryExists(absolute)))
      paths.Add(IncludeTrailingPathDelimiter(absolute) + ".");  // "/" or "D/.": the contents at the top
    else
      paths.Add(ExtractFilePath(absolute) + "." + PathSeparator() + name);
  }
  return paths;
}

namespace {

// True when both names lead to the same existing file.
bool SameExistingFile(const std::string& a, const std::string& b) {
  TFileIdentity first, second;
  return FileExists(a) && FileExists(b) && GetFileIdentity(a, first) && GetFileIdentity(b, second) &&
         first == second;
}

// True when the output would be its own project file on the output's file system: the project's
// name is the output's, or differs from it only in the case of its extension while that folder
// ignores case, which probe (when given: an existing file of ours there, with letters in its name)
// tells.
bool IsItsOwnProject(const std::string& outputName, const std::string& probe) {
  const std::string project = ProjectPathFor(outputName);
  if (project == outputName) return true;
  if (!HasProjectExtension(outputName)) return false;
  if (SameExistingFile(outputName, project)) return true;
  if (probe.empty()) return false;
  std::string otherCase = ExtractFileName(probe);
  for (char& c : otherCase) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return otherCase != ExtractFileName(probe) && SameExistingFile(probe, ExtractFilePath(probe) + otherCase);
}

// Why the installer of the given kind would not write a file stored under filePath and fileName
// where the archive says, or "" when it would: the installer's own name rules, and no folder
// changed on the way (a drive prefix dropped, a "\" taken as a separator).
std::string TargetRefusal(const std::string& filePath, const std::string& fileName, TStubKind kind) {
  TArchiveEntry entry;
  entry.FilePath = filePath;
  entry.FileName = fileName;
  const char* installer = kind == TStubKind::Windows ? "the Windows installer" : "the installer";
  TExtractionPlan plan;
  try {
    plan = PlanExtraction(entry, kind == TStubKind::Windows ? TPathStyle::Windows : TPathStyle::Posix);
  } catch (const Exception& e) {
    std::string why = e.Message();
    const auto refused = why.find(": refused, ");
    if (refused != std::string::npos) why = why.substr(refused + 11);
    return std::string(installer) + " would refuse it: " + why;
  }
  std::vector<std::string> stored;
  for (std::string::size_type at = 0; at < filePath.size();) {
    auto end = filePath.find(PathSeparator(), at);
    if (end == std::string::npos) end = filePath.size();
    std::string component = filePath.substr(at, end - at);
    if (!component.empty() && component != ".") stored.push_back(std::move(component));
    at = end + 1;
  }
  if (stored != plan.Folders)
    return std::string(installer) + " would write it as " + plan.RelativePath() + ", not where it is stored";
  return {};
}

// Why the installer of the given kind would not make a folder stored as storedPath ("app/docs"),
// or "" when it would: its own name rules, as for the folder of a file.
std::string FolderRefusal(const std::string& storedPath, TStubKind kind) {
  TArchiveEntry entry;
  entry.FilePath = storedPath + "/";
  entry.FileName = "x";
  try {
    PlanExtraction(entry, kind == TStubKind::Windows ? TPathStyle::Windows : TPathStyle::Posix);
  } catch (const Exception& e) {
    std::string why = e.Message();
    const auto refused = why.find(": refused, ");
    if (refused != std::string::npos) why = why.substr(refused + 11);
    return std::string(kind == TStubKind::Windows ? "the Windows installer" : "the installer") +
           " would refuse the folder: " + why;
  }
  return {};
}

// The kind of installer that the stub at path makes: a Windows program (a PE file, "MZ" and then
// "PE\0\0" where its header says) is a Windows stub whatever option named it, so the Windows name
// rules hold for a stub given with --stub too. Otherwise given.
TStubKind StubKindOf(const std::string& path, TStubKind given) {
  try {
    TFileStream stub(path, TFileMode::OpenReadShareDenyWrite);
    uint8_t head[64] = {};
    if (stub.ReadAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head) || head[0] != 'M' || head[1] != 'Z')
      return given;
    const int64_t at = head[60] | head[61] << 8 | head[62] << 16 | static_cast<int64_t>(head[63]) << 24;
    uint8_t signature[4] = {};
    if (stub.ReadAt(at, signature, 4) == 4 && signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 &&
        signature[3] == 0)
      return TStubKind::Windows;
  } catch (const Exception&) {
    // A stub that cannot be read fails the compilation where it is copied.
  }
  return given;
}

// Sets cab's NameFilter for one compilation and takes it away again.
class TCompilationFilter {
 public:
  // ownFiles: the output and its project (when they exist); partial: the unfinished installer.
  // settingsSource: the installer settings' own file, the one source that takes the reserved name.
  TCompilationFilter(TZLBArchive& cab, std::vector<TFileIdentity> ownFiles, TFileIdentity partial,
                     std::string settingsSource, TStubKind kind)
      : FCab(cab), FPrevious(std::move(cab.NameFilter)) {
    cab.NameFilter = [&cab, previous = FPrevious, ownFiles = std::move(ownFiles), partial,
                      settingsSource = std::move(settingsSource),
                      kind](const std::string& source, const std::string& filePath,
                            const std::string& fileName) -> std::string {
      if (!settingsSource.empty() && source == settingsSource) return {};
      // The pass has the file's identity from its read; a filter used elsewhere looks it up.
      TFileIdentity identity;
      const TFileStamp* read = cab.FileBeingAdded();
      if (read) identity = TFileIdentity{read->Device, read->Inode};
      if (read || GetFileIdentity(source, identity)) {
        if (identity == partial) return SPartialLeftOut;
        for (const auto& own : ownFiles)
          if (identity == own) return SOwnFileLeftOut;
      }
      if (IsReservedStoredName(filePath, fileName)) return FormatMessage(SReservedName, fileName);
      // Windows holds names that differ only in case as one: the installer would keep the first
      // and report the second on every run.
      if (kind == TStubKind::Windows && cab.IndexOfEntry(filePath + fileName) >= 0)
        return "the Windows installer would refuse it: another file of the archive has the same name in other "
               "letters (Windows does not tell them apart)";
      std::string refusal = TargetRefusal(filePath, fileName, kind);
      if (refusal.empty() && previous) refusal = previous(source, filePath, fileName);
      return refusal;
    };
    // A folder that the installer would refuse goes with everything in it: otherwise its files
    // are left out and the installer meets the empty folder, refuses it and installs nothing.
    FPreviousFolders = std::move(cab.FolderFilter);
    cab.FolderFilter = [previous = FPreviousFolders, kind](const std::string& source, const std::string& stored) {
      std::string refusal = FolderRefusal(stored, kind);
      if (refusal.empty() && previous) refusal = previous(source, stored);
      return refusal;
    };
  }
  ~TCompilationFilter() {
    FCab.NameFilter = std::move(FPrevious);
    FCab.FolderFilter = std::move(FPreviousFolders);
  }
  TCompilationFilter(const TCompilationFilter&) = delete;
  TCompilationFilter& operator=(const TCompilationFilter&) = delete;

 private:
  TZLBArchive& FCab;
  TNameFilter FPrevious;
  TFolderFilter FPreviousFolders;
};

// While a compilation runs, cab stores a path that holds the base marker "/./" under what follows
// its first marker ("<base>/./app/bin/x" as "app/bin/" and "x"): how SourcePathsFor has a folder
// stored under its own name.
class TMarkedFolders {
 public:
  explicit TMarkedFolders(TZLBArchive& cab) : FCab(cab), FPrevious(std::move(cab.StoredFolderRule)) {
    cab.StoredFolderRule = [](const std::string& source) { return StoredDirectory(source); };
  }
  ~TMarkedFolders() { FCab.StoredFolderRule = std::move(FPrevious); }
  TMarkedFolders(const TMarkedFolders&) = delete;
  TMarkedFolders& operator=(const TMarkedFolders&) = delete;

 private:
  TZLBArchive& FCab;
  TStoredFolderRule FPrevious;
};

// While a compilation runs, cab's messages and progress captions name each file plainly, as the
// user knows it: the paths that SourcePathsFor hands the component hold the marker "/./", the
// user's own paths are normalised and hold none. The unfinished installer of the run, which the
// user never made, is left out without a word.
class TPlainNames {
 public:
  // marked: whether the paths handed to cab carry the marker.
  TPlainNames(TZLBArchive& cab, bool marked)
      : FCab(cab), FMarked(marked), FErrorLogged(cab.OnErrorLogged), FProgress(cab.OnProgress),
        FJobProgress(cab.OnJobProgress) {
    if (FErrorLogged)
      cab.OnErrorLogged = [this](TZLBArchive& sender, const std::string& message) {
        if (!message.ends_with(std::string(": ") + SPartialLeftOut)) FErrorLogged(sender, Plain(message));
      };
    if (FProgress)
      cab.OnProgress = [this](TZLBArchive& sender, const std::string& message, int32_t percentage) {
        FProgress(sender, Plain(message), percentage);
      };
    if (FJobProgress)
      cab.OnJobProgress = [this](TZLBArchive& sender, const TJobProgress& progress) {
        TJobProgress plain = progress;
        plain.CurrentFile = Plain(progress.CurrentFile);
        FJobProgress(sender, plain);
      };
  }
  ~TPlainNames() {
    FCab.OnErrorLogged = std::move(FErrorLogged);
    FCab.OnProgress = std::move(FProgress);
    FCab.OnJobProgress = std::move(FJobProgress);
  }
  TPlainNames(const TPlainNames&) = delete;
  TPlainNames& operator=(const TPlainNames&) = delete;

  std::string Plain(std::string text) const {
    if (!FMarked) return text;
    const std::string marker = StoredNameMarker();
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
      text.erase(at + 1, 2);
    return text;
  }

 private:
  TZLBArchive& FCab;
  bool FMarked;
  TErrorLogEvent FErrorLogged;
  TProgressEvent FProgress;
  TJobProgressEvent FJobProgress;
};

// While a compilation runs, cab makes its work files in the compilation's private folder.
class TWorkFolder {
 public:
  TWorkFolder(TZLBArchive& cab, const std::string& folder) : FCab(cab), FPrevious(cab.WorkFolder()) {
    cab.SetWorkFolder(folder);
  }
  ~TWorkFolder() { FCab.SetWorkFolder(FPrevious); }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

 private:
  TZLBArchive& FCab;
  std::string FPrevious;
};

// While a compilation runs, cab leaves out the paths that the settings' patterns exclude.
class TExclusions {
 public:
  TExclusions(TZLBArchive& cab, const std::vector<std::string>& patterns)
      : FCab(cab), FPrevious(std::move(cab.ExcludePath)) {
    if (patterns.empty()) {
      cab.ExcludePath = FPrevious;
      return;
    }
    cab.ExcludePath = [patterns, previous = FPrevious](const std::string& stored, bool isFolder) {
      return IsExcluded(patterns, stored, isFolder) || (previous && previous(stored, isFolder));
    };
  }
  ~TExclusions() { FCab.ExcludePath = std::move(FPrevious); }
  TExclusions(const TExclusions&) = delete;
  TExclusions& operator=(const TExclusions&) = delete;

 private:
  TZLBArchive& FCab;
  TPathExclusion FPrevious;
};

// The list with the names of the settings' list file after it. Relative names in that file lead
// from namesFolder when one is given (the command line's current folder, where they are used as
// they are), else from the project's folder, as the project's own names do.
TStringList ListedFiles(const TStringList& files, const TBuildSettings& settings, const std::string& outputName,
                        const std::string& namesFolder) {
  if (settings.FilesFrom.empty()) return files;
  TStringList listed = files;
  const TStringList more = ReadFileList(settings.FilesFrom, settings.FilesFromNull);
  std::string base;
  if (namesFolder.empty()) {
    const std::string folder = ExtractFilePath(ProjectPathFor(outputName));
    base = IsAbsolutePath(folder) ? folder : ResolvedPathFrom(GetCurrentDirectory(), folder.empty() ? "." : folder);
  }
  for (const std::string& name : more) {
    if (base.empty() || IsAbsolutePath(name)) {
      listed.Add(name);
      continue;
    }
    // A name ending in "." stands for a folder's contents, and keeps its "." once resolved.
    const bool contents = name == "." || name.ends_with("/.");
    const std::string resolved = ResolvedPathFrom(base, name);
    listed.Add(contents ? IncludeTrailingPathDelimiter(resolved) + "." : resolved);
  }
  return listed;
}

void StopWhenCancelled(const TZLBArchive& cab) {
  if (cab.CancelRequested()) throw Exception(SCancelled, TErrorKind::Cancelled);
}

// The license text of the file at path, read whole now so the installer carries it.
std::string ReadLicense(const std::string& path) {
  try {
    TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
    const int64_t size = file.Size();
    if (size > MaxInstallerSettingsSize)
      throw Exception(FormatMessage(SLicenseUnreadable, path) + " (larger than " +
                          std::to_string(MaxInstallerSettingsSize / 1024) + " KiB)",
                      TErrorKind::Usage);
    std::string text(static_cast<size_t>(size), '\0');
    file.ReadBuffer(text.data(), size);
    return text;
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Usage) throw;
    throw Exception(FormatMessage(SLicenseUnreadable, path), PathExists(path) ? TErrorKind::Io : TErrorKind::Missing,
                    e.OsError());
  }
}

// The settings text for the archive's first entry, or nothing when the installer only unpacks. A
// Windows installer's identity gives its product name and whether it installs per machine.
std::string InstallerSettingsText(const TInstallerSettings& settings, const TInstallerIdentity* identity,
                                  const TCompileOptions& options) {
  if (settings.Empty() && !identity) return {};
  TInstallerInfo info;
  if (identity) {
    info.Product = identity->ProductName;
    info.PerMachine = identity->PerMachine;
  }
  info.Label = settings.Label;
  info.Run = settings.Run;
  info.Temp = settings.Temp;
  info.Target = settings.Target;
  if (!settings.LicenseFile.empty()) {
    info.License = ReadLicense(settings.LicenseFile);
    if (info.License.empty())
      throw Exception(FormatMessage(SLicenseUnreadable, settings.LicenseFile) + " (it is empty)", TErrorKind::Usage);
    // Installers show the license as UTF-8: one in another encoding is converted now.
    bool converted = false;
    info.License = LicenseAsUtf8(info.License, settings.LicenseFile, converted);
    if (converted && options.OnWarning)
      options.OnWarning("the license file " + settings.LicenseFile +
                        " is not UTF-8; it was read as Windows-1252 (Latin-1) text and converted to UTF-8");
  }
  return EncodeInstallerSettings(info);
}

// The secret key of settings.SignKey, decrypted, or none when the build is not signed.
std::optional<TSecretKey> SigningKey(const TBuildSettings& settings, const TCompileOptions& options) {
  if (!SignsInstaller(options)) return std::nullopt;
  const TSecretKeyFile keyFile = TSecretKeyFile::Read(settings.SignKey);
  std::string password;
  if (keyFile.Encrypted()) {
    if (!options.AskPassword) throw Exception(FormatMessage(SPasswordNeeded, settings.SignKey), TErrorKind::Usage);
    password = options.AskPassword(settings.SignKey);
  }
  // The password is wiped on every path, a wrong one's included.
  struct TWipe {
    std::string& Text;
    ~TWipe() { sodium_memzero(Text.data(), Text.size()); }
  } wipe{password};
  return keyFile.Decrypt(password);
}

// The largest installer stub read whole to rebuild its resources.
constexpr int64_t MaxWindowsStubSize = 64 << 20;

// The Windows stub at path with the publisher's identity in its resources. A stub that is no
// Windows program has no version information to name anyone: when the publisher set nothing
// (onlyDefaults), it is copied as it is, and this gives "".
std::string PublishedStub(const std::string& path, const TInstallerIdentity& identity, bool onlyDefaults) {
  TFileStream stub(path, TFileMode::OpenReadShareDenyWrite);
  const int64_t size = stub.Size();
  if (size > MaxWindowsStubSize)
    throw Exception("The installer stub " + path + " is larger than 64 MiB: it is no installer stub", TErrorKind::Usage);
  std::string bytes(static_cast<size_t>(size), '\0');
  stub.ReadBuffer(bytes.data(), size);
  if (onlyDefaults && !bytes.starts_with("MZ")) return {};
  return RebuildStubResources(bytes, identity, path);
}

// A build never writes over what it packs: the files listed (not those found in packed folders,
// where an older installer of the same name is only left out) are told apart from the output,
// its project file and its signature file by identity, so another spelling or a hard link of the
// same file counts too.
void RefuseOutputAmongSources(const TStringList& files, const std::string& outputName, const TCompileOptions& options) {
  std::vector<std::pair<std::string, TFileIdentity>> written;  // what it is to the output, and which file
  std::vector<std::pair<std::string, std::string>> names = {{"", outputName},
                                                            {" (its signature file)", MinisigPathFor(outputName)}};
  if (options.SaveProject) names.emplace_back(" (its project file)", ProjectPathFor(outputName));
  for (const auto& [role, name] : names) {
    TFileIdentity identity;
    if (!outputName.empty() && GetFileIdentity(name, identity)) written.emplace_back(role, identity);
  }
  if (written.empty()) return;
  for (const std::string& file : files) {
    TFileIdentity identity;
    if (file.empty() || DirectoryExists(file) || !GetFileIdentity(file, identity)) continue;
    for (const auto& [role, own] : written)
      if (identity == own)
        throw Exception(FormatMessage(FormatMessage(SOutputIsSource, outputName), file + role), TErrorKind::Usage);
  }
}

}  // namespace

TInstallerIdentity PublishedIdentity(const TBuildSettings& settings, const std::string& outputName) {
  const TPublisherSettings& publisher = settings.Publisher;
  TInstallerIdentity identity;
  if (!publisher.IconFile.empty()) identity.Icon = ReadIconFile(publisher.IconFile);
  identity.OriginalFilename = ExtractFileName(outputName);
  identity.InternalName = ChangeFileExt(identity.OriginalFilename, "");
  identity.ProductName = publisher.ProductName;
  if (identity.ProductName.empty()) identity.ProductName = settings.Installer.Label;
  if (identity.ProductName.empty()) identity.ProductName = identity.InternalName;
  identity.Version = ParseVersionNumber(publisher.ProductVersion.empty() ? "0.0.0.0" : publisher.ProductVersion);
  identity.Company = publisher.Company;
  identity.Description = publisher.Description.empty() ? identity.ProductName + " Setup" : publisher.Description;
  identity.Copyright = publisher.Copyright;
  identity.PerMachine = publisher.PerMachine;
  // Checked now, before anything is written.
  EncodeVersionInfo(identity);
  return identity;
}

std::string PublisherNotAppliedWarning(const TBuildSettings& settings) {
  const TPublisherSettings& publisher = settings.Publisher;
  if (settings.Stub == TStubKind::Windows || publisher.Empty()) return {};
  std::vector<std::string> given;
  if (!publisher.IconFile.empty()) given.push_back("icon");
  if (!publisher.ProductName.empty()) given.push_back("product name");
  if (!publisher.ProductVersion.empty()) given.push_back("product version");
  if (!publisher.Company.empty()) given.push_back("company");
  if (!publisher.Description.empty()) given.push_back("description");
  if (!publisher.Copyright.empty()) given.push_back("copyright");
  if (publisher.PerMachine) given.push_back("per-machine install");
  std::string list;
  for (size_t i = 0; i < given.size(); ++i)
    list += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") + given[i];
  return "the " + list + (given.size() == 1 ? " applies" : " apply") +
         " to Windows installers only; this Linux installer is built without " + (given.size() == 1 ? "it" : "them");
}

std::string MinisigPathFor(const std::string& outputName) { return outputName + ".minisig"; }

void CompileInstaller(TZLBArchive& cab, const TStringList& files, const std::string& outputName,
                      const TCompileOptions& options) {
  const TBuildSettings& settings = options.Settings;
  std::string stubPath = options.StubPath;
  if (stubPath.empty()) stubPath = DefaultStubPath(settings.Stub);
  if (SameExistingFile(outputName, stubPath))
    throw Exception(FormatMessage(SOutputIsStub, outputName), TErrorKind::Usage);
  // A stub that cannot be read fails the compilation before anything is built, and says so.
  try {
    TFileStream probe(stubPath, TFileMode::OpenReadShareDenyWrite);
  } catch (const Exception& e) {
    throw Exception(FormatMessage(SFOpenError, stubPath) + " (the installer stub)",
                    PathExists(stubPath) ? TErrorKind::Io : TErrorKind::Missing, e.OsError());
  }

  // The list, and the names of the list file when the settings name one (read at every build).
  const TStringList listed = ListedFiles(files, settings, outputName, options.NamesFolder);
  RefuseOutputAmongSources(listed, outputName, options);

  // Read before anything is written: a missing license fails the compilation at once, and so
  // does a signing key that cannot be read or a wrong password.
  std::optional<TInstallerIdentity> publisher;
  if (settings.Stub == TStubKind::Windows) publisher = PublishedIdentity(settings, outputName);
  const std::string settingsText = InstallerSettingsText(settings.Installer, publisher ? &*publisher : nullptr, options);
  const std::string publishedStub =
      publisher ? PublishedStub(stubPath, *publisher, settings.Publisher.Empty()) : std::string();
  const std::optional<TSecretKey> signingKey = SigningKey(settings, options);

  // The output's folder is tried before any file is compressed: a folder that cannot be written
  // fails the compilation at once. The installer is then written beside its final name, in that
  // folder as it was opened now, and renamed into place on the name itself when complete.
  if (outputName.empty()) throw Exception(FormatMessage(SFCreateError, outputName), TErrorKind::Io);
  TFileReplacement installer(outputName, TLinkAtName::Replace);
  if (IsItsOwnProject(outputName, ""))
    throw Exception(FormatMessage(SOutputIsProject, outputName), TErrorKind::Usage);

  // The temporary archive and the component's work file live beside the output, on its file
  // system: the work archive is renamed into place and copied behind the stub there, so a small
  // temporary folder (a tmpfs) never limits the size of an installer. The tick-count name is
  // predictable, so it lives in a new folder that only this user can enter, made exclusively in
  // the output's folder (which the output's replacement has vetted) and removed on every path.
  const std::string outputFolder = ExtractFilePath(outputName);
  TTempDirectoryGuard privateDir(CreatePrivateDirectory(outputFolder.empty() ? std::string(".") : outputFolder, ".mirvo-"));
  TWorkFolder workFolder(cab, privateDir.Path());
  const std::string archivePath =
      IncludeTrailingPathDelimiter(privateDir.Path()) + TickCountName(GetTickCount());

  std::vector<TFileIdentity> ownFiles;
  for (const std::string& own : {outputName, ProjectPathFor(outputName), MinisigPathFor(outputName)}) {
    TFileIdentity identity;
    if (GetFileIdentity(own, identity)) ownFiles.push_back(identity);
  }
  const TFileIdentity partialIdentity = installer.Identity();

  // The settings travel as the archive's first entry, written beside the temporary archive and
  // handed to the component first, under the base marker so that it is stored at the top level.
  TStringList sources;
  std::string settingsSource;
  if (!settingsText.empty()) {
    {
      TFileStream settingsFile(IncludeTrailingPathDelimiter(privateDir.Path()) + SettingsEntryName, TFileMode::CreateNew);
      settingsFile.WriteBuffer(settingsText.data(), static_cast<int64_t>(settingsText.size()));
      settingsFile.Close();
    }
    settingsSource = IncludeTrailingPathDelimiter(privateDir.Path()) + "." + PathSeparator() + SettingsEntryName;
    sources.Add(settingsSource);
  }
  sources.AddStrings(settings.SavePaths ? SourcePathsFor(listed) : listed);

  cab.SetCompressionLevel(settings.Level);
  cab.SetSavePaths(settings.SavePaths);
  cab.SetRecursePaths(settings.RecursePaths);
  // Every installer keeps the modes and times of its files; packed folders keep their folders
  // and links too. Listed files are read through their links, as they always were.
  cab.SetKeepTree(true);
  cab.SetStoreDigests(settings.StoreSha256);
  cab.SetFollowLinks(settings.FollowLinks || !settings.RecursePaths);
  cab.SetTimeLimit(SourceDateEpoch());
  cab.CreateArchive(archivePath);
  {
    TCompilationFilter filter(cab, std::move(ownFiles), partialIdentity, settingsSource,
                              StubKindOf(stubPath, settings.Stub));
    TPlainNames plainNames(cab, settings.SavePaths);
    TMarkedFolders markedFolders(cab);
    TExclusions exclusions(cab, settings.Exclude);
    try {
      cab.AddFiles(sources);
    } catch (const Exception& e) {
      throw Exception(plainNames.Plain(e.Message()), e.Kind(), e.OsError());  // a refusal names a file
    }
  }
  int installed = 0;
  for (int32_t i = 0; i < cab.EntryCount(); ++i) {
    const TArchiveEntry entry = cab.GetEntry(i);
    if (!IsMetadataEntry(entry)) ++installed;
  }
  cab.CloseArchive();
  StopWhenCancelled(cab);
  if (installed == 0 && !listed.Empty())
    throw Exception(FormatMessage(SNothingToInstall, outputName), TErrorKind::General);
  // What would fail only when the installer runs is said now, while it can still be mended.
  if (options.OnWarning && settings.Stub == TStubKind::Linux && !settings.Installer.Run.empty()) {
    TArchiveReader written;
    written.Open(archivePath);
    for (const std::string& warning : SetupScriptWarnings(settings.Installer.Run, written)) options.OnWarning(warning);
  }

  {
    TFileStream& output = installer.Stream();
    if (!publishedStub.empty()) {
      output.WriteBuffer(publishedStub.data(), static_cast<int64_t>(publishedStub.size()));
    } else {
      // Shared with other readers: parallel compilations from one stub must not refuse each
      // other; writers are still kept out while it is copied.
      TFileStream stub(stubPath, TFileMode::OpenReadShareDenyWrite);
      output.AppendFile(stub);
    }
    StopWhenCancelled(cab);
    {
      TFileStream archive(archivePath, TFileMode::OpenReadExclusive);
      output.AppendFile(archive);
    }
    if (!publishedStub.empty()) UpdatePeChecksum(output);
  }
  // The signature file is written beside the installer as the installer is, and put in place
  // right after it.
  std::optional<TFileReplacement> minisig;
  if (signingKey) {
    StopWhenCancelled(cab);
    const int64_t timestamp = SourceDateEpoch().value_or(static_cast<int64_t>(std::time(nullptr)));
    const TInstallerSignatures signatures =
        SignInstaller(installer.Stream(), *signingKey, ExtractFileName(outputName), timestamp);
    minisig.emplace(MinisigPathFor(outputName), TLinkAtName::Replace);
    minisig->Stream().WriteBuffer(signatures.Minisig.data(), static_cast<int64_t>(signatures.Minisig.size()));
  }
  // A stop asked for while the installer was assembled still leaves the older one in place.
  StopWhenCancelled(cab);
  // A program: 0755 less the umask, never the mode of a file that stood under the name before.
  installer.Commit(0755, false);
  if (minisig) minisig->Commit(0644, false);
  // An unsigned build leaves no signature beside the installer: one found there signed the
  // installer just replaced, and could only call the new one forged.
  const std::string staleSignature = MinisigPathFor(outputName);
  if (!signingKey && FileExists(staleSignature) && !IsSymbolicLink(staleSignature) && DeleteFile(staleSignature) &&
      options.OnSignatureRemoved)
    options.OnSignatureRemoved(staleSignature);

  if (!DeleteFile(archivePath) && options.OnDeleteFailed) options.OnDeleteFailed(SDeleteFailed);

  if (options.SaveProject) SaveProject(outputName, files, settings, options.NamesFolder);
}

}  // namespace mirvo
