// The project file: what an installer was compiled from (the output name, the file list and the
// settings that change the result), saved beside the output as INI text so the same installer
// can be rebuilt later. The window and the command line both save and load projects through
// these functions.
//
// Layout of a file this writes where none existed (every line ends in CR LF):
//   [Setup]
//   Output=<output name>
//   <the settings keys below that differ from the window's defaults>
//   <empty>
//   [Files]
//   Count=<n>
//   1=<first entry> ... n=<last entry>
//   <empty>
// Settings keys of [Setup], each written only when its setting differs from the window's default
// (and removed when it no longer does), so a project made the window's way keeps exactly the
// bytes above: SavePaths=1, RecursePaths=1, CompressionLevel=none|fastest|default, Stub=windows,
// Label=<text>, Run=<command>, License=<license file>, Temp=1, SignKey=<minisign secret key file>
// (its path only: a password is never stored); for a Windows installer's publisher Icon=<.ico file>,
// ProductName=, ProductVersion=, Company=, Description=, Copyright= (texts) and PerMachine=1; and,
// in a block of their own, the choice of files: Exclude1=<pattern>, Exclude2=..., FilesFrom=<list
// file>, FilesFromNull=1.
// Saving over an existing file changes only these keys; its other lines, unknown keys included,
// keep their places.
//
// Names in a project (Output, the entries, License, SignKey, Icon, FilesFrom) may be relative: they are relative to the
// project file's folder, so a project can be moved with its files and built from any folder.
#pragma once

#include <cstddef>
#include <string>

#include "app/core/buildsettings.h"
#include "platform/stringlist.h"

namespace mirvo {

inline constexpr const char* ProjectExtension = ".Mirvoproj";

struct TProject {
  std::string Output;
  TStringList Files;
  TBuildSettings Settings;
  // The file held a [Setup] or a [Files] section (LoadProject): it was a project, if an empty one.
  bool Sections = false;
};

// The longest name a project keeps as the entry at position of its list (1 is the top): a line
// holds MaxIniLineLength characters with its key and "=", so 253 for the first nine entries and
// one less for each further digit of the position. A longer name cannot be saved.
std::size_t MaxEntryLength(int position);

// The project file that belongs to an output: its extension replaced by ".Mirvoproj", or that
// appended when its file part has no ".".
std::string ProjectPathFor(const std::string& outputName);

// True when name ends in ".Mirvoproj", in any case.
bool HasProjectExtension(const std::string& name);

// Saves outputName, files and settings to ProjectPathFor(outputName). An empty outputName does
// nothing. Writes nothing when the contents would not change.
//
// Names are written as given, except: a name that the file already holds in a relative form that
// leads to the same place keeps that form; and when namesFolder is given (the command line's
// current folder), relative names are taken against it and written relative to the project's
// folder.
//
// Throws, writing nothing, when a name holds a line break or Ctrl-Z (they would break the file's
// lines) or would make its line longer than the 255 characters a line holds (it is never stored
// cut); "Cannot create file %s: <system text>" when the file may not be written, also when it is a
// symbolic link that another user planted in a shared folder. The old file then stays as it was.
void SaveProject(const std::string& outputName, const TStringList& files, const TBuildSettings& settings = {},
                 const std::string& namesFolder = {});

// Throws what SaveProject would throw for a name that cannot be stored, naming its line, and
// writes nothing: a caller checks this before it makes what the project describes, so that the
// two never disagree. Reads the project file when one exists (its stored forms count).
void CheckProjectCanBeSaved(const std::string& outputName, const TStringList& files,
                            const TBuildSettings& settings = {}, const std::string& namesFolder = {});

// Loads the project at path, its names as the file holds them. A path that names no file, or a
// directory, gives an empty project. Throws "Cannot open file %s: <system text>" when an existing
// file cannot be read, and names the key when a setting has a value this version does not know
// (a build from it would not give what its author made). The file is outside input: its entries
// are not checked to exist.
TProject LoadProject(const std::string& path);

// Why the file at path, read by LoadProject into loaded, holds no project, or "" when it does: "it
// is a folder"; a file with neither a [Setup] nor a [Files] section (random bytes, another kind of
// file, lines ended in LF alone) says which. A path that names nothing gives "": an empty project.
std::string NoProjectReason(const std::string& path, const TProject& loaded);

// True when the file at path ends its lines in LF alone (it holds an LF and no CR): a project's
// lines end at a CR, so such a file reads as one line that is no section, and gives an empty
// project. For the message that says why.
bool HasUnixLineEnds(const std::string& path);

// name made absolute against base (an absolute folder) as the system resolves it: repeated
// separators and "." go, and ".." leads to the parent of the folder that the part before it names
// once its links are followed, so "lnk/.." after a symbolic link is the parent of the link's
// target. Components before no ".." stay as written, links included. Where the part before a ".."
// names nothing on disk, the ".." takes the component before it away.
std::string ResolvedPathFrom(const std::string& base, const std::string& name);

// LoadProject with the relative names (Output, the entries, License, SignKey, Icon) made absolute against the
// project file's folder (ResolvedPathFrom): what the window and the command line build from. Empty
// names stay empty.
TProject LoadProjectForBuild(const std::string& path);

}  // namespace mirvo
