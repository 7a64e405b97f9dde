#include "cli/config.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/fatal.h"
#include "cli/status.h"
#include "term/term.h"
#include "term/writer.h"

namespace kestrel::cli {

void config::InferFlags() {
  if (JSON) JSONValues = true;
  if (JSON && OutputReport) JSON = false;
  if (StreamLines || StreamValidate) Stream = true;
  // Forced colour means the output reaches a terminal through a pager, so
  // it is escaped as on a terminal; NO_COLOR takes the colour away, never
  // the escapes.
  TerminalSafe = term::IsTerminal(1) || term::ColorForced();
  Colorized = TerminalSafe && !term::NoColorRequested();
}

std::string ProgramName(std::string_view argv0) {
  size_t slash = argv0.rfind('/');
  std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  return base.empty() ? std::string(".") : std::string(base);
}

flags::Parser NewParser(config& cfg, std::string program_name) {
  using flags::Option;
  flags::Parser parser(std::move(program_name));
  std::vector<Option> options;
  options.push_back(
      Option::Values('i', "ignore", "paths to ignore (glob)", "main.ignorePatterns",
                     [&cfg](std::string_view value) { return cfg.Ignore.UnmarshalFlag(value); }));
  options.push_back(Option::Text(0, "indent", "indent string", &cfg.Indent).WithDefault("\t"));
  options.push_back(Option::Switch('t', "show-types", "show types", &cfg.ShowTypes));
  options.push_back(Option::Switch(0, "json", "json-style output", &cfg.JSON));
  options.push_back(Option::Switch(0, "ignore-excess", "ignore excess keys and array elements",
                                   &cfg.IgnoreExcess));
  options.push_back(Option::Switch(
      0, "ignore-values", "ignore scalar's values (only type is compared)", &cfg.IgnoreValues));
  options.push_back(Option::Switch('r', "report", "output report format", &cfg.OutputReport));
  options.push_back(
      Option::Switch(0, "slice-myers", "use myers algorithm for slices", &cfg.UseSliceMyers));
  options.push_back(
      Option::Switch(0, "stream", "treat FILE_1 and FILE_2 as JSON streams", &cfg.Stream));
  options.push_back(Option::Switch(
      0, "stream-lines", "read JSON stream line by line (expecting 1 JSON value per line)",
      &cfg.StreamLines));
  options.push_back(Option::Switch(0, "stream-ignore-excess", "ignore excess values in JSON stream",
                                   &cfg.StreamIgnoreExcess));
  options.push_back(Option::Switch(0, "stream-validate",
                                   "compare FILE_2 JSON stream against FILE_1 single value",
                                   &cfg.StreamValidate));
  options.push_back(Option::Action('v', "version", "print release version", VersionCallback));
  parser.AddGroup({"Application Options", std::move(options)});
  parser.AddPositional("FILE_1", &cfg.Files.LHS);
  parser.AddPositional("FILE_2", &cfg.Files.RHS);
  return parser;
}

void VersionCallback() {
  term::Writer err(2);
  err.Write(kVersion);
  err.Write("\n");
  err.Flush();
  std::exit(Code(Status::kIdentical));
}

config readConfig(int argc, char** argv) {
  config cfg;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  term::Writer out(1);
  term::Writer err(2);
  // The parser goes out of scope before `cfg` is returned; it only holds
  // pointers into `cfg`.
  flags::Outcome outcome = NewParser(cfg, ProgramName(argv[0])).Run(args, out, err);
  if (outcome == flags::Outcome::kHelp) {
    if (!out.Flush()) ExitWriteFailed(out.error());
    std::exit(Code(Status::kIdentical));
  }
  if (outcome == flags::Outcome::kError) {
    err.Write("Failed to parse arguments. See ");
    err.Write(argv[0]);
    err.Write(" --help\n");
    err.Flush();
    std::exit(Code(Status::kUsage));
  }
  if (cfg.JSON && cfg.ShowTypes) {
    err.Write("Incompatible options --json and --show-types\n");
    err.Flush();
    std::exit(Code(Status::kUsage));
  }
  // --stream-validate together with --stream-lines is accepted: both imply
  // --stream, the left stream is read line by line before it is wrapped as
  // the single value to validate against, and the right line stream tells
  // by its More() whether another line follows (an empty line counts), so
  // every line of FILE_2 is validated.
  cfg.InferFlags();
  return cfg;
}

}  // namespace kestrel::cli
