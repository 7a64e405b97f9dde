/*
 * Checks how command-line arguments become a config, one stage at a time and then end to end.
 * NewParser binds a flag table to a config, Parse fills the fields, and InferFlags then derives
 * settings from them and from whether standard output is a terminal. readConfig joins these stages
 * and may end the process, so its exits are tested in child processes. The other tests call the
 * parser in-process and inspect the config or the returned Result.
 */
#include "cli/config.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "term/term.h"

namespace kestrel::cli {
namespace {

// Ends right after the last option line. The screen the tool prints, as help_width_test.cc expects
// it, has one more newline.
constexpr std::string_view kHelp80 =
    "Usage:\n"
    "  kestrel [OPTIONS] FILE_1 FILE_2\n"
    "\n"
    "Application Options:\n"
    "  -i, --ignore=               paths to ignore (glob)\n"
    "      --indent=               indent string (default: \"\\t\")\n"
    "  -t, --show-types            show types\n"
    "      --json                  json-style output\n"
    "      --ignore-excess         ignore excess keys and array elements\n"
    "      --ignore-values         ignore scalar's values (only type is compared)\n"
    "  -r, --report                output report format\n"
    "      --slice-myers           use myers algorithm for slices\n"
    "      --stream                treat FILE_1 and FILE_2 as JSON streams\n"
    "      --stream-lines          read JSON stream line by line (expecting 1 JSON\n"
    "                              value per line)\n"
    "      --stream-ignore-excess  ignore excess values in JSON stream\n"
    "      --stream-validate       compare FILE_2 JSON stream against FILE_1 single\n"
    "                              value\n"
    "  -v, --version               print release version\n"
    "\n"
    "Help Options:\n"
    "  -h, --help                  Show this help message\n";

TEST(ConfigTest, HelpScreen) {
  config cfg;
  flags::Parser parser = NewParser(cfg, "kestrel");
  EXPECT_EQ(parser.Help(80), kHelp80);
  // From 93 columns on nothing wraps; below, the wrapped lines differ.
  std::string wide = parser.Help(93);
  // The description starts after 30 columns and is 63 characters long, so this line fits 93
  // columns exactly.
  EXPECT_NE(wide.find("(expecting 1 JSON value per line)\n"), std::string::npos) << wide;
  EXPECT_NE(parser.Help(92), wide);
}

// The name is the last path component; an empty path or a trailing slash gives ".".
TEST(ConfigTest, ProgramName) {
  struct {
    std::string_view argv0, name;
  } cases[] = {
      {"kestrel", "kestrel"}, {"./bin/kestrel", "kestrel"}, {"/usr/bin/kd", "kd"}, {"", "."},
      {"dir/", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramName(c.argv0), c.name) << c.argv0;
}

// Parses `args` with the tool's table into a fresh config.
config ParseOk(std::vector<std::string_view> args) {
  // The parser writes through to this object, so it must outlive the Parse call. A failed parse is
  // reported, yet the config is still returned.
  config cfg;
  flags::Result result = NewParser(cfg, "kestrel").Parse(args);
  EXPECT_EQ(result.outcome, flags::Outcome::kOk) << result.message;
  return cfg;
}

TEST(ConfigTest, OptionsReachTheirFields) {
  // Positional arguments may stand between options: "l" and "r" fill the two files in order, and
  // "extra" is accepted without displacing either.
  config cfg = ParseOk({"-t", "--ignore-excess", "--ignore-values", "-r", "--slice-myers", "l",
                        "--stream", "--stream-lines", "--stream-ignore-excess", "--stream-validate",
                        "r", "extra", "--json"});
  EXPECT_EQ(cfg.Files.LHS, "l");
  EXPECT_EQ(cfg.Files.RHS, "r");
  EXPECT_EQ(cfg.Indent, "\t");
  EXPECT_TRUE(cfg.ShowTypes && cfg.JSON && cfg.IgnoreExcess && cfg.IgnoreValues &&
              cfg.OutputReport && cfg.UseSliceMyers && cfg.Stream && cfg.StreamLines &&
              cfg.StreamIgnoreExcess && cfg.StreamValidate);
  // Parsing alone leaves these two unset; InferFlags derives them.
  EXPECT_FALSE(cfg.Colorized || cfg.JSONValues);

  cfg = ParseOk({"a", "b"});
  EXPECT_FALSE(cfg.ShowTypes || cfg.JSON || cfg.IgnoreExcess || cfg.IgnoreValues ||
               cfg.OutputReport || cfg.UseSliceMyers || cfg.Stream || cfg.StreamLines ||
               cfg.StreamIgnoreExcess || cfg.StreamValidate);
  EXPECT_TRUE(cfg.Ignore.Patterns().empty());

  // Option values in double quotes are unquoted with their escapes: the typed backslash-t pairs
  // become two tabs, and \x2e takes just two hex digits, so \x2ec reads as ".c". The -i option
  // accumulates in order across its separate, = and attached spellings.
  cfg = ParseOk({"--indent", "\"\\t\\t\"", "-i", ".a", "--ignore=*.b", "-i\"\\x2ec\"", "a", "b"});
  EXPECT_EQ(cfg.Indent, "\t\t");
  EXPECT_EQ(cfg.Ignore.Sources(), (std::vector<std::string>{".a", "*.b", ".c"}));
}

// A malformed glob is refused while parsing, and its own error text follows the prefix naming the
// flag.
TEST(ConfigTest, IgnoreRefusalsComeFromThePatterns) {
  config cfg;
  std::string_view args[] = {"-i", "[a-zA-Z]", "a", "b"};
  flags::Result result = NewParser(cfg, "kestrel").Parse(args);
  EXPECT_EQ(result.outcome, flags::Outcome::kError);
  EXPECT_EQ(result.message,
            "invalid argument for flag `-i, --ignore' (expected main.ignorePatterns): expected "
            "close range character");
}

TEST(ConfigTest, InferFlags) {
  struct {
    bool json, report, lines, validate;
    // With a report, JSON is switched off but JSONValues stays on; either stream option turns
    // Stream on by itself.
    bool want_json, want_values, want_stream;
  } cases[] = {
      {false, false, false, false, false, false, false},
      {true, false, false, false, true, true, false},
      {true, true, false, false, false, true, false},
      {false, true, false, false, false, false, false},
      {false, false, true, false, false, false, true},
      {false, false, false, true, false, false, true},
      {false, false, true, true, false, false, true},
  };
  for (const auto& c : cases) {
    config cfg;
    cfg.JSON = c.json;
    cfg.OutputReport = c.report;
    cfg.StreamLines = c.lines;
    cfg.StreamValidate = c.validate;
    // Start from the opposite of the expected value, so the checks below fail unless InferFlags
    // assigns both fields, whether or not the test runs on a terminal.
    cfg.Colorized = !term::IsTerminal(1);
    cfg.TerminalSafe = !term::IsTerminal(1);
    cfg.InferFlags();
    SCOPED_TRACE(testing::Message() << c.json << c.report << c.lines << c.validate);
    EXPECT_EQ(cfg.JSON, c.want_json);
    EXPECT_EQ(cfg.JSONValues, c.want_values);
    EXPECT_EQ(cfg.Stream, c.want_stream);
    EXPECT_EQ(cfg.OutputReport, c.report);
    EXPECT_EQ(cfg.Colorized, term::IsTerminal(1));
    EXPECT_EQ(cfg.TerminalSafe, term::IsTerminal(1));
  }
}

// Runs readConfig on `args` (argv[0] included).
config Read(std::vector<std::string> args) {
  // The pointers refer into the strings of args, which live until readConfig returns. The closing
  // null is not counted in argc.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return readConfig(static_cast<int>(args.size()), argv.data());
}

TEST(ReadConfigTest, ReturnsTheInferredConfig) {
  config cfg = Read({"kestrel", "--json", "-r", "--stream-validate", "x", "y"});
  EXPECT_EQ(cfg.Files.LHS, "x");
  // The report option cleared this despite --json, which shows that readConfig runs InferFlags.
  EXPECT_FALSE(cfg.JSON);
  EXPECT_TRUE(cfg.JSONValues && cfg.OutputReport && cfg.Stream);
  EXPECT_EQ(cfg.Colorized, term::IsTerminal(1));
}

// EXPECT_EXIT matches its pattern against standard error only.
TEST(ReadConfigDeathTest, EndsTheProcess) {
  // Arguments are handled in order: --version exits before --bogus is reached, while below --bogus
  // fails before -v.
  EXPECT_EXIT(Read({"kestrel", "--version", "--bogus"}), testing::ExitedWithCode(0),
              "^v0\\.3\\.1\n$");
  EXPECT_EXIT(Read({"kestrel", "-h"}), testing::ExitedWithCode(0), "^$");
  // The hint repeats argv[0] in full, not the shortened ProgramName.
  EXPECT_EXIT(Read({"./bin/kestrel", "--bogus", "-v"}), testing::ExitedWithCode(2),
              "^unknown flag `bogus'\nFailed to parse arguments\\. See \\./bin/kestrel --help\n$");
  // Adding -r does not lift the conflict between the two options.
  EXPECT_EXIT(Read({"kestrel", "-r", "--show-types", "--json", "a", "b"}),
              testing::ExitedWithCode(2), "^Incompatible options --json and --show-types\n$");
}

}  // namespace
}  // namespace kestrel::cli
