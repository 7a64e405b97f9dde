/*
 * Turns the argument vector into the filled configuration of one command, or ends the process.
 * ReadInvocation looks at the first argument: a command word selects the parser from NewDiffParser
 * or NewApplyParser, whose options write straight into the Invocation, and ParseCommand comes back
 * only after a clean parse. Any other start goes to the tool parser, and that path does not
 * return. Help and usage errors leave through ExitHelp and ExitUsage, so the callers carry no
 * error value.
 */
#include "patchcli/config.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/config.h"
#include "cli/fatal.h"
#include "cli/status.h"
#include "term/writer.h"

namespace kestrel::patchcli {
namespace {

flags::Option VersionOption() {
  return flags::Option::Action('v', "version", "print release version", cli::VersionCallback);
}

// The flush has to be explicit: std::exit does not run the destructors of local objects, so `err`
// gets no other chance to write what it holds.
[[noreturn]] void ExitUsage(std::string_view message, std::string_view hint) {
  term::Writer err(2);
  err.Write(message);
  err.Write("\nFailed to parse arguments. See ");
  err.Write(hint);
  err.Write(" --help\n");
  err.Flush();
  std::exit(cli::Code(cli::Status::kUsage));
}

// The flush is checked before the status is chosen: a help screen that could not be written ends
// as a write failure, not as success.
[[noreturn]] void ExitHelp(std::string_view screen) {
  term::Writer out(1);
  out.Write(screen);
  out.Write("\n");
  if (!out.Flush()) cli::ExitWriteFailed(out.error());
  std::exit(cli::Code(cli::Status::kIdentical));
}

// Parses the arguments of one command with `parser`: returns after a good
// parse, ends the process otherwise. `hint` names the command in the
// message of a usage error ("kestrel-patch diff").
void ParseCommand(const flags::Parser& parser, std::span<const std::string_view> args,
                  std::string_view hint) {
  flags::Result result = parser.Parse(args);
  if (result.outcome == flags::Outcome::kHelp) ExitHelp(result.message);
  if (result.outcome == flags::Outcome::kError) ExitUsage(result.message, hint);
  // `rest` is what the parser took neither as an option nor as a positional. Only the first
  // surplus argument is named in the message.
  if (!result.rest.empty()) ExitUsage("unexpected argument `" + result.rest.front() + "'", hint);
}

}  // namespace

flags::Parser NewToolParser(std::string* command, std::string program_name) {
  flags::Parser parser(std::move(program_name));
  std::vector<flags::Option> options;
  options.push_back(VersionOption());
  parser.AddGroup({"Application Options", std::move(options)});
  parser.AddPositional("COMMAND", command);
  return parser;
}

std::string CommandsHelp() {
  std::string help = "\nCommands:\n";
  size_t width = 0;
  // The longest name sets the column. With "diff" and "apply" the width is 5, so "diff" is
  // followed by 5 - 4 + 2 = 3 spaces and "apply" by 2, and the descriptions line up. The
  // subtraction cannot wrap, since no name is longer than the width.
  for (const CommandSummary& c : kCommands) width = std::max(width, c.name.size());
  for (const CommandSummary& c : kCommands) {
    help += "  " + std::string(c.name) + std::string(width - c.name.size() + 2, ' ') +
            std::string(c.description) + "\n";
  }
  return help + "\nRun a command with --help for its options.\n";
}

flags::Parser NewDiffParser(DiffConfig& cfg, std::string program_name) {
  using flags::Option;
  flags::Parser parser(std::move(program_name));
  std::vector<Option> options;
  options.push_back(
      Option::Values('i', "ignore", "paths to ignore (glob)", "main.ignorePatterns",
                     [&cfg](std::string_view value) { return cfg.Ignore.UnmarshalFlag(value); }));
  options.push_back(Option::Switch(0, "ignore-excess", "no operation for what only RIGHT has",
                                   &cfg.IgnoreExcess));
  options.push_back(Option::Values(
      0, "key", "match array elements by a member (GLOB=FIELD)", "RULE",
      [&cfg](std::string_view value) {
        // The field follows the last '=', so that a pattern may hold one.
        size_t eq = value.rfind('=');
        // "a=b=c" gives the pattern "a=b" and the field "c". "abc" and "abc=" are refused, as the
        // field must not be empty. An empty pattern, as in "=id", passes this test and is left to
        // the glob compiler.
        if (eq == std::string_view::npos || eq + 1 == value.size()) {
          return Error::New("expected GLOB=FIELD");
        }
        std::string_view pattern = value.substr(0, eq);
        // Compiled only to check it: the result is dropped and the text is stored, which RunDiff
        // later hands to diff::UseKey. A bad glob is thus reported while the options are read,
        // before either input is opened.
        if (Error err = glob::Pattern::Compile(pattern).second) return err;
        cfg.Keys.push_back({std::string(pattern), std::string(value.substr(eq + 1))});
        return Error();
      }));
  options.push_back(Option::Values(0, "unordered", "compare arrays as multisets (glob)",
                                   "main.ignorePatterns", [&cfg](std::string_view value) {
                                     // Checked and stored as text in the same way as the patterns
                                     // of --key.
                                     if (Error err = glob::Pattern::Compile(value).second) {
                                       return err;
                                     }
                                     cfg.Unordered.emplace_back(value);
                                     return Error();
                                   }));
  options.push_back(Option::Switch(
      0, "by-position", "compare arrays index by index instead of aligning them", &cfg.ByPosition));
  options.push_back(
      Option::Switch(0, "merge", "print a merge patch (RFC 7396) instead", &cfg.Merge));
  options.push_back(
      Option::Switch(0, "check", "test the old value before every remove and replace", &cfg.Check));
  options.push_back(Option::Switch(0, "compact", "print the patch on one line", &cfg.Compact));
  options.push_back(VersionOption());
  parser.AddGroup({"Diff Options", std::move(options)});
  parser.AddPositional("LEFT", &cfg.Left);
  parser.AddPositional("RIGHT", &cfg.Right);
  return parser;
}

flags::Parser NewApplyParser(ApplyConfig& cfg, std::string program_name) {
  using flags::Option;
  flags::Parser parser(std::move(program_name));
  std::vector<Option> options;
  options.push_back(Option::Switch(0, "merge", "PATCH is a merge patch (RFC 7396)", &cfg.Merge));
  options.push_back(
      Option::Switch('w', "in-place", "replace DOCUMENT with the result", &cfg.InPlace));
  // The same two spaces as the initializer of ApplyConfig::Indent; keep the two in step.
  options.push_back(Option::Text(0, "indent", "indent string", &cfg.Indent).WithDefault("  "));
  options.push_back(Option::Switch(0, "compact", "write the document on one line", &cfg.Compact));
  options.push_back(VersionOption());
  parser.AddGroup({"Apply Options", std::move(options)});
  parser.AddPositional("DOCUMENT", &cfg.Document);
  parser.AddPositional("PATCH", &cfg.Patch);
  return parser;
}

Invocation ReadInvocation(int argc, char** argv) {
  Invocation inv;
  // Skips the program's name, which is why argc must be at least 1. The views point into argv, so
  // no argument is copied.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string program = cli::ProgramName(argv[0]);
  // A command counts only as the very first argument. With an option before it, as in "-v diff",
  // the line goes to the tool parser below.
  if (!args.empty() && (args.front() == kDiffCommand || args.front() == kApplyCommand)) {
    const std::string_view command = args.front();
    // The hint repeats argv[0] as it was typed, so that the suggested command can be run again;
    // the usage line shows the name that ProgramName makes of it.
    const std::string hint = std::string(argv[0]) + " " + std::string(command);
    const std::string name = program + " " + std::string(command);
    std::span<const std::string_view> rest(args.begin() + 1, args.end());
    if (command == kDiffCommand) {
      inv.command = Command::kDiff;
      // The parser goes out of scope before `inv` is returned; it only holds
      // pointers into `inv`.
      ParseCommand(NewDiffParser(inv.diff, name), rest, hint);
      // Each option is an independent switch to the parser, so the conflict can only be seen once
      // all of them are read. A request for --help has already ended the process by then.
      if (inv.diff.Merge && inv.diff.Check)
        ExitUsage("Incompatible options --merge and --check", hint);
    } else {
      inv.command = Command::kApply;
      ParseCommand(NewApplyParser(inv.apply, name), rest, hint);
    }
    return inv;
  }
  // No command first: the program's own options, or a word that names no
  // command.
  std::string command;
  flags::Parser parser = NewToolParser(&command, program);
  flags::Result result = parser.Parse(args);
  if (result.outcome == flags::Outcome::kHelp) ExitHelp(result.message + CommandsHelp());
  if (result.outcome == flags::Outcome::kError) ExitUsage(result.message, argv[0]);
  // Reached only after a good parse, so `command` is the word given as COMMAND. ExitUsage does not
  // return, hence no return statement follows.
  ExitUsage("unknown command `" + command + "'", argv[0]);
}

}  // namespace kestrel::patchcli
