// The tool's configuration: the option table, reading the command line, and
// the settings implied by the options.
#ifndef KESTREL_CLI_CONFIG_H_
#define KESTREL_CLI_CONFIG_H_

#include <string>
#include <string_view>

#include "cli/patterns.h"
#include "flags/flags.h"
#include "kestrel/version.h"

namespace kestrel::cli {

// The release version text: "v" and the version of the project.
inline constexpr std::string_view kVersion = "v" KESTREL_VERSION;

// The two input files.
struct files {
  std::string LHS;
  std::string RHS;
};

struct config {
  files Files;
  ignorePatterns Ignore;
  std::string Indent = "\t";
  bool ShowTypes = false;
  bool Colorized = false;
  bool JSON = false;
  bool JSONValues = false;
  bool TerminalSafe = false;
  bool IgnoreExcess = false;
  bool IgnoreValues = false;
  bool OutputReport = false;
  bool UseSliceMyers = false;
  bool Stream = false;
  bool StreamLines = false;
  bool StreamIgnoreExcess = false;
  bool StreamValidate = false;

  // Derives the implied settings: JSONValues from JSON; JSON cleared again
  // under OutputReport (JSONValues stays); Stream from StreamLines or
  // StreamValidate; TerminalSafe iff standard output is a terminal or
  // colour is forced (CLICOLOR_FORCE, FORCE_COLOR), whatever TERM says;
  // Colorized iff TerminalSafe and NO_COLOR is not set (TERM=dumb turns
  // colour off elsewhere, never the escapes).
  void InferFlags();
};

// Returns the name shown in the usage line for the invocation name `argv0`:
// its last slash-separated element, or "." when that is empty.
std::string ProgramName(std::string_view argv0);

// Returns the option parser for the tool, showing `program_name` in its
// usage line. Every option stores into `cfg`, which must outlive the parser;
// --version runs VersionCallback().
flags::Parser NewParser(config& cfg, std::string program_name);

// Reads the command line into a config and returns it after InferFlags().
// Ends the process instead after the help screen (status 0), after the
// version (status 0), on a parse error (status 2, naming argv[0] in the
// hint) and when --json meets --show-types (status 2). REQUIRES: argc >= 1.
config readConfig(int argc, char** argv);

// Writes the version text and a line feed to standard error and ends the
// process with status 0.
[[noreturn]] void VersionCallback();

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_CONFIG_H_
