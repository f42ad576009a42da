// getopt_long-style parsing; see optionparser.h.
#include "platform/optionparser.h"

#include "platform/exception.h"

namespace mirvo {

namespace {

// Every parse error is thrown with kind Usage.
[[noreturn]] void Usage(const std::string& message) { throw Exception(message, TErrorKind::Usage); }

// The long name wins, so for the rule {'o', "output"} both -o and --output give the key "output".
std::string KeyOf(const TOptionRule& rule) {
  return rule.Long.empty() ? std::string(1, rule.Short) : std::string(rule.Long);
}

// Only an exact match counts: "--out" does not find "output". Rules without a long name are
// skipped, so "--=x" is reported as unknown.
const TOptionRule* FindLong(std::span<const TOptionRule> rules, std::string_view name) {
  for (const auto& rule : rules)
    if (!rule.Long.empty() && rule.Long == name) return &rule;
  return nullptr;
}

const TOptionRule* FindShort(std::span<const TOptionRule> rules, char letter) {
  for (const auto& rule : rules)
    if (rule.Short != 0 && rule.Short == letter) return &rule;
  return nullptr;
}

}  // namespace

TParsedArguments ParseOptions(const std::vector<std::string>& args, size_t first, std::span<const TOptionRule> rules,
                              TOperands operands) {
  TParsedArguments parsed;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (parsed.EndGiven) {
      parsed.AfterEnd.push_back(arg);
    } else if (arg == "--") {
      parsed.EndGiven = true;
    } else if (arg.size() < 2 || arg[0] != '-') {
      if (operands == TOperands::EndOptions) {
        parsed.EndGiven = true;
        parsed.AfterEnd.push_back(arg);
      } else {
        parsed.Operands.push_back(arg);
      }
    } else if (arg[1] == '-') {
      // --name or --name=value
      const size_t equals = arg.find('=');
      // name keeps its dashes for messages; the lookup below strips them off.
      const std::string name = arg.substr(0, equals);
      const TOptionRule* rule = FindLong(rules, std::string_view(name).substr(2));
      if (rule == nullptr) Usage("unknown option '" + name + "'");
      TParsedOption option{KeyOf(*rule), name, {}};
      if (equals != std::string::npos) {
        if (!rule->TakesValue) Usage("option '" + name + "' takes no value");
        option.Value = arg.substr(equals + 1);
      } else if (rule->TakesValue) {
        // The next argument becomes the value even when it starts with "-".
        if (i + 1 >= args.size()) Usage("option '" + name + "' needs a value");
        option.Value = args[++i];
      }
      parsed.Options.push_back(std::move(option));
    } else {
      // -abc: flags bundled; the first letter that takes a value takes the rest of the argument,
      // or the next argument when nothing follows it.
      for (size_t at = 1; at < arg.size(); ++at) {
        const std::string name = std::string("-") + arg[at];
        const TOptionRule* rule = FindShort(rules, arg[at]);
        if (rule == nullptr) Usage("unknown option '" + name + "'");
        TParsedOption option{KeyOf(*rule), name, {}};
        // For "-rqoout", r and q are stored as flags, then o takes "out" and the loop stops. For
        // "-rqo" followed by "out", o takes the next argument instead.
        if (rule->TakesValue) {
          if (at + 1 < arg.size()) {
            option.Value = arg.substr(at + 1);
          } else {
            if (i + 1 >= args.size()) Usage("option '" + name + "' needs a value");
            option.Value = args[++i];
          }
          parsed.Options.push_back(std::move(option));
          break;
        }
        parsed.Options.push_back(std::move(option));
      }
    }
  }
  return parsed;
}

}  // namespace mirvo
