// The installer settings entry: what an installer does besides unpacking (its label, the setup
// command, the license to accept, temporary mode), carried inside the archive as one ordinary
// entry, so the archive stays a plain archive that any reader opens, verifies and extracts.
//
// The entry is the archive's FIRST record, stored under the reserved name ".mirvo-installer.ini"
// with an empty FilePath, compressed or raw like any other body. Its content is INI text with LF
// line ends, at most MaxInstallerSettingsSize bytes:
//
//   [Installer]
//   Label=<text>
//   Run=<command>
//   Temp=1
//   Target=<folder the installer extracts into by default: relative to where it is started, or absolute>
//   License=<text with "\\" for a backslash, "\n" for LF, "\r" for CR, "\t" for a tab>
//   Product=<the product's name, which a Windows installer's default folder is named after>
//   PerMachine=1
//
// An absent key is unset. The decoder is strict because the text comes from outside: anything it
// cannot read unambiguously (no [Installer] section first, a line without "=", a key given twice,
// a Temp or PerMachine other than 0 or 1, an unknown escape, a NUL or CR byte, too much text) makes the archive
// damaged. Keys it does not know, and sections after [Installer], are ignored, so later versions
// can add settings that older installers pass over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/format.h"

namespace mirvo {

class TArchiveReader;

struct TInstallerInfo {
  std::string Label;    // a short title, one line
  std::string Run;      // the setup command, one line, run by the system's shell
  std::string License;  // the license text itself (any bytes but NUL)
  bool Temp = false;    // extract into a private temporary folder, removed afterwards
  std::string Target;   // the default target chosen at build time; empty: the current folder
  std::string Product{};  // the product's name, one line; empty: none given
  bool PerMachine = false;  // a Windows installer for every user of the machine (administrators)
  bool operator==(const TInstallerInfo&) const = default;
  bool Empty() const {
    return Label.empty() && Run.empty() && License.empty() && !Temp && Target.empty() && Product.empty() && !PerMachine;
  }
};

// The reserved stored name of the settings entry.
inline constexpr const char* SettingsEntryName = ".mirvo-installer.ini";
// The largest settings text readers accept and the builder writes.
inline constexpr int64_t MaxInstallerSettingsSize = 1 << 20;

// True when an entry has the reserved name at the top level: FileName equal to SettingsEntryName
// without regard to ASCII case, FilePath empty.
bool IsSettingsEntry(const TArchiveEntry& entry);

// True when a file stored under filePath and fileName would land at the top level of an
// extraction under a reserved name, the settings', the tree's (treeinfo.h) or the signature's:
// FilePath holding nothing but separators, "." components and a drive. The builder refuses such a user file, which
// readers would otherwise take for the archive's own or silently leave out.
bool IsReservedStoredName(const std::string& filePath, const std::string& fileName);

// The settings text for info. Throws Exception (kind Usage) when Label, Run, Target or Product holds a line
// break or a NUL byte, when Target is given with Temp, or the License a NUL byte, or the text would exceed MaxInstallerSettingsSize.
std::string EncodeInstallerSettings(const TInstallerInfo& info);

// Reads settings text. Throws Exception (kind Corrupt) naming source and the line at fault when the
// text is malformed (see above).
TInstallerInfo DecodeInstallerSettings(const std::string& text, const std::string& source = SettingsEntryName);

// The settings of the archive open in reader: none when its first record is not the settings
// entry. Throws Exception (kind Corrupt) when the entry is too large, its body does not check out
// or its text is malformed, and when a record other than the first has the reserved name.
std::optional<TInstallerInfo> ReadInstallerSettings(TArchiveReader& reader);

}  // namespace mirvo
