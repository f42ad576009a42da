// Saving and loading the project file; see project.h.
#include "app/core/project.h"

#include "app/core/biginifile.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace mirvo {

namespace {

constexpr const char* SetupSection = "Setup";
constexpr const char* OutputKey = "Output";
constexpr const char* FilesSection = "Files";

// A CR ends a line of the file, an LF ends one for every other reader of it, and Ctrl-Z ends the
// whole text: a name holding one of them would not read back as it was saved.
void CheckStorable(const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos)
    throw Exception("Cannot save the project: the name \"" + name + "\" holds a line break", TErrorKind::Usage);
  if (name.find('\x1a') != std::string::npos)
    throw Exception("Cannot save the project: the name \"" + name + "\" holds the end-of-text character (Ctrl-Z)",
                    TErrorKind::Usage);
}

}  // namespace

std::string ProjectPathFor(const std::string& outputName) { return ChangeFileExt(outputName, ProjectExtension); }

void SaveProject(const std::string& outputName, const TStringList& files) {
  if (outputName.empty()) return;
  CheckStorable(outputName);
  for (const auto& entry : files) CheckStorable(entry);

  TBigIniFile ini(ProjectPathFor(outputName));
  ini.WriteValue(SetupSection, OutputKey, outputName);
  ini.WriteNumberedList(FilesSection, files);
  ini.UpdateFile();
}

TProject LoadProject(const std::string& path) {
  TBigIniFile ini(path);
  TProject project;
  project.Output = ini.ReadValue(SetupSection, OutputKey, std::string());
  ini.ReadNumberedList(FilesSection, project.Files, std::string());
  return project;
}

}  // namespace mirvo
