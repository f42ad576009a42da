// The one command-line parser of `mirvo` and the installers, following getopt_long's conventions
// without depending on a C library's getopt (the Windows installer is cross-built, and the
// parser must behave the same there):
//   -o VALUE, -oVALUE, --output VALUE, --output=VALUE   an option with a value;
//   -rq                                                 short flags bundled, the last may take a
//                                                       value ("-rqo out" and "-rqoout");
//   --                                                  ends the options: what follows is kept as
//                                                       typed, even when it starts with "-";
//   -                                                   an ordinary argument (standard input).
// Options and other arguments may come in any order, unless the caller asks that the first other
// argument end the options (TOperands::EndOptions, as an installer hands the rest of its command
// line to its setup command). Long names must be written in full: a
// prefix is not taken for the option, so adding an option never changes what a script meant.
// A value is taken as it stands, even when it starts with "-" ("-o -x" names the file "-x").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

// One option a program accepts: a short letter, a long name, or both.
struct TOptionRule {
  char Short = 0;         // 'o' for -o; 0 when the option has no short form
  std::string_view Long;  // "output" for --output; empty when it has no long form
  bool TakesValue = false;
};

struct TParsedOption {
  std::string Key;    // the option's long name, or its letter when it has none
  std::string Name;   // as written, for messages: "-o" or "--output"
  std::string Value;  // empty for a flag
};

struct TParsedArguments {
  std::vector<TParsedOption> Options;    // in the order given
  std::vector<std::string> Operands;     // the other arguments before "--", in order
  std::vector<std::string> AfterEnd;     // every argument after "--", as typed
  bool EndGiven = false;                 // "--" was there (AfterEnd may still be empty)
};

// Where the options may stand.
enum class TOperands {
  Anywhere,    // options and other arguments mixed, in any order
  EndOptions   // the first other argument ends the options, as "--" does: it and all that follow
               // go to AfterEnd as typed (EndGiven is set)
};

// Parses args[first..]. Throws Exception (kind Usage) with a one-line message for an unknown
// option, a missing value, or a value given to a flag ("--quiet=1"). The arguments are user
// input: messages quote them as given and nothing else is assumed about them.
TParsedArguments ParseOptions(const std::vector<std::string>& args, size_t first, std::span<const TOptionRule> rules,
                              TOperands operands = TOperands::Anywhere);

}  // namespace mirvo
