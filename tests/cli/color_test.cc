// Colour on a terminal. The switch that turns colour off is decided once when
// the program starts, from NO_COLOR, CLICOLOR_FORCE, FORCE_COLOR, TERM and
// from whether standard output is a terminal, so each case runs the built
// tool in a fresh process whose standard output is a pseudo-terminal (or a
// regular file, or a pipe) and whose environment sets these as the case asks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::ToolResult;

// A scratch directory holding the two input documents; removed on exit.
class Inputs {
 public:
  Inputs(const std::string& left, const std::string& right) {
    std::string tmpl = (fs::temp_directory_path() / "kestrel-color-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::ofstream(dir_ / "left.json") << left;
    std::ofstream(dir_ / "right.json") << right;
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Runs the tool in `dir` with `args` after argv[0], TERM=`term` (unset when
// not given) and standard output on `out`.
ToolResult Run(const fs::path& dir, const std::vector<std::string>& args,
               const std::optional<std::string>& term, test::Output out) {
  test::ToolRun run = {.args = args, .dir = dir, .unset_env = {"TERM"}, .out = out};
  if (term) run.env["TERM"] = *term;
  return RunTool(run);
}

// Standard output on a pseudo-terminal.
ToolResult RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args,
                         const std::optional<std::string>& term) {
  return Run(dir, args, term, test::Terminal{});
}

ToolResult RunToFile(const fs::path& dir, const std::vector<std::string>& args,
                     const std::optional<std::string>& term) {
  return Run(dir, args, term, test::OutputFile{});
}

constexpr char kLeft[] = R"({"a": 1, "b": 2})";
constexpr char kRight[] = R"({"a": 2, "b": 2})";

// Red around left values, green around right ones; the marker, indentation,
// key and the identical member stay uncoloured.
constexpr char kColoured[] =
    " map[\n"
    "-\ta: \x1b[31m1\x1b[0m\n"
    "+\ta: \x1b[32m2\x1b[0m\n"
    " \tb: 2\n"
    " ]\n";
constexpr char kPlain[] =
    " map[\n"
    "-\ta: 1\n"
    "+\ta: 2\n"
    " \tb: 2\n"
    " ]\n";

class ColorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::KestrelBinary())) {
      GTEST_FAIL() << "the tool is not built at " << test::KestrelBinary();
    }
  }
};

TEST_F(ColorTest, TerminalColoursUnlessTermIsDumb) {
  Inputs inputs(kLeft, kRight);
  struct Case {
    const char* name;
    std::optional<std::string> term;
    const char* expected;
  } cases[] = {
      {"TERM unset", std::nullopt, kColoured},
      {"TERM=xterm", "xterm", kColoured},
      {"TERM empty", "", kColoured},
      {"TERM=DUMB", "DUMB", kColoured},  // only the exact lower-case word counts
      {"TERM=dumb", "dumb", kPlain},
  };
  for (const Case& c : cases) {
    ToolResult run = RunOnTerminal(inputs.dir(), {"left.json", "right.json"}, c.term);
    EXPECT_EQ(run.exit_code, 6) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

TEST_F(ColorTest, ColoursOnlyValuesInEveryLayout) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"report",
       kLeft,
       kRight,
       {"-r"},
       "- .a: \x1b[31m1\x1b[0m\n"
       "+ .a: \x1b[32m2\x1b[0m\n"},
      // The JSON form is wrapped whole, quotes included; the comma stays outside.
      {"json",
       R"({"a": "x", "b": 2})",
       R"({"a": "y", "b": 2})",
       {"--json"},
       " {\n"
       "-\t\"a\": \x1b[31m\"x\"\x1b[0m,\n"
       "+\t\"a\": \x1b[32m\"y\"\x1b[0m,\n"
       " \t\"b\": 2\n"
       " }\n"},
      {"types",
       kLeft,
       kRight,
       {"-t"},
       " map[string]interface {} map[\n"
       "-\ta: \x1b[31mfloat64 1\x1b[0m\n"
       "+\ta: \x1b[32mfloat64 2\x1b[0m\n"
       " \tb: float64 2\n"
       " ]\n"},
      // Missing values are red, excess ones green, a whole container in one wrap.
      {"missing and excess",
       R"({"m": [1, 2], "s": [1]})",
       R"({"e": {"k": true}, "s": [1, 3]})",
       {},
       " map[\n"
       "+\te: \x1b[32mmap[k:true]\x1b[0m\n"
       "-\tm: \x1b[31m[1 2]\x1b[0m\n"
       " \ts: [\n"
       " \t\t1\n"
       "+\t\t\x1b[32m3\x1b[0m\n"
       " \t]\n"
       " ]\n"},
      {"kinds differ",
       "[1]",
       R"("s")",
       {},
       "-\x1b[31m[1]\x1b[0m\n"
       "+\x1b[32ms\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    Inputs inputs(c.left, c.right);
    std::vector<std::string> args = c.args;
    args.push_back("left.json");
    args.push_back("right.json");
    ToolResult run = RunOnTerminal(inputs.dir(), args, "xterm");
    EXPECT_EQ(run.exit_code, 6) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

TEST_F(ColorTest, IdenticalDocumentsAreNeverColoured) {
  Inputs inputs(kLeft, kLeft);
  ToolResult run = RunOnTerminal(inputs.dir(), {"left.json", "right.json"}, "xterm");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, " map[a:1 b:2]\n");
}

TEST_F(ColorTest, RedirectedToAFileHasNoColour) {
  Inputs inputs(kLeft, kRight);
  ToolResult run = RunToFile(inputs.dir(), {"left.json", "right.json"}, "xterm");
  EXPECT_EQ(run.exit_code, 6);
  EXPECT_EQ(run.out, kPlain);
}

// The colour variables against the terminal, in every layout. NO_COLOR
// takes the colour away and leaves the escapes; forced colour colours a pipe
// and escapes it as a terminal; NO_COLOR wins the colour when both are set,
// and the output is still meant for a terminal. With neither, a terminal
// gets colour and escapes and a pipe gets neither, as without the variables.
TEST_F(ColorTest, EnvironmentAgainstTerminalAndPipe) {
  // A C1 control (CSI) in a left value shows whether text is escaped.
  Inputs inputs(R"({"a": "x\u009b", "b": 2})", R"({"a": "y", "b": 2})");
  struct Layout {
    const char* name;
    std::vector<std::string> args;
    // The output with {R} {G} {Z} for red, green and reset, {E} for the
    // control.
    std::string shape;
  } layouts[] = {
      {"plain", {}, " map[\n-\ta: {R}x{E}{Z}\n+\ta: {G}y{Z}\n \tb: 2\n ]\n"},
      {"-r", {"-r"}, "- .a: {R}x{E}{Z}\n+ .a: {G}y{Z}\n"},
      {"--json",
       {"--json"},
       " {\n-\t\"a\": {R}\"x{E}\"{Z},\n+\t\"a\": {G}\"y\"{Z},\n \t\"b\": 2\n }\n"},
  };
  using Env = std::map<std::string, std::string>;
  struct Setting {
    const char* name;
    Env env;
    bool terminal_colour, terminal_escaped, pipe_colour, pipe_escaped;
  } settings[] = {
      {"none", {}, true, true, false, false},
      {"NO_COLOR", {{"NO_COLOR", "1"}}, false, true, false, false},
      {"CLICOLOR_FORCE", {{"CLICOLOR_FORCE", "1"}}, true, true, true, true},
      {"both", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, true, false, true},
      // The edges of the conventions.
      {"FORCE_COLOR", {{"FORCE_COLOR", "3"}}, true, true, true, true},
      {"forced off by 0",
       {{"CLICOLOR_FORCE", "0"}, {"FORCE_COLOR", "0"}},
       true,
       true,
       false,
       false},
      {"empty values", {{"NO_COLOR", ""}, {"CLICOLOR_FORCE", ""}}, true, true, false, false},
      {"NO_COLOR over FORCE_COLOR",
       {{"NO_COLOR", "yes"}, {"FORCE_COLOR", "1"}},
       false,
       true,
       false,
       true},
      // Forcing colour overrides TERM=dumb as it overrides the pipe.
      {"forced with TERM=dumb",
       {{"CLICOLOR_FORCE", "1"}, {"TERM", "dumb"}},
       true,
       true,
       true,
       true},
  };
  auto expected = [](std::string shape, bool colour, bool escaped) {
    const std::map<std::string, std::string> fill = {
        {"{R}", colour ? "\x1b[31m" : ""},
        {"{G}", colour ? "\x1b[32m" : ""},
        {"{Z}", colour ? "\x1b[0m" : ""},
        {"{E}", escaped ? "\\u009b" : "\u009b"},
    };
    for (const auto& [mark, text] : fill) {
      for (size_t at; (at = shape.find(mark)) != std::string::npos;) shape.replace(at, 3, text);
    }
    return shape;
  };
  for (const Setting& s : settings) {
    for (const Layout& l : layouts) {
      std::vector<std::string> args = l.args;
      args.push_back("left.json");
      args.push_back("right.json");
      Env env = s.env;
      env.try_emplace("TERM", "xterm");
      std::string name = std::string(s.name) + ", " + l.name;
      ToolResult tty =
          RunTool({.args = args, .dir = inputs.dir(), .env = env, .out = test::Terminal{}});
      EXPECT_EQ(tty.exit_code, 6) << name;
      EXPECT_EQ(tty.out, expected(l.shape, s.terminal_colour, s.terminal_escaped))
          << name << " on a terminal";
      ToolResult pipe = RunTool({.args = args, .dir = inputs.dir(), .env = env});
      EXPECT_EQ(pipe.exit_code, 6) << name;
      EXPECT_EQ(pipe.out, expected(l.shape, s.pipe_colour, s.pipe_escaped)) << name << " on a pipe";
    }
  }
}

TEST_F(ColorTest, HelpScreenIgnoresTheColourVariables) {
  Inputs inputs(kLeft, kRight);
  ToolResult plain = RunTool({.args = {"--help"}, .dir = inputs.dir()});
  ToolResult forced = RunTool({.args = {"--help"},
                               .dir = inputs.dir(),
                               .env = {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.out, plain.out);
}

}  // namespace
}  // namespace kestrel::cli
