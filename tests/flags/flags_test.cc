/*
 * Tests the command-line parser by giving it small option tables and argument lists and comparing
 * what comes back. The parse cases share one path: a table is bound to a fresh set of targets, the
 * arguments are parsed, and the outcome, the message and a one-line dump of the targets are
 * compared. Because the dump is compared after failures too, those cases also pin down how far
 * reading got. Separate tests cover the unquoting of string literals, the layout of the help text,
 * and which of two streams help and errors are written to.
 */
#include "flags/flags.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "term/term.h"

namespace kestrel::flags {
namespace {

// What a parse stored, in one line, so that a case states it in one text.
struct Targets {
  std::vector<std::string> ignore;
  std::string indent;
  bool types = false;
  bool report = false;
  bool json = false;
  // A count rather than a flag, so that "-vv" shows as v2 and a repeated action can't pass for a
  // single one.
  int version_runs = 0;
  std::string lhs, rhs;

  // The order is fixed whatever order the arguments came in: files, indent, ignore, then the
  // switches, the action count and the leftovers. Switches that are off and an empty `rest` add
  // nothing, so a new field printed only when set leaves the existing expected texts valid.
  std::string Dump(const Result& result) const {
    std::string s = "files=" + lhs + "," + rhs + " indent=" + indent + " ignore=[";
    // Empty values stay visible through their commas: ".a*", "", "x" and "i" print as ".a*,,x,i".
    for (size_t i = 0; i < ignore.size(); ++i) s += (i ? "," : "") + ignore[i];
    s += "]";
    if (types) s += " t";
    if (report) s += " r";
    if (json) s += " json";
    if (version_runs) s += " v" + std::to_string(version_runs);
    // Tests the number of leftovers, not their text, so a single empty leftover argument prints as
    // "rest=[]" while no leftovers print nothing.
    if (!result.rest.empty()) {
      s += " rest=[";
      for (size_t i = 0; i < result.rest.size(); ++i) s += (i ? "," : "") + result.rest[i];
      s += "]";
    }
    return s;
  }
};

// A table like the tool's: a repeated value option with a hook that refuses
// "bad", a text option with a default, switches, an action, two files.
Parser MakeParser(Targets& t) {
  // The options keep pointers and references into `t`, so `t` must outlive the returned parser and
  // stay where it is.
  Parser parser("prog");
  std::vector<Option> options;
  // "main.ignorePatterns" is the type name that error messages quote as "(expected
  // main.ignorePatterns)"; the text options report "string" there.
  options.push_back(Option::Values('i', "ignore", "paths to ignore", "main.ignorePatterns",
                                   [&t](std::string_view v) {
                                     // Returns before storing, so a refused value never shows in
                                     // the dump. The parser puts the hook's text at the end of its
                                     // own message.
                                     if (v == "bad") return Error::New("refused");
                                     t.ignore.emplace_back(v);
                                     return Error();
                                   }));
  // The tab arrives only when a parse succeeds: the failed and help cases expect an empty indent.
  // It also depends on the option being absent, not on the target being empty, since "--indent="
  // leaves the indent empty.
  options.push_back(Option::Text(0, "indent", "indent string", &t.indent).WithDefault("\t"));
  options.push_back(Option::Switch('t', "show-types", "show types", &t.types));
  options.push_back(Option::Switch(0, "json", "json-style output", &t.json));
  options.push_back(Option::Switch('r', "report", "output report format", &t.report));
  options.push_back(Option::Action('v', "version", "print version", [&t] { ++t.version_runs; }));
  parser.AddGroup({"Application Options", std::move(options)});
  // Positionals fill in the order they are added; from the third on they go to `result.rest`.
  parser.AddPositional("FILE_1", &t.lhs);
  parser.AddPositional("FILE_2", &t.rhs);
  return parser;
}

struct Case {
  std::vector<std::string_view> args;
  Outcome outcome;
  std::string message;  // for kError
  std::string dump;     // what was stored; checked when not empty
};

// Brackets round each argument keep empty ones visible in a failure trace: two empty arguments
// show as "[][]".
std::string Show(const std::vector<std::string_view>& args) {
  std::string s;
  for (std::string_view a : args) s += "[" + std::string(a) + "]";
  return s;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    // New targets for each case, so that values, switches and counts from one parse can't leak
    // into the next.
    Targets t;
    Result result = MakeParser(t).Parse(c.args);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome == Outcome::kError) {
      EXPECT_EQ(result.message, c.message);
    } else if (c.outcome == Outcome::kHelp) {
      // Only the opening is compared here; the layout of the help is checked in HelpTest.
      EXPECT_TRUE(result.message.starts_with("Usage:\n  prog ")) << result.message;
    }
    if (!c.dump.empty()) {
      EXPECT_EQ(t.Dump(result), c.dump);
    }
  }
}

// Clusters of short options are the subtle part. In "-it" the first letter takes a value, so the
// rest of the argument, "t", becomes that value; in "-ti" the value option comes last and takes
// the next argument. One "=" after the letter is dropped, so "-i=x" gives "x" and "-i=" gives an
// empty value.
TEST(ParseTest, Syntax) {
  // A value that starts with a double quote is read as a literal: the quoted \t\t becomes two
  // tabs. An option-like value such as "--json" must be joined with "=", while "-" and "---" also
  // pass as separate arguments.
  RunCases({
      {{"a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[]"},
      {{"-t", "a", "--json", "b", "c", "-r"},
       Outcome::kOk,
       "",
       "files=a,b indent=\t ignore=[] t r json rest=[c]"},
      {{"-tr", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[] t r"},
      {{"-ti", "x", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[x] t"},
      {{"-it", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[t]"},
      {{"-i.a*", "-i=", "-i=x", "-ii", "a", "b"},
       Outcome::kOk,
       "",
       "files=a,b indent=\t ignore=[.a*,,x,i]"},
      {{"--ignore=a=b", "--ignore", "c", "-i", "d", "a", "b"},
       Outcome::kOk,
       "",
       "files=a,b indent=\t ignore=[a=b,c,d]"},
      {{"--indent=", "a", "b"}, Outcome::kOk, "", "files=a,b indent= ignore=[]"},
      {{"--indent", "x", "--indent", "y", "a", "b"},
       Outcome::kOk,
       "",
       "files=a,b indent=y ignore=[]"},
      {{"--indent=--json", "a", "b"}, Outcome::kOk, "", "files=a,b indent=--json ignore=[]"},
      {{"--indent", "-", "a", "b"}, Outcome::kOk, "", "files=a,b indent=- ignore=[]"},
      {{"--indent", "---", "a", "b"}, Outcome::kOk, "", "files=a,b indent=--- ignore=[]"},
      {{"--indent", "\"\\t\\t\"", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t\t ignore=[]"},
      {{"-i", "\"*\\x2e\"", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[*.]"},
      // A lone "--" ends the options; a second one is then positional.
      {{"--", "-t", "--", "b"}, Outcome::kOk, "", "files=-t,-- indent=\t ignore=[] rest=[b]"},
      {{"-", "---", "", "-t"}, Outcome::kOk, "", "files=-,--- indent=\t ignore=[] t rest=[]"},
      {{"", ""}, Outcome::kOk, "", "files=, indent=\t ignore=[]"},
  });
}

// In "-tir" the value option is neither first nor last in its cluster, so it gets no value, unlike
// in "-it"; the dump still shows `t`, which was stored before the failure. The first error ends
// the parse, so "-h" after "--bogus" brings no help.
TEST(ParseTest, Errors) {
  RunCases({
      {{"-tir", "a", "b"},
       Outcome::kError,
       "expected argument for flag `-i, --ignore'",
       "files=, indent= ignore=[] t"},
      {{"a", "b", "--indent"}, Outcome::kError, "expected argument for flag `--indent'", ""},
      {{"a", "b", "-ti"}, Outcome::kError, "expected argument for flag `-i, --ignore'", ""},
      {{"--indent", "--json", "a", "b"},
       Outcome::kError,
       "expected argument for flag `--indent', but got option `--json'",
       "files=, indent= ignore=[]"},
      {{"-i", "-x"},
       Outcome::kError,
       "expected argument for flag `-i, --ignore', but got option `-x'",
       ""},
      {{"--indent", "--"},
       Outcome::kError,
       "expected argument for flag `--indent', but got double dash `--'",
       ""},
      {{"--json=true"}, Outcome::kError, "bool flag `--json' cannot have an argument", ""},
      {{"--json="}, Outcome::kError, "bool flag `--json' cannot have an argument", ""},
      {{"-t=1"}, Outcome::kError, "bool flag `-t, --show-types' cannot have an argument", ""},
      {{"--help=x"}, Outcome::kError, "bool flag `-h, --help' cannot have an argument", ""},
      {{"--colour=x"}, Outcome::kError, "unknown flag `colour'", ""},
      {{"--Json"}, Outcome::kError, "unknown flag `Json'", ""},
      {{"-x"}, Outcome::kError, "unknown flag `x'", ""},
      {{"-x=1"}, Outcome::kError, "unknown flag `x'", ""},
      {{"-tx"}, Outcome::kError, "unknown flag `x'", ""},
      {{"-T"}, Outcome::kError, "unknown flag `T'", ""},
      {{"-\xc3\xa9"}, Outcome::kError, "unknown flag `\xc3\xa9'", ""},
      {{"--bogus", "-h"}, Outcome::kError, "unknown flag `bogus'", ""},
      {{}, Outcome::kError, "the required arguments `FILE_1` and `FILE_2` were not provided", ""},
      {{"a"}, Outcome::kError, "the required argument `FILE_2` was not provided", ""},
      {{"--indent", "\"ab", "a", "b"},
       Outcome::kError,
       "invalid argument for flag `--indent' (expected string): invalid syntax",
       ""},
      {{"-i\"ab", "a", "b"},
       Outcome::kError,
       "invalid argument for flag `-i, --ignore' (expected main.ignorePatterns): invalid syntax",
       ""},
      // The hook's refusal; reading stops there, so "x" is never handed on.
      {{"-i", "bad", "-i", "x"},
       Outcome::kError,
       "invalid argument for flag `-i, --ignore' (expected main.ignorePatterns): refused",
       "files=, indent= ignore=[]"},
  });
}

// Help ends reading at once: "--bogus" after "--help" is not reported, and no missing files are
// either. Switches before it in the same cluster are still stored, as "-th" shows.
TEST(ParseTest, HelpAndActionsStopOrRunWhereTheyAre) {
  RunCases({
      {{"-h"}, Outcome::kHelp, "", ""},
      {{"a", "--help", "--bogus"}, Outcome::kHelp, "", ""},
      {{"-th"}, Outcome::kHelp, "", "files=, indent= ignore=[] t"},
      // The action runs when read, before a later error...
      {{"-v", "--bogus"}, Outcome::kError, "unknown flag `bogus'", "files=, indent= ignore=[] v1"},
      // ... and not at all after an earlier one.
      {{"--bogus", "-v"}, Outcome::kError, "unknown flag `bogus'", "files=, indent= ignore=[]"},
      {{"-vv", "a", "b"}, Outcome::kOk, "", "files=a,b indent=\t ignore=[] v2"},
  });
}

TEST(UnquoteTest, Literals) {
  struct {
    std::string_view literal;
    // A view with an explicit length, because one expected value ends in a NUL byte: "A*A\0" is
    // four bytes, and a plain literal would lose the last.
    std::string_view value;
  } ok[] = {
      {"\"\"", ""},
      {"\"plain\"", "plain"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\"", "\a\b\f\n\r\t\v\\\""},
      {"\"\\x41\\x2a\\101\\000\"", std::string_view("A*A\0", 4)},
      {"\"\\xff\\377\"", "\xff\xff"},
      {"\"\\u00e9\\U0001F600\\uFFFF\"", "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbf"},
      {"\"\\U0010FFFF\"", "\xf4\x8f\xbf\xbf"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      // Stray bytes become U+FFFD.
      {"\"a\xff\"", "a\xef\xbf\xbd"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.literal);
    // A starting value that no case expects, so that even the empty literal must overwrite it.
    std::string value = "unchanged";
    EXPECT_TRUE(Unquote(c.literal, &value).ok());
    EXPECT_EQ(value, c.value);
  }
  // Missing or stray quotes, a raw line break, unknown escapes, too few digits, an octal value
  // above 255 (\400 is 256), surrogates and code points above U+10FFFF.
  std::string_view bad[] = {
      "\"",      "\"abc",     "abc\"",       "\"a\"b\"",    "\"a\nb\"",        "\"\\\"",
      "\"\\'\"", "\"\\q\"",   "\"\\x4\"",    "\"\\xg0\"",   "\"\\400\"",       "\"\\18\"",
      "\"\\1\"", "\"\\u12\"", "\"\\ud800\"", "\"\\uDFFF\"", "\"\\U00110000\"", "\"\\U0000d800\"",
  };
  for (std::string_view literal : bad) {
    SCOPED_TRACE(literal);
    std::string value = "unchanged";
    Error error = Unquote(literal, &value);
    EXPECT_EQ(error.Message(), "invalid syntax");
    // A failed call must leave the output as it was, with no half-decoded text.
    EXPECT_EQ(value, "unchanged");
  }
}

// A parser whose column is set by a long positional name, with a default
// that is printable, one that is not and one that shows nothing.
Parser MakeHelpParser(std::string* a, std::string* b, bool* c) {
  Parser parser("tool");
  std::vector<Option> options;
  options.push_back(Option::Text('a', "alpha", "first value", a).WithDefault("  x"));
  options.push_back(Option::Text(0, "beta", "second value", b).WithDefault("\t\x01"));
  options.push_back(Option::Text(0, "gamma", "third value", b).WithDefault("  "));
  options.push_back(
      Option::Switch('c', "c", "a switch whose description is long enough to wrap", c));
  options.push_back(Option::Switch(0, "d", "Supercalifragilisticexpialidocious-and-more", c));
  parser.AddGroup({"Main", std::move(options)});
  // Its 13 characters widen the option column, although the help prints no row for it.
  parser.AddPositional("A_LONGER_NAME", a);
  return parser;
}

TEST(HelpTest, ColumnDefaultsAndWrapping) {
  std::string a, b;
  bool c;
  // Text breaks at spaces where it can. A word longer than a whole line is cut one character short
  // to leave room for a dash: at 37 characters, 36 of the word and then "-".
  Parser parser = MakeHelpParser(&a, &b, &c);
  // Column 2 + 4 + 2 + 13 + 2 = 23, so 37 characters per line at 60 columns.
  EXPECT_EQ(parser.Help(60),
            "Usage:\n"
            "  tool [OPTIONS] A_LONGER_NAME\n"
            "\n"
            "Main:\n"
            "  -a, --alpha=         first value (default:   x)\n"
            "      --beta=          second value (default: \"\\t\\x01\")\n"
            "      --gamma=         third value (default: \"  \")\n"
            "  -c, --c              a switch whose description is long\n"
            "                       enough to wrap\n"
            "      --d              Supercalifragilisticexpialidocious-a-\n"
            "                       nd-more\n"
            "\n"
            "Help Options:\n"
            "  -h, --help           Show this help message\n");
  // Never fewer than 10 characters per line.
  std::string narrow = parser.Help(20);
  // At 20 columns the text column alone starts at 23, so the minimum of 10 applies: "description"
  // becomes "descripti-" and "on". The comparison starts at the "-c" row, the first with text
  // worth wrapping.
  EXPECT_EQ(narrow.substr(narrow.find("  -c")),
            "  -c, --c              a switch\n"
            "                       whose\n"
            "                       descripti-\n"
            "                       on is\n"
            "                       long\n"
            "                       enough to\n"
            "                       wrap\n"
            "      --d              Supercali-\n"
            "                       fragilist-\n"
            "                       icexpiali-\n"
            "                       docious-a-\n"
            "                       nd-more\n"
            "\n"
            "Help Options:\n"
            "  -h, --help           Show this\n"
            "                       help\n"
            "                       message\n");
  // No width known: 80 columns.
  EXPECT_EQ(parser.Help(0), parser.Help(80));
}

TEST(HelpTest, RunPrintsHelpToOutAndErrorsToErr) {
  // Nothing reads until both runs are over, so each message has to fit in its pipe's buffer.
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  Targets t;
  Parser parser = MakeParser(t);
  {
    // The inner block ends the writers' lives before the descriptors they write to are closed.
    term::Writer out(out_pipe[1]), err(err_pipe[1]);
    std::string_view help[] = {"-h"};
    EXPECT_EQ(parser.Run(help, out, err), Outcome::kHelp);
    std::string_view bad[] = {"--nope"};
    EXPECT_EQ(parser.Run(bad, out, err), Outcome::kError);
  }
  // The write ends must be closed before reading: read() reports the end of a pipe only when no
  // writer is left, and the loop below would otherwise wait forever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto read_all = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  // The expected help is built for the width of the terminal the test runs in, so no fixed text
  // would do. Comparing each pipe in full also shows that neither message reached the other
  // stream.
  EXPECT_EQ(read_all(out_pipe[0]), parser.Help(term::TerminalWidth(0)) + "\n");
  EXPECT_EQ(read_all(err_pipe[0]), "unknown flag `nope'\n");
}

}  // namespace
}  // namespace kestrel::flags
