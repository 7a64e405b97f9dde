/*
 * Parses command-line arguments against groups of options and a list of required positionals, and
 * lays out the help text. Parse looks each option up by name or letter and applies it at once
 * through the option's sink, a pointer or a callback, so targets set before an error stay set.
 * Defaults and the check for missing positionals come only after all arguments were read. Options
 * are told apart by address, both to recognise the help option and to see which were given. Run
 * wraps Parse and prints the help or the error.
 */
#include "flags/flags.h"

#include <algorithm>
#include <utility>

#include "term/term.h"
#include "text/hex.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace kestrel::flags {
namespace {

// Number of characters in `s` (code points; a stray byte counts as one).
size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += text::DecodeRune(s, i).len) ++count;
  return count;
}

// Byte offset just after the first `chars` characters of `s`.
size_t CharOffset(std::string_view s, size_t chars) {
  // With fewer than `chars` characters in `s` the result is s.size(), so callers can pass it to
  // substr unchecked.
  size_t i = 0;
  for (; chars > 0 && i < s.size(); --chars) i += text::DecodeRune(s, i).len;
  return i;
}

std::string_view TrimSpaces(std::string_view s) {
  size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
}

// True iff `arg` has the form of an option: "-x..." or "--x..." where x is
// not a dash.
bool IsOption(std::string_view arg) {
  // "-", "--" and "---x" fail both tests. "-5" passes, so a negative number must be attached to
  // its option, as in "-x=-5".
  if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') return true;
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' && arg[2] != '-';
}

// The empty string passes, which is why Help also tests for a default with nothing visible.
bool AllPrintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    text::DecodedRune d = text::DecodeRune(s, i);
    if (!d.valid || !text::IsPrintable(d.rune)) return false;
    i += d.len;
  }
  return true;
}

// Appends `description` to `out`, wrapped to `allowed` characters per line;
// continuation lines start with `indent` spaces. No final line feed.
void AppendWrapped(std::string& out, std::string_view description, size_t allowed, size_t indent) {
  // For example, "the quick brown fox" at 10 characters: the head is "the quick ", its last space
  // is at 9, so "the quick" is written and "brown fox" fits on the next line. Trimming keeps
  // `text` from starting with a space, so each break makes progress.
  std::string_view text = TrimSpaces(description);
  while (CharCount(text) > allowed) {
    std::string_view head = text.substr(0, CharOffset(text, allowed));
    size_t space = head.rfind(' ');
    if (space != std::string_view::npos) {
      out.append(TrimSpaces(text.substr(0, space)));
      text = TrimSpaces(text.substr(space));
    } else {
      // No place to break: cut the word and mark the cut with a hyphen.
      size_t cut = CharOffset(text, allowed - 1);
      // One character fewer than allowed leaves room for the hyphen: at 10, "abcdefghijkl" becomes
      // "abcdefghi-" and "jkl". `allowed` must be at least 2 or the cut would be empty and the
      // loop would not end; Help passes 10 or more.
      out.append(text.substr(0, cut));
      out.push_back('-');
      text = text.substr(cut);
    }
    out.push_back('\n');
    out.append(indent, ' ');
  }
  out.append(text);
}

std::string ExpectedArgument(const Option& option) {
  return "expected argument for flag `" + option.DisplayName() + "'";
}

}  // namespace

// `target` is borrowed and must outlive parsing. Parse only ever sets it to true, so the caller
// chooses the starting value.
Option Option::Switch(char short_name, std::string long_name, std::string description,
                      bool* target) {
  Option o;
  o.short_name = short_name;
  o.long_name = std::move(long_name);
  o.description = std::move(description);
  o.sink = target;
  return o;
}

// The action runs during Parse, once per occurrence and in argument order, even if a later
// argument turns out to be an error.
Option Option::Action(char short_name, std::string long_name, std::string description,
                      std::function<void()> action) {
  Option o;
  o.short_name = short_name;
  o.long_name = std::move(long_name);
  o.description = std::move(description);
  o.sink = std::move(action);
  return o;
}

// Each occurrence overwrites `target`, so the last one wins.
Option Option::Text(char short_name, std::string long_name, std::string description,
                    std::string* target) {
  Option o;
  o.short_name = short_name;
  o.long_name = std::move(long_name);
  o.description = std::move(description);
  o.sink = target;
  return o;
}

// The hook runs once per occurrence. Its view may point into a temporary unquoted string, so it
// must copy what it keeps. An error it returns ends parsing and is reported together with
// `type_name`.
Option Option::Values(char short_name, std::string long_name, std::string description,
                      std::string type_name, std::function<Error(std::string_view)> hook) {
  Option o;
  o.short_name = short_name;
  o.long_name = std::move(long_name);
  o.description = std::move(description);
  o.type_name = std::move(type_name);
  o.sink = std::move(hook);
  return o;
}

// Meant for chaining onto a factory's result. Parse writes the default only for Text options; for
// other kinds it shows in the help alone.
Option Option::WithDefault(std::string value) && {
  default_value = std::move(value);
  return std::move(*this);
}

// Depends on the order of the sink's alternatives: the switch pointer and the plain action come
// first, the two that take a value after them. Reordering them breaks this test.
bool Option::TakesValue() const { return sink.index() >= 2; }

std::string Option::DisplayName() const {
  std::string name;
  if (short_name != 0) {
    name.push_back('-');
    name.push_back(short_name);
    name.append(", ");
  }
  name.append("--");
  name.append(long_name);
  return name;
}

Parser::Parser(std::string program_name) : program_name_(std::move(program_name)) {
  help_group_.title = "Help Options";
  // The action is never run: Parse() recognises this option by its address.
  help_group_.options.push_back(Option::Action('h', "help", "Show this help message", nullptr));
}

void Parser::AddGroup(Group group) { groups_.push_back(std::move(group)); }

// Positionals are filled in the order they are added, and each one is required.
void Parser::AddPositional(std::string name, std::string* target) {
  positionals_.push_back({std::move(name), target});
}

// The first match wins, and the help group is searched last, so an added option called "help"
// hides the built-in one.
const Option* Parser::FindLong(std::string_view name) const {
  for (const Group* group : AllGroups()) {
    for (const Option& option : group->options) {
      if (option.long_name == name) return &option;
    }
  }
  return nullptr;
}

const Option* Parser::FindShort(char32_t letter) const {
  // Zero marks an option without a short letter, so a zero character must not match one.
  if (letter == 0) return nullptr;
  for (const Group* group : AllGroups()) {
    for (const Option& option : group->options) {
      // The cast keeps a char above 127 from being sign-extended into a huge code point.
      if (static_cast<unsigned char>(option.short_name) == letter) return &option;
    }
  }
  return nullptr;
}

std::vector<const Group*> Parser::AllGroups() const {
  std::vector<const Group*> all;
  for (const Group& group : groups_) all.push_back(&group);
  all.push_back(&help_group_);
  return all;
}

// The views point into the parser's own names and must not outlive them.
std::vector<std::string_view> Parser::PositionalNames() const {
  std::vector<std::string_view> names;
  for (const Positional& positional : positionals_) names.push_back(positional.name);
  return names;
}

// An error or a help request returns at once, skipping defaults and the check for missing
// positionals, so "--help" works without the required arguments.
Result Parser::Parse(std::span<const std::string_view> args) const {
  Result result;
  std::vector<const Option*> given;
  size_t next = 0;
  size_t filled = 0;

  // Records an error; the caller then stops reading.
  const auto fail = [&](std::string message) {
    result.outcome = Outcome::kError;
    result.message = std::move(message);
    return false;
  };

  // Applies one occurrence of `option`. `value` is the attached value, if
  // any; a missing one is taken from the next argument when
  // `may_take_next`. Returns false when reading must stop.
  const auto apply = [&](const Option& option, std::optional<std::string_view> value,
                         bool may_take_next) {
    given.push_back(&option);
    if (!option.TakesValue()) {
      if (value) return fail("bool flag `" + option.DisplayName() + "' cannot have an argument");
      if (&option == &help_group_.options.front()) {
        result.outcome = Outcome::kHelp;
        result.message = Help(term::TerminalWidth(0));
        return false;
      }
      if (auto* target = std::get_if<bool*>(&option.sink)) {
        **target = true;
      } else {
        std::get<std::function<void()>>(option.sink)();
      }
      return true;
    }

    if (!value) {
      if (!may_take_next || next == args.size()) return fail(ExpectedArgument(option));
      std::string_view arg = args[next++];
      if (IsOption(arg)) {
        return fail(ExpectedArgument(option) + ", but got option `" + std::string(arg) + "'");
      }
      // IsOption does not accept "--", so it needs its own test; a lone "-" passes both and is
      // taken as a value.
      if (arg == "--") return fail(ExpectedArgument(option) + ", but got double dash `--'");
      value = arg;
    }

    const auto refuse = [&](const Error& error) {
      return fail("invalid argument for flag `" + option.DisplayName() + "' (expected " +
                  option.type_name + "): " + error.Message());
    };
    // Declared outside the block below because `value` may come to view it until the sink has run.
    std::string unquoted;
    // Only a value that opens with a quote is decoded; in others backslashes stay as they are.
    if (!value->empty() && value->front() == '"') {
      if (Error error = Unquote(*value, &unquoted)) return refuse(error);
      value = unquoted;
    }
    if (auto* target = std::get_if<std::string*>(&option.sink)) {
      (*target)->assign(*value);
      return true;
    }
    Error error = std::get<std::function<Error(std::string_view)>>(option.sink)(*value);
    return error ? refuse(error) : true;
  };

  bool options_ended = false;
  while (next < args.size()) {
    std::string_view arg = args[next++];
    // Only the first "--" is dropped: after it, "-x" and even another "--" count as plain
    // arguments.
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // Plain arguments may stand between options; those beyond the declared positionals go to
    // `rest`.
    if (options_ended || !IsOption(arg)) {
      if (filled < positionals_.size()) {
        positionals_[filled++].target->assign(arg);
      } else {
        result.rest.emplace_back(arg);
      }
      continue;
    }

    if (arg[1] == '-') {
      std::string_view body = arg.substr(2);
      // Splitting at the first '=' lets values contain more: "--name=a=b" gives "a=b". "--name="
      // gives an empty value, unlike "--name", which takes the next argument.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      const Option* option = FindLong(name);
      if (option == nullptr) {
        fail("unknown flag `" + std::string(name) + "'");
        return result;
      }
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) value = body.substr(eq + 1);
      if (!apply(*option, value, true)) return result;
      continue;
    }

    std::string_view cluster = arg.substr(1);
    text::DecodedRune first = text::DecodeRune(cluster, 0);
    const Option* first_option = FindShort(first.rune);
    if (cluster.size() >= 2 && cluster[1] == '=') {
      // "-x=value": the value, even an empty one, belongs to the one letter.
      if (first_option == nullptr) {
        fail("unknown flag `" + std::string(1, cluster[0]) + "'");
        return result;
      }
      if (!apply(*first_option, cluster.substr(2), false)) return result;
      continue;
    }
    size_t first_length = static_cast<size_t>(first.len);
    if (first_option != nullptr && first_option->TakesValue() && cluster.size() > first_length) {
      // "-xvalue": the rest of the cluster is the first letter's value.
      if (!apply(*first_option, cluster.substr(first_length), false)) return result;
      continue;
    }
    // With a switch v and a value option o, "-vo file" sets v and gives "file" to o, while
    // "-vofile" fails at o because it is not the last letter. Letters before a failing one have
    // already been applied.
    for (size_t i = 0; i < cluster.size();) {
      text::DecodedRune letter = text::DecodeRune(cluster, i);
      size_t n = static_cast<size_t>(letter.len);
      const Option* option = FindShort(letter.rune);
      if (option == nullptr) {
        fail("unknown flag `" + std::string(cluster.substr(i, n)) + "'");
        return result;
      }
      i += n;
      // Only the last letter of a cluster may take the next argument.
      if (!apply(*option, std::nullopt, i == cluster.size())) return result;
    }
  }

  // Done last so that `given` is complete; a default replaces whatever the target held before
  // parsing.
  for (const Group& group : groups_) {
    for (const Option& option : group.options) {
      auto* target = std::get_if<std::string*>(&option.sink);
      if (target != nullptr && option.default_value &&
          std::find(given.begin(), given.end(), &option) == given.end()) {
        (*target)->assign(*option.default_value);
      }
    }
  }

  if (filled < positionals_.size()) {
    size_t missing = positionals_.size() - filled;
    std::string message = missing == 1 ? "the required argument " : "the required arguments ";
    // Three missing names read "`A`, `B` and `C`": the comma comes before all but the last, which
    // gets " and ".
    for (size_t i = filled; i < positionals_.size(); ++i) {
      if (i > filled) message.append(i + 1 == positionals_.size() ? " and " : ", ");
      message.append("`" + positionals_[i].name + "`");
    }
    message.append(missing == 1 ? " was not provided" : " were not provided");
    fail(std::move(message));
  }
  return result;
}

// Help goes to `out` and errors to `err`. Arguments left in `rest` are not passed on; a caller
// that needs them uses Parse.
Outcome Parser::Run(std::span<const std::string_view> args, term::Writer& out,
                    term::Writer& err) const {
  Result result = Parse(args);
  if (result.outcome == Outcome::kHelp) {
    out.Write(result.message);
    out.Write("\n");
    out.Flush();
  } else if (result.outcome == Outcome::kError) {
    err.Write(result.message);
    err.Write("\n");
    err.Flush();
  }
  return result.outcome;
}

std::string Parser::Help(int width) const {
  if (width <= 0) width = 80;

  size_t longest = 0;
  for (const Group* group : AllGroups()) {
    for (const Option& option : group->options) {
      longest = std::max(longest, CharCount(option.long_name));
    }
  }
  for (const Positional& positional : positionals_) {
    longest = std::max(longest, CharCount(positional.name));
  }
  // Two leading spaces, "-x, ", "--", the longest name, two spaces.
  const int column = static_cast<int>(2 + 4 + 2 + longest + 2);
  // With a longest name of 6 characters the column is 2 + 4 + 2 + 6 + 2 = 16, leaving 64 of 80.
  // The floor of 10 lets lines run past a very narrow terminal rather than shrink to nothing.
  const size_t allowed = static_cast<size_t>(std::max(10, width - column));

  std::string out = "Usage:\n  " + program_name_ + " [OPTIONS]";
  for (const Positional& positional : positionals_) out.append(" " + positional.name);
  out.push_back('\n');

  for (const Group* group : AllGroups()) {
    out.append("\n" + group->title + ":\n");
    for (const Option& option : group->options) {
      size_t line_start = out.size();
      out.append("  ");
      if (option.short_name != 0) {
        out.push_back('-');
        out.push_back(option.short_name);
        out.append(", ");
      } else {
        out.append("    ");
      }
      out.append("--" + option.long_name);
      // The '=' uses up one of the two gap spaces, so the longest name still has one space before
      // its description.
      if (option.TakesValue()) out.push_back('=');

      std::string description = option.description;
      if (option.default_value) {
        description.append(" (default: ");
        // A default with nothing to see (spaces, say) is shown quoted, as
        // one that cannot be printed is.
        if (AllPrintable(*option.default_value) && !TrimSpaces(*option.default_value).empty()) {
          description.append(*option.default_value);
        } else {
          text::AppendQuoted(description, *option.default_value);
        }
        description.push_back(')');
      }
      if (!description.empty()) {
        // Counted in characters from the start of this line, so names with multibyte characters
        // still line up.
        int written = static_cast<int>(CharCount(std::string_view(out).substr(line_start)));
        out.append(static_cast<size_t>(std::max(1, column - written)), ' ');
        AppendWrapped(out, description, allowed, static_cast<size_t>(column));
      }
      out.push_back('\n');
    }
  }
  return out;
}

// `*value` is written only on success; on a syntax error it keeps its old content.
Error Unquote(std::string_view literal, std::string* value) {
  const auto syntax = [] { return Error::New("invalid syntax"); };
  // The length test stops a single quote from serving as both the opening and the closing one.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return syntax();
  std::string_view s = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n' || c == '"') return syntax();
    if (c != '\\') {
      text::DecodedRune d = text::DecodeRune(s, i);
      if (d.valid) {
        out.append(s.substr(i, static_cast<size_t>(d.len)));
      } else {
        text::AppendRune(out, text::kReplacementChar);
      }
      i += static_cast<size_t>(d.len);
      continue;
    }
    // A backslash right before the closing quote has nothing to escape.
    if (++i == s.size()) return syntax();
    char e = s[i++];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
      case '"':
        out.push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // `i` is at most s.size() here, so the subtraction cannot wrap.
        if (s.size() - i < digits) return syntax();
        char32_t v = 0;
        for (size_t j = 0; j < digits; ++j) {
          int d = text::HexValue(s[i + j]);
          if (d < 0) return syntax();
          // Eight hex digits fill the 32 bits exactly, so nothing is lost before the range check.
          v = (v << 4) | static_cast<char32_t>(d);
        }
        i += digits;
        if (e == 'x') {
          // \xNN stands for one byte, not for a code point.
          out.push_back(static_cast<char>(v));
        } else {
          if ((v >= 0xD800 && v <= 0xDFFF) || v > text::kMaxRune) return syntax();
          text::AppendRune(out, v);
        }
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Three octal digits in all, naming one byte.
        if (s.size() - i < 2) return syntax();
        // `e` is the first digit and two more follow: \101 gives 1 * 64 + 0 * 8 + 1 = 65, the
        // letter A.
        unsigned v = static_cast<unsigned>(e - '0');
        for (size_t j = 0; j < 2; ++j) {
          char d = s[i + j];
          if (d < '0' || d > '7') return syntax();
          v = (v << 3) | static_cast<unsigned>(d - '0');
        }
        i += 2;
        // Three octal digits reach 511, but one byte ends at \377; \400 is 256 and is refused.
        if (v > 255) return syntax();
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        return syntax();
    }
  }
  *value = std::move(out);
  return Error();
}

}  // namespace kestrel::flags
