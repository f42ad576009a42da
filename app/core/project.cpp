// Saving and loading the project file; see project.h.
#include "app/core/project.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "app/core/biginifile.h"
#include "platform/exception.h"
#include "platform/fileaccess.h"
#include "platform/files.h"
#include "platform/filestream.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

// True when a name ends in a "." component: a folder packed by its contents, without its own name.
bool NamesContents(const std::string& name) {
  return name == "." || name == "./" || name.ends_with("/.") || name.ends_with("/./");
}

constexpr const char* SetupSection = "Setup";
constexpr const char* OutputKey = "Output";
constexpr const char* FilesSection = "Files";
constexpr const char* SavePathsKey = "SavePaths";
constexpr const char* RecursePathsKey = "RecursePaths";
constexpr const char* FollowLinksKey = "FollowLinks";
constexpr const char* LevelKey = "CompressionLevel";
constexpr const char* StubKey = "Stub";
constexpr const char* LabelKey = "Label";
constexpr const char* RunKey = "Run";
constexpr const char* LicenseKey = "License";
constexpr const char* TempKey = "Temp";
constexpr const char* TargetKey = "Target";
constexpr const char* SignKeyKey = "SignKey";
// The choice of files: Exclude1=, Exclude2=, ... (one pattern each), FilesFrom=, FilesFromNull=1.
constexpr const char* ExcludeKey = "Exclude";
constexpr const char* FilesFromKey = "FilesFrom";
constexpr const char* FilesFromNullKey = "FilesFromNull";
constexpr const char* Sha256Key = "Sha256";

// The publisher's identity in a Windows installer.
constexpr const char* IconKey = "Icon";
constexpr const char* ProductNameKey = "ProductName";
constexpr const char* ProductVersionKey = "ProductVersion";
constexpr const char* CompanyKey = "Company";
constexpr const char* DescriptionKey = "Description";
constexpr const char* CopyrightKey = "Copyright";
constexpr const char* PerMachineKey = "PerMachine";

constexpr const char* LevelNames[] = {"none", "fastest", "default", "maximum"};

// A CR ends a line of the file, an LF ends one for every other reader of it, and Ctrl-Z ends the
// whole text: a name holding one of them would not read back as it was saved. A line longer than
// the layer holds would be cut, and the name would read back as another one.
void CheckStorable(const std::string& key, const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos)
    throw Exception("Cannot save the project: the name \"" + name + "\" holds a line break", TErrorKind::Usage);
  if (name.find('\x1a') != std::string::npos)
    throw Exception("Cannot save the project: the name \"" + name + "\" holds the end-of-text character (Ctrl-Z)",
                    TErrorKind::Usage);
  const std::size_t room = MaxIniLineLength - key.size() - 1;
  if (name.size() > room)
    throw Exception("Cannot save the project: the name \"" + name + "\" is " + std::to_string(name.size()) +
                        " characters long; its line " + key + "= holds at most " + std::to_string(room),
                    TErrorKind::Usage);
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string ResolvedPathFrom(const std::string& base, const std::string& name) {
  const char separator = PathSeparator();
  const std::string joined = IsAbsolutePath(name) ? name : IncludeTrailingPathDelimiter(base) + name;
  std::string resolved(1, separator);
  for (std::string::size_type at = 0; at <= joined.size();) {
    auto end = joined.find(separator, at);
    if (end == std::string::npos) end = joined.size();
    const std::string component = joined.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    if (component != "..") {
      resolved = IncludeTrailingPathDelimiter(resolved) + component;
      continue;
    }
    if (resolved.size() > 1) {
      const std::string followed = ResolveSymbolicLinks(resolved);
      if (!followed.empty()) resolved = followed;
    }
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(resolved));
    resolved = parent.empty() ? std::string(1, separator) : parent;
  }
  return resolved;
}

namespace {

// Where the names of a save are written from and to: the project's folder, and the folder that
// relative names given to the save are relative to (none: they are written as given).
class TNameWriter {
 public:
  TNameWriter(const std::string& projectPath, const std::string& namesFolder) : FNamesFolder(namesFolder) {
    std::string folder = ExtractFilePath(projectPath);
    if (folder.empty()) folder = ".";
    if (IsAbsolutePath(folder)) {
      FProjectFolder = ResolvedPathFrom(folder, ".");
    } else {
      std::string current = namesFolder;
      try {
        if (current.empty()) current = GetCurrentDirectory();
      } catch (const Exception&) {
        // Without a current folder, names are only compared as they are written.
      }
      if (!current.empty()) FProjectFolder = ResolvedPathFrom(current, folder);
    }
  }

  // The text to store for name, given the text the file holds now for the same key (if any).
  std::string Text(const std::string& name, const std::optional<std::string>& stored) const {
    if (name.empty()) return name;
    std::optional<std::string> absolute = Absolute(name);
    if (stored && *stored == name) return name;
    // A name the file already holds in another form that leads to the same place ("a//b", "./x",
    // a relative form) keeps that form: the user's own text is never rewritten needlessly.
    if (absolute && stored && !stored->empty() && (IsAbsolutePath(*stored) || !FProjectFolder.empty()) &&
        ResolvedPathFrom(FProjectFolder, *stored) == *absolute)
      return *stored;
    if (!FNamesFolder.empty() && !IsAbsolutePath(name) && absolute && !FProjectFolder.empty()) {
      // As the user wrote it when it leads to the same place from the project's folder.
      if (ResolvedPathFrom(FProjectFolder, name) == *absolute) return name;
      // A folder named by "." (its contents, packed without its own name) stays so: "myapp/.",
      // not "myapp", which would pack the folder under its name.
      std::string relative = RelativePathFrom(FProjectFolder, *absolute);
      if (NamesContents(name) && relative != ".") relative = IncludeTrailingPathDelimiter(relative) + ".";
      return relative;
    }
    return name;
  }

 private:
  std::optional<std::string> Absolute(const std::string& name) const {
    if (IsAbsolutePath(name)) return ResolvedPathFrom(std::string(), name);
    if (!FNamesFolder.empty()) return ResolvedPathFrom(FNamesFolder, name);
    return std::nullopt;
  }
  std::string FNamesFolder;
  std::string FProjectFolder;
};

// Writes key=value when value differs from the default, and removes the key otherwise.
void WriteSetting(TBigIniFile& ini, const char* key, const std::string& value, bool isDefault) {
  if (isDefault) ini.DeleteKey(SetupSection, key);
  else ini.WriteValue(SetupSection, key, value);
}

std::optional<std::string> StoredValue(const TBigIniFile& ini, const char* section, const std::string& key) {
  const std::string missing = std::string(1, '\0');
  std::string value = ini.ReadValue(section, key, missing);
  if (value == missing) return std::nullopt;
  return value;
}

std::string ProjectFolderOf(const std::string& path) {
  std::string folder = ExtractFilePath(path);
  if (IsAbsolutePath(folder)) return ResolvedPathFrom(folder, ".");
  return ResolvedPathFrom(GetCurrentDirectory(), folder.empty() ? "." : folder);
}

}  // namespace

std::size_t MaxEntryLength(int position) { return MaxIniLineLength - std::to_string(position).size() - 1; }

std::string ProjectPathFor(const std::string& outputName) { return ChangeFileExt(outputName, ProjectExtension); }

bool HasProjectExtension(const std::string& name) {
  const std::string extension = ProjectExtension;
  return name.size() >= extension.size() && SameTextAscii(name.substr(name.size() - extension.size()), extension);
}

namespace {

// The texts a save of these names writes, each checked to be storable on its line.
struct TProjectTexts {
  std::string Output;
  TStringList Entries;
  std::string License;
  std::string SignKey;
  std::string Icon;
  std::string FilesFrom;
};

// The publisher's texts: each is written when set and must fit its line. The icon's name is a
// file's and is written as the other names are (texts.Icon).
struct TPublisherKey {
  const char* Key;
  std::string TPublisherSettings::*Field;
};
constexpr TPublisherKey PublisherTexts[] = {{ProductNameKey, &TPublisherSettings::ProductName},
                                            {ProductVersionKey, &TPublisherSettings::ProductVersion},
                                            {CompanyKey, &TPublisherSettings::Company},
                                            {DescriptionKey, &TPublisherSettings::Description},
                                            {CopyrightKey, &TPublisherSettings::Copyright}};

void CheckPublisherStorable(const TPublisherSettings& publisher, const std::string& iconText) {
  CheckStorable(IconKey, iconText);
  for (const auto& text : PublisherTexts) CheckStorable(text.Key, publisher.*text.Field);
}

void WritePublisherKeys(TBigIniFile& ini, const TPublisherSettings& publisher, const std::string& iconText) {
  WriteSetting(ini, IconKey, iconText, iconText.empty());
  for (const auto& text : PublisherTexts) WriteSetting(ini, text.Key, publisher.*text.Field, (publisher.*text.Field).empty());
  WriteSetting(ini, PerMachineKey, "1", !publisher.PerMachine);
}

void ReadPublisherKeys(const TBigIniFile& ini, TPublisherSettings& publisher) {
  publisher.IconFile = ini.ReadValue(SetupSection, IconKey, std::string());
  for (const auto& text : PublisherTexts) publisher.*text.Field = ini.ReadValue(SetupSection, text.Key, std::string());
  publisher.PerMachine = ini.ReadNumber(SetupSection, PerMachineKey, 0) != 0;
}

TProjectTexts StorableTexts(const TBigIniFile& ini, const std::string& projectPath, const std::string& outputName,
                            const TStringList& files, const TBuildSettings& settings,
                            const std::string& namesFolder) {
  const TNameWriter writer(projectPath, namesFolder);
  TProjectTexts texts;
  texts.Output = writer.Text(outputName, StoredValue(ini, SetupSection, OutputKey));
  CheckStorable(OutputKey, texts.Output);
  for (int i = 0; i < files.Count(); ++i) {
    const std::string key = std::to_string(i + 1);
    texts.Entries.Add(writer.Text(files[i], StoredValue(ini, FilesSection, key)));
    CheckStorable(key, texts.Entries[i]);
  }
  const TInstallerSettings& installer = settings.Installer;
  texts.License = writer.Text(installer.LicenseFile, StoredValue(ini, SetupSection, LicenseKey));
  CheckStorable(LabelKey, installer.Label);
  CheckStorable(RunKey, installer.Run);
  CheckStorable(TargetKey, installer.Target);
  CheckStorable(LicenseKey, texts.License);
  texts.SignKey = writer.Text(settings.SignKey, StoredValue(ini, SetupSection, SignKeyKey));
  CheckStorable(SignKeyKey, texts.SignKey);
  texts.Icon = writer.Text(settings.Publisher.IconFile, StoredValue(ini, SetupSection, IconKey));
  CheckPublisherStorable(settings.Publisher, texts.Icon);
  texts.FilesFrom = writer.Text(settings.FilesFrom, StoredValue(ini, SetupSection, FilesFromKey));
  CheckStorable(FilesFromKey, texts.FilesFrom);
  for (size_t i = 0; i < settings.Exclude.size(); ++i)
    CheckStorable(ExcludeKey + std::to_string(i + 1), settings.Exclude[i]);
  return texts;
}

}  // namespace

void CheckProjectCanBeSaved(const std::string& outputName, const TStringList& files, const TBuildSettings& settings,
                            const std::string& namesFolder) {
  if (outputName.empty()) return;
  const std::string projectPath = ProjectPathFor(outputName);
  const TBigIniFile ini(projectPath);
  StorableTexts(ini, projectPath, outputName, files, settings, namesFolder);
}

void SaveProject(const std::string& outputName, const TStringList& files, const TBuildSettings& settings,
                 const std::string& namesFolder) {
  if (outputName.empty()) return;
  const std::string projectPath = ProjectPathFor(outputName);
  TBigIniFile ini(projectPath);
  const TProjectTexts texts = StorableTexts(ini, projectPath, outputName, files, settings, namesFolder);
  const TInstallerSettings& installer = settings.Installer;

  const TBuildSettings defaults;
  ini.WriteValue(SetupSection, OutputKey, texts.Output);
  WriteSetting(ini, SavePathsKey, "1", settings.SavePaths == defaults.SavePaths);
  WriteSetting(ini, RecursePathsKey, "1", settings.RecursePaths == defaults.RecursePaths);
  WriteSetting(ini, FollowLinksKey, "1", settings.FollowLinks == defaults.FollowLinks);
  WriteSetting(ini, LevelKey, LevelNames[settings.Level], settings.Level == defaults.Level);
  WriteSetting(ini, StubKey, "windows", settings.Stub == defaults.Stub);
  WriteSetting(ini, LabelKey, installer.Label, installer.Label.empty());
  WriteSetting(ini, RunKey, installer.Run, installer.Run.empty());
  WriteSetting(ini, LicenseKey, texts.License, texts.License.empty());
  WriteSetting(ini, TempKey, "1", !installer.Temp);
  WriteSetting(ini, TargetKey, installer.Target, installer.Target.empty());
  WriteSetting(ini, SignKeyKey, texts.SignKey, texts.SignKey.empty());
  WritePublisherKeys(ini, settings.Publisher, texts.Icon);
  // The choice of files, in a block of its own; Exclude keys past the patterns go.
  for (size_t i = 0;; ++i) {
    const std::string key = ExcludeKey + std::to_string(i + 1);
    if (i < settings.Exclude.size()) ini.WriteValue(SetupSection, key, settings.Exclude[i]);
    else if (StoredValue(ini, SetupSection, key)) ini.DeleteKey(SetupSection, key);
    else break;
  }
  WriteSetting(ini, FilesFromKey, texts.FilesFrom, texts.FilesFrom.empty());
  WriteSetting(ini, FilesFromNullKey, "1", !settings.FilesFromNull || texts.FilesFrom.empty());
  // Stored digests.
  WriteSetting(ini, Sha256Key, "1", settings.StoreSha256 == defaults.StoreSha256);
  ini.WriteNumberedList(FilesSection, texts.Entries);
  ini.UpdateFile();
}

TProject LoadProject(const std::string& path) {
  TBigIniFile ini(path);
  TProject project;
  project.Sections = ini.SectionExists(SetupSection) || ini.SectionExists(FilesSection);
  project.Output = ini.ReadValue(SetupSection, OutputKey, std::string());
  ini.ReadNumberedList(FilesSection, project.Files, std::string());

  auto unknown = [&path](const char* key, const std::string& value) {
    return Exception("The project " + path + " has a value this version does not know: " + key + "=" + value,
                     TErrorKind::Usage);
  };
  TBuildSettings& settings = project.Settings;
  settings.SavePaths = ini.ReadNumber(SetupSection, SavePathsKey, 0) != 0;
  settings.RecursePaths = ini.ReadNumber(SetupSection, RecursePathsKey, 0) != 0;
  settings.FollowLinks = ini.ReadNumber(SetupSection, FollowLinksKey, 0) != 0;
  if (auto level = StoredValue(ini, SetupSection, LevelKey)) {
    bool known = false;
    for (int i = 0; i < 4; ++i)
      if (SameTextAscii(*level, LevelNames[i])) {
        settings.Level = static_cast<TFileCompressionLevel>(i);
        known = true;
      }
    if (!known) throw unknown(LevelKey, *level);
  }
  if (auto stub = StoredValue(ini, SetupSection, StubKey)) {
    if (SameTextAscii(*stub, "windows")) settings.Stub = TStubKind::Windows;
    else if (SameTextAscii(*stub, "linux")) settings.Stub = TStubKind::Linux;
    else throw unknown(StubKey, *stub);
  }
  settings.Installer.Label = ini.ReadValue(SetupSection, LabelKey, std::string());
  settings.Installer.Run = ini.ReadValue(SetupSection, RunKey, std::string());
  settings.Installer.LicenseFile = ini.ReadValue(SetupSection, LicenseKey, std::string());
  settings.Installer.Temp = ini.ReadNumber(SetupSection, TempKey, 0) != 0;
  settings.Installer.Target = ini.ReadValue(SetupSection, TargetKey, std::string());
  settings.SignKey = ini.ReadValue(SetupSection, SignKeyKey, std::string());
  ReadPublisherKeys(ini, settings.Publisher);
  for (int i = 1;; ++i) {
    std::optional<std::string> pattern = StoredValue(ini, SetupSection, ExcludeKey + std::to_string(i));
    if (!pattern) break;
    if (!pattern->empty()) settings.Exclude.push_back(std::move(*pattern));
  }
  settings.FilesFrom = ini.ReadValue(SetupSection, FilesFromKey, std::string());
  settings.FilesFromNull = ini.ReadNumber(SetupSection, FilesFromNullKey, 0) != 0;
  // Stored digests.
  settings.StoreSha256 = ini.ReadNumber(SetupSection, Sha256Key, 0) != 0;
  return project;
}

std::string NoProjectReason(const std::string& path, const TProject& loaded) {
  if (loaded.Sections) return {};
  if (DirectoryExists(path)) return "it is a folder";
  if (!FileExists(path)) return {};
  if (HasUnixLineEnds(path)) return "its lines end in LF alone, and a project's lines end in CR LF";
  return "it holds neither a [Setup] nor a [Files] section";
}

bool HasUnixLineEnds(const std::string& path) {
  try {
    TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
    std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 64 * 1024)), '\0');
    text.resize(static_cast<size_t>(file.Read(text.data(), static_cast<int64_t>(text.size()))));
    return text.find('\n') != std::string::npos && text.find('\r') == std::string::npos;
  } catch (const Exception&) {
    return false;
  }
}

TProject LoadProjectForBuild(const std::string& path) {
  TProject project = LoadProject(path);
  const std::string folder = ProjectFolderOf(path);
  auto resolve = [&folder](std::string& name) {
    if (!name.empty()) name = ResolvedPathFrom(folder, name);
  };
  resolve(project.Output);
  for (int i = 0; i < project.Files.Count(); ++i) {
    // A folder named by "." stands for its contents, and keeps the "." once resolved.
    const bool contents = NamesContents(project.Files[i]);
    resolve(project.Files[i]);
    if (contents) project.Files[i] = IncludeTrailingPathDelimiter(project.Files[i]) + ".";
  }
  resolve(project.Settings.Installer.LicenseFile);
  resolve(project.Settings.SignKey);
  resolve(project.Settings.Publisher.IconFile);
  resolve(project.Settings.FilesFrom);
  return project;
}

}  // namespace mirvo
