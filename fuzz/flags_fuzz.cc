// libFuzzer target for the option parser, configured like the tool (a value
// option whose hook compiles glob patterns, a text option with a default,
// switches, an action, two required positional arguments). The input is the
// argument list, split at NUL bytes; its first byte picks the help width.
// Parsing must never fail other than by a result, and its help screen must
// end in a line feed at every width.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/patterns.h"
#include "flags/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  int width = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> args;
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    args.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  using kestrel::flags::Option;
  kestrel::cli::ignorePatterns ignore;
  std::string indent, lhs, rhs;
  bool show_types = false, json = false, report = false;
  int versions = 0;
  kestrel::flags::Parser parser("kestrel");
  parser.AddGroup({"Application Options",
                   {Option::Values('i', "ignore", "paths to ignore (glob)", "main.ignorePatterns",
                                   [&](std::string_view v) { return ignore.UnmarshalFlag(v); }),
                    Option::Text(0, "indent", "indent string", &indent).WithDefault("\t"),
                    Option::Switch('t', "show-types", "show types", &show_types),
                    Option::Switch(0, "json", "json-style output", &json),
                    Option::Switch('r', "report", "output report format", &report),
                    Option::Action('v', "version", "print release version", [&] { ++versions; })}});
  parser.AddPositional("FILE_1", &lhs);
  parser.AddPositional("FILE_2", &rhs);

  kestrel::flags::Result result = parser.Parse(args);
  // Success needs both required arguments.
  if (result.outcome == kestrel::flags::Outcome::kOk && args.size() < 2) std::abort();
  std::string help = parser.Help(width);
  if (help.empty() || help.back() != '\n') std::abort();
  return 0;
}
