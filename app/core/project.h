// The project file: what an installer was compiled from (the output name and the file list),
// saved beside the output as INI text so the same installer can be rebuilt later. The window and
// the command line both save and load projects through these functions.
//
// Layout of a file this writes where none existed (every line ends in CR LF):
//   [Setup]
//   Output=<output name>
//   <empty>
//   [Files]
//   Count=<n>
//   1=<first entry> ... n=<last entry>
//   <empty>
// Saving over an existing file changes only these keys; its other lines keep their places.
#pragma once

#include <string>

#include "platform/stringlist.h"

namespace mirvo {

inline constexpr const char* ProjectExtension = ".Mirvoproj";

struct TProject {
  std::string Output;
  TStringList Files;
};

// The project file that belongs to an output: its extension replaced by ".Mirvoproj", or that
// appended when its file part has no ".".
std::string ProjectPathFor(const std::string& outputName);

// Saves outputName and files to ProjectPathFor(outputName). An empty outputName does nothing.
// A line longer than 255 characters is cut, so the output name keeps at most 248 characters and
// entry i at most 254 less the digits of i. Writes nothing when the contents would not change.
// Throws, writing nothing, when a name holds a line break or Ctrl-Z (they would break the
// file's lines), and "Cannot create file %s: <system text>" when the file may not be written; the
// old file then stays as it was.
void SaveProject(const std::string& outputName, const TStringList& files);

// Loads the project at path. A path that names no file, or a directory, gives an empty project.
// Throws "Cannot open file %s: <system text>" when an existing file cannot be read. The file is
// outside input: its entries are not checked to exist.
TProject LoadProject(const std::string& path);

}  // namespace mirvo
