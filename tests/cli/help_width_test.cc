// The help screen follows the width of the terminal on standard input. Each
// case runs the tool in a child process whose standard input is a
// pseudo-terminal of the given size.
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

constexpr std::string_view kHelp60 =
    "Usage:\n"
    "  kestrel [OPTIONS] FILE_1 FILE_2\n"
    "\n"
    "Application Options:\n"
    "  -i, --ignore=               paths to ignore (glob)\n"
    "      --indent=               indent string (default: \"\\t\")\n"
    "  -t, --show-types            show types\n"
    "      --json                  json-style output\n"
    "      --ignore-excess         ignore excess keys and array\n"
    "                              elements\n"
    "      --ignore-values         ignore scalar's values (only\n"
    "                              type is compared)\n"
    "  -r, --report                output report format\n"
    "      --slice-myers           use myers algorithm for slices\n"
    "      --stream                treat FILE_1 and FILE_2 as\n"
    "                              JSON streams\n"
    "      --stream-lines          read JSON stream line by line\n"
    "                              (expecting 1 JSON value per\n"
    "                              line)\n"
    "      --stream-ignore-excess  ignore excess values in JSON\n"
    "                              stream\n"
    "      --stream-validate       compare FILE_2 JSON stream\n"
    "                              against FILE_1 single value\n"
    "  -v, --version               print release version\n"
    "\n"
    "Help Options:\n"
    "  -h, --help                  Show this help message\n"
    "\n";

// Runs the tool with `argv` and a terminal of `columns` columns on standard
// input; standard output is a pipe.
test::ToolResult RunOnTerminal(std::vector<std::string> argv, unsigned short columns) {
  return test::RunTool({.args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                        .in = test::Terminal{.columns = columns, .rows = 24},
                        .argv0 = argv.front()});
}

TEST(HelpWidthTest, WrapsForTheTerminalOnStandardInput) {
  test::ToolResult narrow = RunOnTerminal({"kestrel", "-h"}, 60);
  EXPECT_EQ(narrow.exit_code, 0);
  EXPECT_EQ(narrow.out, kHelp60);

  // A terminal that reports 0 columns counts as 80 wide.
  test::ToolResult zero = RunOnTerminal({"kestrel", "--help"}, 0);
  EXPECT_EQ(zero.exit_code, 0);
  EXPECT_NE(zero.out.find("(expecting 1 JSON\n                              value per line)\n"),
            std::string::npos)
      << zero.out;

  test::ToolResult wide = RunOnTerminal({"/some/where/kestrel", "-h"}, 93);
  EXPECT_EQ(wide.exit_code, 0);
  EXPECT_TRUE(wide.out.starts_with("Usage:\n  kestrel [OPTIONS] FILE_1 FILE_2\n")) << wide.out;
  EXPECT_NE(wide.out.find("  --stream-lines          read JSON stream line by line (expecting 1 "
                          "JSON value per line)\n"),
            std::string::npos)
      << wide.out;
}

}  // namespace
}  // namespace kestrel::cli
