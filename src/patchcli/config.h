// kestrel-patch's command line: its two commands, their option tables, and
// reading the command line into the configuration of one command.
#ifndef KESTREL_PATCHCLI_CONFIG_H_
#define KESTREL_PATCHCLI_CONFIG_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/patterns.h"
#include "flags/flags.h"

namespace kestrel::patchcli {

// kestrel-patch diff [OPTIONS] LEFT RIGHT
struct DiffConfig {
  std::string Left;
  std::string Right;
  cli::ignorePatterns Ignore;
  // --key PATTERN=FIELD and --unordered PATTERN, in command-line order,
  // each pattern checked as it is read.
  struct KeyRule {
    std::string pattern;
    std::string field;
  };
  std::vector<KeyRule> Keys;
  std::vector<std::string> Unordered;
  bool ByPosition = false;
  bool IgnoreExcess = false;
  bool Merge = false;
  bool Check = false;
  bool Compact = false;
};

// kestrel-patch apply [OPTIONS] DOCUMENT PATCH
struct ApplyConfig {
  std::string Document;
  std::string Patch;
  std::string Indent = "  ";
  bool Merge = false;
  bool InPlace = false;
  bool Compact = false;
};

enum class Command { kDiff, kApply };

// What the command line asks for: one command and its configuration.
struct Invocation {
  Command command = Command::kDiff;
  DiffConfig diff;
  ApplyConfig apply;
};

// The names of the commands, as they are typed.
inline constexpr std::string_view kDiffCommand = "diff";
inline constexpr std::string_view kApplyCommand = "apply";

// A command as the help screen and the completions show it.
struct CommandSummary {
  std::string_view name;
  std::string_view description;
};
inline constexpr CommandSummary kCommands[] = {
    {kDiffCommand, "print the JSON Patch (or merge patch) that turns LEFT into RIGHT"},
    {kApplyCommand, "apply a JSON Patch (or merge patch) to DOCUMENT"},
};

// The option parser of the program without a command (-h, -v and the
// command's name, stored in `*command`), showing `program_name` in its
// usage line.
flags::Parser NewToolParser(std::string* command, std::string program_name);
// The help screen's lines after the option table of NewToolParser(): the
// commands and what they do.
std::string CommandsHelp();

// The option parsers of the two commands, showing `program_name` (the
// program's and the command's name: "kestrel-patch diff") in their usage
// lines. Every option stores into `cfg`, which must outlive the parser;
// --version runs cli::VersionCallback().
flags::Parser NewDiffParser(DiffConfig& cfg, std::string program_name);
flags::Parser NewApplyParser(ApplyConfig& cfg, std::string program_name);

// Reads the command line. Ends the process instead after a help screen
// (status 0), after the version (status 0), and on a usage error (status
// 2: the parser's message and a hint naming argv[0] and the command's
// --help): no command, an unknown command, an option the command does not
// take, a missing or surplus argument, --merge with --check.
// REQUIRES: argc >= 1.
Invocation ReadInvocation(int argc, char** argv);

}  // namespace kestrel::patchcli

#endif  // KESTREL_PATCHCLI_CONFIG_H_
