// The installer stub's command line: what to do, where, and the exit statuses it reports.
#pragma once

#include <string>

namespace mirvo {

enum class TStubMode { Extract, List, Test, Help, Version };

struct TStubOptions {
  TStubMode Mode = TStubMode::Extract;
  std::string Target = ".";
  bool Overwrite = false;
  bool Quiet = false;
};

// Exit statuses; the worst outcome of a run wins.
inline constexpr int ExitSuccess = 0;     // every file extracted (or tested) and verified
inline constexpr int ExitNotWritten = 1;  // some files were kept (they existed) or could not be written
inline constexpr int ExitUsage = 2;       // bad command line
inline constexpr int ExitDamaged = 3;     // archive missing or damaged, or entries refused as unsafe

// Throws Exception (kind Usage) with a one-line message for a bad command line.
TStubOptions ParseStubOptions(int argc, const char* const* argv);

// The --help text.
std::string StubHelpText(const std::string& program);

}  // namespace mirvo
