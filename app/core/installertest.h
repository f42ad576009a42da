// TestInstaller: the test of a written installer, as its own --test and `mirvo verify` make it,
// for the window's "Test installer" and the command line: the archive is found and its CRC-32
// checked, the installer's settings and tree are read as the installer reads them, and every
// entry's content is checked (CRC-32, parts, SHA-256) with its name under the rules of the system
// its stub writes to (Windows' for a Windows installer). Nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/archivereader.h"

namespace mirvo {

struct TInstallerTestResult {
  int Files = 0;   // the user's files (settings, tree and later parts of a file are not counted)
  int Failed = 0;  // of those, the ones whose content or name failed
};

// Where the test stands: the user's file being read (1-based index of count), with its bytes.
using TInstallerTestProgress =
    std::function<void(int index, int count, const std::string& name, int64_t done, int64_t total)>;

// Tests the installer that reader has opened. onFailure gets the message of each damaged entry
// (a Corrupt failure: the test goes on with the next); every other failure throws (Cancelled
// after reader.Cancel(), a read error, settings or a tree the installer would refuse).
TInstallerTestResult TestInstaller(TArchiveReader& reader, const TInstallerTestProgress& progress,
                                   const std::function<void(const std::string& message)>& onFailure);

}  // namespace mirvo
