// The installer stub's command line: what to do, where, and the exit statuses it reports.
#pragma once

#include <string>
#include <vector>

namespace mirvo {

enum class TStubMode { Extract, List, Test, Info, Help, Version, Licenses };

struct TStubOptions {
  TStubMode Mode = TStubMode::Extract;
  std::string Target = ".";
  bool TargetGiven = false;                  // --target was given (else Target is ".")
  bool Overwrite = false;
  bool Quiet = false;
  bool NoExec = false;                       // --noexec: extract, but do not run the setup command
  bool Keep = false;                         // --keep: keep the temporary folder
  bool Accept = false;                       // --accept: the license is accepted without asking
  bool LongList = false;                     // --list given twice (--list -l), or --long
  bool Silent = false;                       // /S (Windows): no window, no question; the window's
                                             // destination unless one is given
  std::string VerifyKey;                     // --verify-key: the publisher's minisign public key
                                             // that the installer's signature must match
  std::vector<std::string> SetupArguments;   // from the first argument that is no option of ours, or
                                             // after "--": for the setup command
};

// Exit statuses; the worst outcome of a run wins.
inline constexpr int ExitSuccess = 0;     // every file extracted (or tested) and verified
inline constexpr int ExitNotWritten = 1;  // some files were kept (they existed) or could not be written
inline constexpr int ExitUsage = 2;       // bad command line
inline constexpr int ExitDamaged = 3;     // archive missing or damaged, or entries refused as unsafe

// Whether the installer takes the switches that deployment tools send to NSIS installers.
#ifdef _WIN32
inline constexpr bool TakesNsisSwitches = true;
#else
inline constexpr bool TakesNsisSwitches = false;
#endif

// Whether the installer can check its own signature: a Linux stub built with MIRVO_STUB_SIGNATURES
// (the default), not the Windows stub. Where it cannot, --verify-key is refused as unavailable.
#ifdef MIRVO_STUB_CHECKS_SIGNATURES
inline constexpr bool ChecksSignatures = true;
#else
inline constexpr bool ChecksSignatures = false;
#endif

// Parses the arguments, argv[0] included, with getopt_long's conventions (see
// platform/optionparser.h). Throws Exception (kind Usage) with a one-line message for a bad
// command line. With nsisSwitches, as NSIS installers read them and before the rest is parsed:
// an argument "/D=" ends the command line, and it and everything after it, joined by blanks,
// name the destination (as --target; NSIS wants it last and unquoted, so a path with blanks
// arrives in pieces); "/S" (in that case) anywhere before it and before "--" makes the run silent.
TStubOptions ParseStubOptions(const std::vector<std::string>& arguments, bool nsisSwitches = TakesNsisSwitches);

// The --help text.
std::string StubHelpText(const std::string& program);

}  // namespace mirvo
