// The two input files decode at the same time, yet the outcome is that of
// decoding the left one first: its error wins over the right one's, and a
// right file that never ends cannot hold it back.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

class InputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "inputs_test_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ::mkdir(dir_.c_str(), 0755);
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
    return dir_ + name;
  }

  // A left document that takes a while to decode and is broken at its end.
  std::string SlowBadLeft() {
    std::string text = "[";
    for (int i = 0; i < 400000; ++i) text += "12345.678,";
    text += "x]";
    return Write("slow_bad.json", text);
  }

  test::ToolResult Run(const std::string& left, const std::string& right) {
    return test::RunTool({.args = {left, right}, .timeout = std::chrono::seconds(30)});
  }

  std::string dir_;
};

TEST_F(InputsTest, LeftErrorWinsOverARightErrorFoundFirst) {
  std::string left = SlowBadLeft();
  std::string expected =
      "Error: cannot parse " + left + ": invalid character 'x' looking for beginning of value\n";
  std::string bad = Write("bad.json", "{");
  std::string missing = dir_ + "missing.json";
  // The right file fails at once; repeated, since the order is a race.
  for (int i = 0; i < 5; ++i) {
    for (const std::string& right : {bad, missing}) {
      test::ToolResult r = Run(left, right);
      EXPECT_EQ(r.exit_code, 4) << right;
      EXPECT_EQ(r.err, expected) << right;
      EXPECT_EQ(r.out, "");
    }
  }
  // Both unreadable: the left one is named.
  test::ToolResult r = Run(dir_ + "gone.json", missing);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "Error: cannot read " + dir_ + "gone.json\n");
}

TEST_F(InputsTest, RightErrorWhenLeftIsGood) {
  std::string left = Write("good.json", "[1, 2]");
  test::ToolResult r = Run(left, Write("bad.json", "[1, 2"));
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Error: cannot parse " + dir_ + "bad.json: unexpected end of JSON input\n");
  r = Run(left, dir_ + "missing.json");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "Error: cannot read " + dir_ + "missing.json\n");
}

TEST_F(InputsTest, RightThatNeverEndsDoesNotHoldBackLeftError) {
  std::string left = Write("bad.json", "[1,");
  std::string expected = "Error: cannot parse " + left + ": unexpected end of JSON input\n";
  // Opening a FIFO that nobody writes to blocks for good; /dev/zero never
  // runs out of bytes.
  std::string fifo = dir_ + "fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& right : {fifo, std::string("/dev/zero")}) {
    test::ToolResult r = Run(left, right);
    EXPECT_FALSE(r.timed_out) << right;
    EXPECT_EQ(r.exit_code, 4) << right;
    EXPECT_EQ(r.err, expected) << right;
  }
}

}  // namespace
}  // namespace kestrel::cli
