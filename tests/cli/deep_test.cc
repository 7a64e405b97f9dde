// Documents nested as deep as the reader allows compare, render and report
// in every output mode on the default stack (the sanitizer build included).
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

constexpr int kDepth = 10000;

// {"a":[{"a":[ ... leaf ... ]}]} with kDepth brackets in all.
std::string Chain(const char* leaf) {
  std::string s;
  for (int i = 0; i < kDepth / 2; ++i) s += "{\"a\":[";
  s += leaf;
  for (int i = 0; i < kDepth / 2; ++i) s += "]}";
  return s;
}

// Runs the tool with `args` after argv[0], standard output to a file.
test::ToolResult RunToFile(std::vector<std::string> args) {
  return test::RunTool({.args = std::move(args), .out = test::OutputFile{}});
}

TEST(DeepTest, EveryOutputModeAtTheReadersDepthLimit) {
  std::string dir = ::testing::TempDir();
  std::string left = dir + "deep_left.json", right = dir + "deep_right.json";
  std::ofstream(left) << Chain("1");
  std::ofstream(right) << Chain("2");

  std::string path;
  for (int i = 0; i < kDepth / 2; ++i) path += ".a[0]";

  test::ToolResult report = RunToFile({"-r", left, right});
  EXPECT_EQ(report.exit_code, 6);
  EXPECT_EQ(report.out, "- " + path + ": 1\n+ " + path + ": 2\n");

  test::ToolResult json_report = RunToFile({"--json", "-r", left, right});
  EXPECT_EQ(json_report.exit_code, 6);
  EXPECT_EQ(json_report.out, report.out);

  // With an empty indentation every line of the rendering is short.
  for (const char* mode : {"--indent=", "--json", "-t"}) {
    test::ToolResult r = RunToFile({mode, "--indent=", left, right});
    EXPECT_EQ(r.exit_code, 6) << mode;
    // An opening and a closing line per level, plus the two changed lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 * kDepth + 2) << mode;
  }

  test::ToolResult same = RunToFile({"--indent=", left, left});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out.substr(0, 8), " map[a:[");
}

}  // namespace
}  // namespace kestrel::cli
