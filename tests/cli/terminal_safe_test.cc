// Text from the inputs that reaches a terminal cannot act on it: keys and
// values holding escape sequences, carriage returns, backspaces, DEL, C1
// controls and bidirectional overrides are shown escaped when standard
// output is a terminal, and byte for byte as they are otherwise.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

// A key that resets the terminal and returns the cursor; a value that sets
// the window title, then backspace, DEL, CSI 2J (clear the screen), a
// right-to-left override and an isolate, tab and line feed; a key that paths
// quote.
constexpr char kLeft[] =
    R"({"t\u001bc\r": "v\u001b]0;title\u0007\b\u007f\u009b2J\u202e\u2066\tx\ny",)"
    R"( "q.\u001b": 1, "same": 1})";
constexpr char kRight[] = R"({"t\u001bc\r": "w", "q.\u001b": 2, "same": 1})";

class TerminalSafeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kestrel-safe-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "left.json") << kLeft;
    std::ofstream(dir_ / "right.json") << kRight;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  test::ToolResult Run(std::vector<std::string> args, test::Output out, const char* term) {
    args.push_back("left.json");
    args.push_back("right.json");
    return test::RunTool({.args = args, .dir = dir_, .env = {{"TERM", term}}, .out = out});
  }

  fs::path dir_;
};

TEST_F(TerminalSafeTest, EscapedOnATerminalInEveryForm) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{},
       " map[\n"
       "-\tq.\\x1b: 1\n"
       "+\tq.\\x1b: 2\n"
       " \tsame: 1\n"
       "-\tt\\x1bc\\x0d: v\\x1b]0;title\\x07\\x08\\x7f\\u009b2J\\u202e\\u2066\tx\ny\n"
       "+\tt\\x1bc\\x0d: w\n"
       " ]\n"},
      {{"-t"},
       " map[string]interface {} map[\n"
       "-\tq.\\x1b: float64 1\n"
       "+\tq.\\x1b: float64 2\n"
       " \tsame: float64 1\n"
       "-\tt\\x1bc\\x0d: string v\\x1b]0;title\\x07\\x08\\x7f\\u009b2J\\u202e\\u2066\tx\ny\n"
       "+\tt\\x1bc\\x0d: string w\n"
       " ]\n"},
      // Keys are quoted already; JSON strings get JSON escapes, so they stay JSON.
      {{"--json"},
       " {\n"
       "-\t\"q.\\x1b\": 1,\n"
       "+\t\"q.\\x1b\": 2,\n"
       " \t\"same\": 1,\n"
       "-\t\"t\\x1bc\\r\": "
       "\"v\\u001b]0;title\\u0007\\u0008\\u007f\\u009b2J\\u202e\\u2066\\tx\\ny\",\n"
       "+\t\"t\\x1bc\\r\": \"w\"\n"
       " }\n"},
      // The path quotes the key with a dot and leaves the other one bare.
      {{"-r"},
       "- .\"q.\\x1b\": 1\n"
       "+ .\"q.\\x1b\": 2\n"
       "- .t\\x1bc\\x0d: v\\x1b]0;title\\x07\\x08\\x7f\\u009b2J\\u202e\\u2066\tx\ny\n"
       "+ .t\\x1bc\\x0d: w\n"},
      {{"-r", "--json"},
       "- .\"q.\\x1b\": 1\n"
       "+ .\"q.\\x1b\": 2\n"
       "- .t\\x1bc\\x0d: \"v\\u001b]0;title\\u0007\\u0008\\u007f\\u009b2J\\u202e\\u2066\\tx\\ny\"\n"
       "+ .t\\x1bc\\x0d: \"w\"\n"},
  };
  for (const Case& c : cases) {
    // TERM=dumb turns colour off, not the escapes.
    test::ToolResult r = Run(c.args, test::Terminal{}, "dumb");
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_EQ(r.out, c.expected) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(TerminalSafeTest, OwnColourSequencesStay) {
  test::ToolResult r = Run({"-r"}, test::Terminal{}, "xterm");
  EXPECT_EQ(r.out,
            "- .\"q.\\x1b\": \x1b[31m1\x1b[0m\n"
            "+ .\"q.\\x1b\": \x1b[32m2\x1b[0m\n"
            "- .t\\x1bc\\x0d: \x1b[31mv\\x1b]0;title\\x07\\x08\\x7f\\u009b2J\\u202e\\u2066\tx\ny"
            "\x1b[0m\n"
            "+ .t\\x1bc\\x0d: \x1b[32mw\x1b[0m\n");
}

TEST_F(TerminalSafeTest, RawOffATerminal) {
  test::ToolResult plain = Run({}, test::OutputFile{}, "xterm");
  EXPECT_EQ(plain.out,
            " map[\n"
            "-\tq.\x1b: 1\n"
            "+\tq.\x1b: 2\n"
            " \tsame: 1\n"
            "-\tt\x1b"
            "c\r: v\x1b]0;title\a\b\x7f\u009b2J\u202e\u2066\tx\ny\n"
            "+\tt\x1b"
            "c\r: w\n"
            " ]\n");
  test::ToolResult json = Run({"-r", "--json"}, test::OutputPipe{}, "xterm");
  EXPECT_EQ(json.out,
            "- .\"q.\\x1b\": 1\n"
            "+ .\"q.\\x1b\": 2\n"
            "- .t\x1b"
            "c\r: \"v\\u001b]0;title\\u0007\\u0008\x7f\u009b2J\u202e\u2066\\tx\\ny\"\n"
            "+ .t\x1b"
            "c\r: \"w\"\n");
}

}  // namespace
}  // namespace kestrel::cli
