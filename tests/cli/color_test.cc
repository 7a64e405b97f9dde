// Colour on a terminal. The switch that turns colour off is decided once when
// the program starts, from TERM and from whether standard output is a
// terminal, so each case runs the built tool in a fresh process whose standard
// output is a pseudo-terminal (or a regular file) and whose environment sets
// TERM as the case asks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace kestrel::cli
