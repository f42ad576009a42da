// The command line of `mirvo`: commands, options and the exit statuses it reports.
#pragma once

#include <string>
#include <vector>

#include "app/core/buildsettings.h"
#include "archive/format.h"

namespace mirvo {

enum class TCommand { Build, List, Verify, Extract, Keygen, Help, Version };

struct TCommandLine {
  TCommand Command = TCommand::Help;
  std::string Output;                 // build -o
  std::vector<std::string> Inputs;    // build: files/folders or one project; others: the archive
                                      // (arguments after "--" are inputs too, whatever they look like)
  TFileCompressionLevel Level = fcMaximum;
  bool LevelGiven = false;            // -l was given (with a project it overrides the project's)
  bool Recurse = false;               // expand folders, storing paths
  bool Follow = false;                // -L: store what symbolic links point to
  bool LongList = false;              // list -l: modes, times and link targets
  bool Sha256List = false;            // list --sha256: sha256sum's lines for the files
  std::string StubPath;               // empty: stub.exe beside the program
  bool WindowsStub = false;           // --windows: stub-win64.exe beside the program
  bool SaveProject = true;
  bool KeepGoing = false;
  bool Quiet = false;
  TInstallerSettings Installer;       // build --label, --run, --license, --temp, --target
  TPublisherSettings Publisher;       // build --icon, --product-name, --product-version, --company,
                                      // --description, --copyright, --per-machine
  std::string Target = ".";           // extract -C
  bool Overwrite = false;
  std::string SignKey;                // build --sign: the minisign secret key
  bool NoSign = false;                // build --no-sign: unsigned, whatever key the project names
  std::string PasswordFile;           // build, keygen --password-file: the password's first line
  bool NoPassword = false;            // keygen --no-password: the secret key unencrypted
  std::string VerifyKey;              // verify --key: the public key the signature must match
  std::string PublicKeyFile = "mirvo.pub";  // keygen -p
  std::string SecretKeyFile = "mirvo.key";  // keygen -s
  bool Force = false;                 // keygen --force: replace existing key files
};

// Exit statuses; the worst outcome of a run wins.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFilesLeftOut = 1;  // build: files skipped; extract: files kept or not written
inline constexpr int ExitUsage = 2;         // bad command line
inline constexpr int ExitDamaged = 3;       // an archive that fails its checks, or unsafe entries
inline constexpr int ExitFailed = 4;        // the operation failed: a file could not be read or written

// Throws Exception (kind Usage) with a one-line message for a bad command line.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

// Names of the compression levels as the command line spells them.
TFileCompressionLevel ParseLevel(const std::string& name);

}  // namespace mirvo
