// Running Windows programs under Wine in the Windows installer stub's tests: finding Wine, skipping
// a test (or, with MIRVO_REQUIRE_WINDOWS_STUB=1 as in CI, failing it) when a piece is missing, the
// environment of the Wine session, and starting a program with what it printed read back with LF
// line ends.
//
// One Wine session (one wineserver) serves all the tests of a prefix: for the console tests ctest
// starts it before the first and stops it after the last (the wine_session fixture, see
// tools/winesession.sh); the window's tests, bound to an X server of their own, start and stop
// theirs with StartWineSession() and StopWineSession(). So no test starts Wine while the server of
// an earlier one is ending. Wine finds its session through TMPDIR: every program runs with the
// TMPDIR the test program started with, not the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "testutil.h"

namespace mirvo::testing {

// The first file named name in a folder of PATH, or "" when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* variable = std::getenv("PATH");
  std::string list = variable ? variable : "/usr/bin:/bin";
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(':', start), list.size());
    std::string candidate = list.substr(start, end - start) + "/" + name;
    if (end > start && FileExists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

// A Linux path as Windows programs under Wine see it: the root is drive Z:.
inline std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// A path that a Windows program printed, as a Linux path: Z: is the root, C: the prefix's drive_c.
inline std::string LinuxPath(std::string path, const std::string& prefix) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.rfind("Z:", 0) == 0 || path.rfind("z:", 0) == 0) return path.substr(2);
  if (path.rfind("C:", 0) == 0 || path.rfind("c:", 0) == 0) return prefix + "/drive_c" + path.substr(2);
  return path;
}

// Windows programs end their lines with CR LF; the expectations are written with LF.
inline std::string Lines(std::string text) {
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Skips the running test for what is missing, or fails it when MIRVO_REQUIRE_WINDOWS_STUB=1.
// The caller returns when the test IsSkipped() or HasFatalFailure().
inline void SkipOrFail(const std::string& missing) {
  const char* required = std::getenv("MIRVO_REQUIRE_WINDOWS_STUB");
  if (required && std::string(required) == "1") FAIL() << missing;
  GTEST_SKIP() << missing;
}

// What running under Wine needs and is missing: the first of files (each with a hint on where it
// comes from) that does not exist, then Wine itself; "" when nothing is.
inline std::string WineMissing(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, hint] : files)
    if (!FileExists(path)) return "no " + path + " (" + hint + ")";
  return FindProgram("wine").empty() ? "no wine on PATH" : "";
}

// The environment of the Wine session: the prefix (a WINEPREFIX already set wins unless
// replacePrefix), no debug output, no Mono or Gecko prompts in a new prefix, and the UTF-8 locale
// in which Wine reads Linux arguments and file names.
inline void SetWineEnvironment(const std::string& prefix, bool replacePrefix) {
  setenv("WINEPREFIX", prefix.c_str(), replacePrefix ? 1 : 0);
  setenv("WINEDEBUG", "-all", 0);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
  setenv("LC_ALL", "C.UTF-8", 1);
}

// Ends the Wine session of the prefix in WINEPREFIX and every program in it, and waits for its end.
inline void StopWineSession() {
  const std::string server = FindProgram("wineserver");
  if (server.empty()) return;
  RunProcess(server, {"-k"});
  RunProcess(server, {"-w"});
}

// Starts a Wine session for the prefix in WINEPREFIX that lasts until StopWineSession(): whatever
// session still runs is ended, one wineserver is started that stays when its last program ends
// (see tools/winesession.sh for why), and the prefix is made or brought up to date.
inline void StartWineSession() {
  StopWineSession();
  // The server of a new prefix needs its folder.
  if (const char* prefix = std::getenv("WINEPREFIX")) CreateDirectory(prefix);
  RunProcess(FindProgram("wineserver"), {"-p"});
  RunProcess(FindProgram("wineboot"), {"-i"});
}

// Whether a console run of the stub ended the way Wine now and then ends a program it starts:
// status 1 and nothing at all on either output. Seen here about once in a thousand starts of an
// installer that runs a setup command, with two to six programs starting at once in one session
// (and once in a CI run, of an installer without a command). Whether Wine ends the installer or
// its command (whose status the installer passes on) is not known. The stub's own status 1
// always comes with a line naming the file it could not write, and its window (which ends with
// 1, silently, when cancelled) is not run through RunWine. Such a run is made once more.
inline bool WineFailedToStart(const TProcessResult& result) {
  return result.ExitCode == 1 && result.Output.empty() && result.Errors.empty();
}

// The arguments that make wine run program (a Linux path) with arguments.
inline std::vector<std::string> WineArguments(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {WindowsPath(program)};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

// A test that runs Windows programs under Wine, in a fresh temporary folder of its own.
class WineTest : public TempDirTest {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    FWineTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    TempDirTest::SetUp();
    Wine = FindProgram("wine");
  }

  // The set-up of a test of the Windows stub as a console program: skipped (or failed) without
  // the stub or Wine; the session's environment for prefix; no display, so that an installer
  // started without options is the console program, not its window (windialog_test.cpp drives
  // that); and Work, an empty folder to run in.
  void SetUpConsole(const std::string& stub, const std::string& prefix) {
    std::string missing = WineMissing({{stub, "windows-stub preset"}});
    if (!missing.empty()) return SkipOrFail(missing);
    SetWineEnvironment(prefix, false);
    unsetenv("DISPLAY");
    Work = Path("run");
    ASSERT_TRUE(CreateDirectory(Work));
  }

  // Sets TMPDIR to what the test program started with, for Wine; TempDirTest::TearDown restores it.
  void UseWineTmp() const {
    if (FWineTmp) setenv("TMPDIR", FWineTmp->c_str(), 1);
    else unsetenv("TMPDIR");
  }

  // Runs program (a Linux path) with arguments under Wine in folder, with input on its standard
  // input; what it printed comes back with LF line ends. Not for several threads at once: it sets
  // TMPDIR for the run and back to the test's own afterwards.
  TProcessResult RunWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& input = {}) {
    std::string runner = Wine;
    std::vector<std::string> line = WineArguments(program, arguments);
    if (!input.empty()) {
      // The shell feeds the input; exec leaves Wine as the process that is waited for.
      line.insert(line.begin(), {"-c", "printf '%s' \"$MIRVO_INPUT\" | exec \"$0\" \"$@\"", Wine});
      runner = "/bin/sh";
    }
    struct TRunEnvironment {
      const WineTest& Test;
      TRunEnvironment(const WineTest& test, const std::string& input) : Test(test) {
        Test.UseWineTmp();
        if (!input.empty()) setenv("MIRVO_INPUT", input.c_str(), 1);
      }
      ~TRunEnvironment() {
        setenv("TMPDIR", Test.Tmp.c_str(), 1);
        unsetenv("MIRVO_INPUT");
      }
    } environment(*this, input);
    TProcessResult result = RunProcess(runner, line, folder);
    if (WineFailedToStart(result)) {
      std::cerr << "note: Wine ended " << program << " with status 1 before it printed anything; running it again\n";
      result = RunProcess(runner, line, folder);
    }
    result.Output = Lines(result.Output);
    result.Errors = Lines(result.Errors);
    return result;
  }

  std::string Wine;  // the wine program, "" when there is none
  std::string Work;  // the folder the programs run in

 private:
  std::optional<std::string> FWineTmp;  // TMPDIR as the test program found it
};

}  // namespace mirvo::testing
