// The publisher's identity in a Windows installer: the resource section of the Windows stub is
// read, given the publisher's icon, version information and manifest, written anew and put back
// as the image's last section, so that Explorer, SmartScreen, Task Manager and UAC name the
// publisher, never this tool. Pure code written from the PE/COFF format: a stub's bytes in, an
// installer's front part out, no Windows tool needed.
//
// What changes in the image: the resource section's contents and sizes, SizeOfImage,
// SizeOfInitializedData, the resource data directory and the checksum. Everything else keeps its
// bytes, also what follows the last section (the stub's trailer). Resources that the identity does
// not replace (the dialogs, and the stub's icon when no icon is given) are kept as they were. The
// same stub and identity always give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/iconfile.h"
#include "platform/stream.h"

namespace mirvo {

// A version of one to four numbers, each 0 to 65535; the missing ones are 0.
struct TVersionNumber {
  std::array<uint16_t, 4> Parts{};
  std::string Text;  // as given ("1.2"), or the four numbers for the default
};

// Reads "1", "1.2", "1.2.3" or "1.2.3.4". Throws Exception (kind Usage) naming the text otherwise.
TVersionNumber ParseVersionNumber(const std::string& text);

// What one installer says of itself. The texts are UTF-8; each is written to the version
// information as it stands.
struct TInstallerIdentity {
  TIconFile Icon;               // no image: the stub's own icon stays
  std::string ProductName;
  TVersionNumber Version;       // FileVersion and ProductVersion, fixed part and strings
  std::string Company;          // CompanyName; empty: left out
  std::string Description;      // FileDescription
  std::string Copyright;        // LegalCopyright; empty: left out
  std::string OriginalFilename; // the installer's file name
  std::string InternalName;     // that name without its extension
  bool PerMachine = false;      // the manifest asks for administrator rights
};

// The stub's bytes with its resources rebuilt for identity. stubName names the stub in messages.
// Throws Exception (kind Usage) when a text is not UTF-8 or holds a NUL, and when the stub is no
// image this can rebuild, saying why: not a PE image, its resource section missing or not the last,
// signed with Authenticode already, or without a manifest to adjust.
std::string RebuildStubResources(std::string_view stub, const TInstallerIdentity& identity, const std::string& stubName);

// The manifest for identity made from the stub's: the execution level requireAdministrator for a
// per-machine installer, asInvoker otherwise; the description and the assembly's name and version
// the publisher's. Everything else (common controls, DPI and long-path awareness) stays. Throws
// Exception (kind Usage) when the manifest has no requestedExecutionLevel or description.
std::string PublishedManifest(const std::string& stubManifest, const TInstallerIdentity& identity);

// The VS_VERSIONINFO resource for identity (US English, Unicode).
std::string EncodeVersionInfo(const TInstallerIdentity& identity);

// The image checksum of a PE file as Windows computes it (16-bit sums with carries folded, the
// checksum field itself taken as zero, plus the file's length) over the whole of file, and the
// file offset of that field. Throws Exception (kind Usage) when the file is not a PE image.
uint32_t PeChecksum(TStream& file, int64_t& checksumOffset);

// Writes PeChecksum into the file's header.
void UpdatePeChecksum(TStream& file);

// UTF-8 text as UTF-16LE code units; throws Exception (kind Usage) naming what when it is not UTF-8.
std::u16string Utf16FromUtf8(std::string_view text, const std::string& what);

}  // namespace mirvo
