// The installer stub's command line: what to do, where, and the exit statuses it reports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirvo {

enum class TStubMode { Extract, List, Test, Info, Help, Version };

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
  std::string ProposedTarget;                // Windows: the folder the window proposes (set after
                                             // parsing, from the installer's settings)
  std::string LogFile;                       // /LOG=FILE (Windows): one line per event in FILE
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
// command line.
//
// Without nsisSwitches (Linux), as makeself's installers read them: the first argument that is no
// option of ours begins the setup command's arguments.
//
// With nsisSwitches (Windows), as NSIS and Inno Setup installers read them, and before the rest is
// parsed: "/S" (that case only) makes the run silent; "/?", "/h" and "/help" (any case) ask for the
// help; "/LOG=FILE" names a log; any other argument that begins with "/" is refused, and so is a
// bare word before "--" (the setup command's arguments go after it), so that nothing typed by
// mistake starts an installation. "/D=" ends the command line and names the destination (as
// --target): NSIS wants it last and unquoted, so a path with blanks arrives in pieces, and the
// pieces are taken from commandLine (the line as typed, which keeps double blanks; when empty,
// they are joined by one blank). A switch or option after "/D=" is refused.
TStubOptions ParseStubOptions(const std::vector<std::string>& arguments, bool nsisSwitches = TakesNsisSwitches,
                              const std::string& commandLine = {});

// Where argument index (0 is the program) begins in a Windows command line, split as the C
// runtime splits it (blanks outside quotes; 2n backslashes before a quote leave it a quote);
// npos when there are fewer arguments.
size_t CommandLineArgumentOffset(const std::string& commandLine, size_t index);

// The --help text.
std::string StubHelpText(const std::string& program);

}  // namespace mirvo
