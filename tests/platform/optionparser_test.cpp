// The command-line conventions shared by mirvo and the installers: values attached or apart,
// bundled short flags, "--" ending the options, and a clear message for each kind of mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/optionparser.h"

namespace mirvo {
namespace {

// The rule table every case here parses against: letter, long name, and whether a value follows. A
// zero letter makes "stub" long-only, so "-s" is unknown. An empty name makes "x" short-only, and
// its option comes out keyed by the letter itself.
constexpr TOptionRule Rules[] = {{'o', "output", true}, {'r', "recurse", false}, {'q', "quiet", false},
                                 {0, "stub", true},     {'x', "", false}};

// Options rendered "key=value" (or "key" for a flag) in order, then "|" and the operands, then
// "|" and what followed "--" (when "--" was given).
std::string Render(const TParsedArguments& parsed) {
  // Options are joined with single spaces and none goes before the first. So no options at all
  // renders as " |", with the separator's own leading space; for example {"-o", "out"} renders
  // "output=out |".
  std::string text;
  for (const auto& option : parsed.Options) {
    if (!text.empty()) text += ' ';
    // An empty value prints as a bare key, so "--output=" and a flag both render as just the key.
    text += option.Key + (option.Value.empty() ? "" : "=" + option.Value);
  }
  text += " |";
  for (const auto& operand : parsed.Operands) text += ' ' + operand;
  // The second bar appears only when "--" was seen, so {"a", "--"} renders " | a |" while {"a"}
  // renders " | a".
  if (parsed.EndGiven) {
    text += " |";
    for (const auto& argument : parsed.AfterEnd) text += ' ' + argument;
  }
  return text;
}

// One row of the conventions table: label names the test instance and is what PrintTo shows;
// expected is compared with Render's output.
struct TParseCase {
  const char* label;
  std::vector<std::string> args;  // without the program's name
  const char* expected;
};

// gtest finds PrintTo for the parameter type by argument-dependent lookup, and printing just the
// label keeps failure messages readable instead of dumping the struct's bytes.
void PrintTo(const TParseCase& testCase, std::ostream* out) { *out << testCase.label; }

class OptionConventions : public ::testing::TestWithParam<TParseCase> {};

TEST_P(OptionConventions, ParseAsGetoptLongWould) {
  // ParseOptions takes the whole vector with a program name at index 0, and the start index 1
  // skips it.
  std::vector<std::string> args = {"prog"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(Render(ParseOptions(args, 1, Rules)), GetParam().expected);
}

// The last argument names each instance after its label, so labels must be unique and usable as
// gtest test names.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionConventions,
    ::testing::Values(
        TParseCase{"Nothing", {}, " |"},
        TParseCase{"ShortValueApart", {"-o", "out"}, "output=out |"},
        TParseCase{"ShortValueAttached", {"-oout"}, "output=out |"},
        TParseCase{"LongValueApart", {"--output", "out"}, "output=out |"},
        TParseCase{"LongValueWithEquals", {"--output=out"}, "output=out |"},
        TParseCase{"EqualsInsideTheValue", {"--output=a=b"}, "output=a=b |"},
        TParseCase{"EmptyValueWithEquals", {"--output="}, "output |"},
        TParseCase{"ValueStartingWithDash", {"-o", "-r"}, "output=-r |"},
        TParseCase{"LongOnlyOption", {"--stub=s.exe", "a"}, "stub=s.exe | a"},
        TParseCase{"ShortOnlyOptionKeyedByLetter", {"-x"}, "x |"},
        TParseCase{"BundledFlags", {"-rq"}, "recurse quiet |"},
        TParseCase{"BundleEndingInValueApart", {"-rqo", "out", "a"}, "recurse quiet output=out | a"},
        TParseCase{"BundleEndingInValueAttached", {"-rqoout"}, "recurse quiet output=out |"},
        TParseCase{"ValueLetterSwallowsTheRest", {"-orq"}, "output=rq |"},
        TParseCase{"OptionsAfterOperands", {"a", "-r", "b", "--quiet"}, "recurse quiet | a b"},
        TParseCase{"RepeatedOptionsKeptInOrder", {"-o", "1", "--output=2"}, "output=1 output=2 |"},
        TParseCase{"SingleDashIsAnOperand", {"-", "-r"}, "recurse | -"},
        TParseCase{"DoubleDashEndsOptions", {"-r", "--", "-q", "--output=x", "--"}, "recurse | | -q --output=x --"},
        TParseCase{"DoubleDashAtTheEnd", {"a", "--"}, " | a |"},
        TParseCase{"DoubleDashAsAValue", {"-o", "--", "a"}, "output=-- | a"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Here message is compared exactly with the thrown Exception's Message.
struct TErrorCase {
  const char* label;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const TErrorCase& testCase, std::ostream* out) { *out << testCase.label; }

class OptionMistakes : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(OptionMistakes, AreUsageErrorsNamingTheOption) {
  std::vector<std::string> args = {"prog"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  try {
    ParseOptions(args, 1, Rules);
    // Reaching FAIL means ParseOptions returned normally; an exception of any other type escapes
    // the catch and gtest reports it as an error.
    FAIL() << "accepted";
  } catch (const Exception& e) {
    // Kind is checked as well as the text, so each mistake must surface as a usage error rather
    // than another kind.
    EXPECT_EQ(e.Kind(), TErrorKind::Usage);
    EXPECT_EQ(e.Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionMistakes,
    ::testing::Values(TErrorCase{"UnknownLong", {"--bogus"}, "unknown option '--bogus'"},
                      TErrorCase{"UnknownLongWithValue", {"--bogus=1"}, "unknown option '--bogus'"},
                      TErrorCase{"PrefixIsNotTaken", {"--out", "x"}, "unknown option '--out'"},
                      TErrorCase{"ShortLetterOfLongOnly", {"-s"}, "unknown option '-s'"},
                      TErrorCase{"UnknownInsideBundle", {"-rzq"}, "unknown option '-z'"},
                      TErrorCase{"ShortMissingValue", {"a", "-o"}, "option '-o' needs a value"},
                      TErrorCase{"BundleMissingValue", {"-qo"}, "option '-o' needs a value"},
                      TErrorCase{"LongMissingValue", {"--output"}, "option '--output' needs a value"},
                      TErrorCase{"FlagGivenAValue", {"--quiet=1"}, "option '--quiet' takes no value"},
                      TErrorCase{"BareDoubleDashEquals", {"--=x"}, "unknown option '--'"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// An installer's options end at the first other argument: it and everything after it, options
// included, are handed on as typed.
TEST(OptionParser, FirstOperandEndsTheOptionsWhenAsked) {
  // With TOperands::EndOptions the first operand stops option parsing and goes into AfterEnd with
  // everything after it, so the operand list between the bars stays empty. A "--" before any
  // operand is consumed rather than passed on, and no operand at all means no second bar.
  struct TCase {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-r", "one", "two words", "-q", "--output=x", "--"}, "recurse | | one two words -q --output=x --"},
      {{"-o", "value", "a"}, "output=value | | a"},  // an option's value is no operand
      {{"-", "-r"}, " | | - -r"},
      {{"-r", "--", "a"}, "recurse | | a"},
      {{"-rq"}, "recurse quiet |"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Same rule table as the parameterised cases; only the fourth argument differs.
    EXPECT_EQ(Render(ParseOptions(args, 1, Rules, TOperands::EndOptions)), c.expected);
  }
}

// The parse starts where the caller says: mirvo reads its command first.
TEST(OptionParser, StartsAtTheGivenArgument) {
  // Index 0 here is a command word rather than a program name, and start 1 parses what follows it.
  std::vector<std::string> args = {"build", "-q", "a"};
  EXPECT_EQ(Render(ParseOptions(args, 1, Rules)), "quiet | a");
  // A start equal to the vector's size leaves nothing to parse: no options, no operands, no "--".
  EXPECT_EQ(Render(ParseOptions(args, 3, Rules)), " |");
}

}  // namespace
}  // namespace mirvo
