// getopt_long-style parsing; see optionparser.h.
#include "platform/optionparser.h"

#include "platform/exception.h"

namespace mirvo {

namespace {

[[noreturn]] void Usage(const std::string& message) { throw Exception(message, TErrorKind::Usage); }

std::string KeyOf(const TOptionSpec& spec) {
  return spec.Long.empty() ? std::string(1, spec.Short) : std::string(spec.Long);
}

const TOptionSpec* FindLong(std::span<const TOptionSpec> specs, std::string_view name) {
  for (const auto& spec : specs)
    if (!spec.Long.empty() && spec.Long == name) return &spec;
  return nullptr;
}

const TOptionSpec* FindShort(std::span<const TOptionSpec> specs, char letter) {
  for (const auto& spec : specs)
    if (spec.Short != 0 && spec.Short == letter) return &spec;
  return nullptr;
}

}  // namespace

TParsedArguments ParseOptions(const std::vector<std::string>& args, size_t first, std::span<const TOptionSpec> specs) {
  TParsedArguments parsed;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (parsed.EndGiven) {
      parsed.AfterEnd.push_back(arg);
    } else if (arg == "--") {
      parsed.EndGiven = true;
    } else if (arg.size() < 2 || arg[0] != '-') {
      parsed.Operands.push_back(arg);
    } else if (arg[1] == '-') {
      // --name or --name=value
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const TOptionSpec* spec = FindLong(specs, std::string_view(name).substr(2));
      if (spec == nullptr) Usage("unknown option '" + name + "'");
      TParsedOption option{KeyOf(*spec), name, {}};
      if (equals != std::string::npos) {
        if (!spec->TakesValue) Usage("option '" + name + "' takes no value");
        option.Value = arg.substr(equals + 1);
      } else if (spec->TakesValue) {
        if (i + 1 >= args.size()) Usage("option '" + name + "' needs a value");
        option.Value = args[++i];
      }
      parsed.Options.push_back(std::move(option));
    } else {
      // -abc: flags bundled; the first letter that takes a value takes the rest of the argument,
      // or the next argument when nothing follows it.
      for (size_t at = 1; at < arg.size(); ++at) {
        const std::string name = std::string("-") + arg[at];
        const TOptionSpec* spec = FindShort(specs, arg[at]);
        if (spec == nullptr) Usage("unknown option '" + name + "'");
        TParsedOption option{KeyOf(*spec), name, {}};
        if (spec->TakesValue) {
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
