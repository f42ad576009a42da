// Asking for a password on the terminal, as passwd and ssh do: on the controlling terminal
// (/dev/tty) whatever standard input and output are, with the typed characters not echoed. The
// terminal's settings are restored on every path, a signal's or an exception's included once the
// prompt is over.
#pragma once

#include <string>

namespace mirvo {

// Shows prompt on the controlling terminal and reads one line there with echo off; the line break
// that ends it is not part of the result. Throws Exception (kind Usage) when the process has no
// controlling terminal ("no terminal to ask the password on"), kind Io when it cannot be read.
std::string ReadPasswordFromTerminal(const std::string& prompt);

// The first line of the file at path (a CR before its line break taken away), as a password for
// scripts. Throws Exception naming the file when it cannot be read ("Cannot open file %s").
std::string ReadPasswordFile(const std::string& path);

}  // namespace mirvo
