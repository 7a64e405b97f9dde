// Standard output that cannot take what the tool writes: a full device, a
// closed descriptor, a pipe nobody reads. The failure is never reported as
// success, in any output mode.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

class WriteFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kestrel-write-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "left.json") << R"({"a": 1, "b": [1, 2]})";
    std::ofstream(dir_ / "right.json") << R"({"a": 2, "b": [1, 2], "c": true})";
    // A report far larger than the tool's output buffer.
    std::string many = "[";
    for (int i = 0; i < 200000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    std::ofstream(dir_ / "many.json") << many << "]";
    std::ofstream(dir_ / "empty.json") << "[]";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  test::ToolResult Run(std::vector<std::string> args, test::Output out,
                       bool ignore_sigpipe = false) {
    return test::RunTool(
        {.args = std::move(args), .dir = dir_, .out = out, .ignore_sigpipe = ignore_sigpipe});
  }

  fs::path dir_;
};

const std::vector<std::vector<std::string>> kModes = {
    {"left.json", "right.json"},        // differ
    {"left.json", "left.json"},         // identical
    {"-r", "left.json", "right.json"},  // report
    {"--json", "left.json", "right.json"},
    {"-r", "empty.json", "many.json"},  // a report of many pieces
    {"empty.json", "many.json"},        // a rendering of many pieces
    {"-h"},
};

std::string Describe(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + a;
  return s;
}

TEST_F(WriteFailureTest, FailedWriteEndsWithStatus5AndTheReason) {
  struct Case {
    const char* name;
    test::Output out;
    bool ignore_sigpipe;
    const char* reason;
  } cases[] = {
      {"/dev/full", test::OutputFull{}, false, "No space left on device"},
      {"closed", test::OutputClosed{}, false, "Bad file descriptor"},
      {"broken pipe, SIGPIPE ignored", test::OutputBrokenPipe{}, true, "Broken pipe"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : kModes) {
      test::ToolResult r = Run(args, c.out, c.ignore_sigpipe);
      EXPECT_EQ(r.Status(), "5") << c.name << Describe(args);
      EXPECT_EQ(r.err, std::string("Error: cannot write output: ") + c.reason + "\n")
          << c.name << Describe(args);
    }
  }
}

// As for other tools: a pipe closed under the default disposition ends the
// tool quietly by SIGPIPE.
TEST_F(WriteFailureTest, BrokenPipeEndsQuietly) {
  for (const std::vector<std::string>& args : kModes) {
    test::ToolResult r = Run(args, test::OutputBrokenPipe{});
    EXPECT_EQ(r.signal, SIGPIPE) << Describe(args);
    EXPECT_EQ(r.err, "") << Describe(args);
  }
}

}  // namespace
}  // namespace kestrel::cli
