// Running another program to its end and collecting what it printed: how the tests run the
// programs we ship (the installer stub, the command line) the way a user runs them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirvo {

struct TProcessResult {
  int ExitCode = -1;       // the program's exit status; 128 + signal number when a signal ended it
  std::string Output;      // everything written to standard output
  std::string Errors;      // everything written to standard error
};

// Runs program with arguments (argv[0] is program) in workingDirectory (empty: the current one),
// standard input from /dev/null, and waits for it. Output is collected through temporary files
// in the system temporary directory, removed afterwards. Throws Exception when the program
// cannot be started.
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory = {});

// Runs program as RunProcess does and, while it runs, asks ready about every millisecond; once
// ready returns true, sends the program signalNumber (SIGINT 2, SIGTERM 15, SIGHUP 1) and waits
// for its end. How tests interrupt a program in the middle of its work.
TProcessResult RunProcessAndSignal(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory, const std::function<bool()>& ready,
                                   int signalNumber);

}  // namespace mirvo
