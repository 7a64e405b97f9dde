// A small command-line option parser.
//
// A Parser is configured with groups of options, named positional arguments
// (all required) and a built-in -h/--help option. Parse() reads an argument
// list (without the program name) into the targets the options point at and
// reports what happened; Help() renders the help screen.
//
// Syntax accepted:
//   --name, --name=value, --name value     long options
//   -a, -abc (a cluster), -ivalue, -i=value, -i value
//   --                                     ends options; the rest is positional
// A value that begins with a double quote is read as a double-quoted literal
// with backslash escapes. Options and positional arguments may be mixed.
//
// The parser holds pointers to the targets and copies of the hooks; targets
// must outlive it. It keeps no other state between calls.
#ifndef KESTREL_FLAGS_FLAGS_H_
#define KESTREL_FLAGS_FLAGS_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrel/error.h"
#include "term/writer.h"

namespace kestrel::flags {

// One option. Build it with one of the factories; every option has a long
// name, the short letter is optional (0 for none).
struct Option {
  // A switch: sets `*target` to true each time it is given.
  static Option Switch(char short_name, std::string long_name, std::string description,
                       bool* target);
  // A switch that runs `action` at the moment it is read.
  static Option Action(char short_name, std::string long_name, std::string description,
                       std::function<void()> action);
  // Takes a value and stores it in `*target` (the last one given wins).
  static Option Text(char short_name, std::string long_name, std::string description,
                     std::string* target);
  // Takes a value and hands each one to `hook`, in command-line order. An
  // error from the hook stops parsing; the message names `type_name` as the
  // expected type.
  static Option Values(char short_name, std::string long_name, std::string description,
                       std::string type_name, std::function<Error(std::string_view)> hook);

  // Sets the default: shown in the help screen and, for a Text option,
  // stored when parsing succeeds without the option being given.
  Option WithDefault(std::string value) &&;

  // Returns true iff the option takes a value.
  bool TakesValue() const;
  // Returns the name used in messages: "-i, --ignore" or "--indent".
  std::string DisplayName() const;

  char short_name = 0;
  std::string long_name;
  std::string description;
  std::optional<std::string> default_value;
  std::string type_name = "string";
  // Where a given option goes: the two switch kinds first, then the two
  // value kinds (TakesValue() relies on this order).
  std::variant<bool*, std::function<void()>, std::string*, std::function<Error(std::string_view)>>
      sink;
};

struct Group {
  std::string title;
  std::vector<Option> options;
};

enum class Outcome {
  kOk,     // every argument was read and the required ones are present
  kHelp,   // help was requested; the message is the help screen
  kError,  // the message says what is wrong
};

struct Result {
  Outcome outcome = Outcome::kOk;
  // For kHelp the whole help screen (ending in a line feed), for kError the
  // error message (no line feed), empty for kOk.
  std::string message;
  // Positional arguments beyond the named ones, in order (kOk only).
  std::vector<std::string> rest;
};

class Parser {
 public:
  // `program_name` is shown in the usage line.
  explicit Parser(std::string program_name);

  // Appends a group; the help screen lists groups and options in the order
  // they were added, and the built-in "Help Options" group last.
  void AddGroup(Group group);
  // Appends a required positional argument stored in `*target`.
  void AddPositional(std::string name, std::string* target);

  // Reads `args` left to right, storing into the targets and running the
  // hooks and actions as options are met. Stops at help or at the first
  // error. Prints nothing. The help screen in the result is wrapped for the
  // width of the terminal on standard input.
  Result Parse(std::span<const std::string_view> args) const;

  // Parse(), then prints the help screen and a line feed to `out`, or the
  // error message and a line feed to `err`. Returns the outcome.
  Outcome Run(std::span<const std::string_view> args, term::Writer& out, term::Writer& err) const;

  // Returns the help screen for a terminal `width` columns wide (80 when
  // `width` is 0 or less). Every line ends in a line feed.
  std::string Help(int width) const;

  // The added groups, then the help group: the option table as the help
  // screen lists it (for generated documentation and completions).
  std::vector<const Group*> AllGroups() const;
  // The names of the positional arguments, in order.
  std::vector<std::string_view> PositionalNames() const;

 private:
  struct Positional {
    std::string name;
    std::string* target;
  };

  const Option* FindLong(std::string_view name) const;
  const Option* FindShort(char32_t letter) const;

  std::string program_name_;
  std::vector<Group> groups_;
  Group help_group_;
  std::vector<Positional> positionals_;
};

// Reads a double-quoted literal (`literal` includes both quotes) into
// `*value`. Returns an error with the message "invalid syntax" when it is
// malformed. Bytes that are not valid UTF-8 become U+FFFD.
Error Unquote(std::string_view literal, std::string* value);

}  // namespace kestrel::flags

#endif  // KESTREL_FLAGS_FLAGS_H_
