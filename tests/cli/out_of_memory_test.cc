// Memory that runs out (an address space limit in the tool's process) ends
// the tool with a message and status 5, not with an uncaught exception.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

// Enough for the tool to start and compare small documents, far too little
// for two arrays of a million differing arrays.
constexpr size_t kLimit = size_t{64} << 20;

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any useful limit";
#elif defined(__SANITIZE_THREAD__)
    // ThreadSanitizer maps its fixed heap range at startup and crashes
    // there under any address-space limit, before the tool runs.
    GTEST_SKIP() << "ThreadSanitizer cannot start under an address-space limit";
#endif
    std::string tmpl = (fs::temp_directory_path() / "kestrel-oom-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* digit : {"1", "2"}) {
      std::string doc = "[";
      for (int i = 0; i < 1000000; ++i) doc += (i ? ",[" : "[") + std::string(digit) + "]";
      std::ofstream(dir_ / (std::string(digit) + ".json")) << doc << "]";
    }
    std::ofstream(dir_ / "small.json") << "[1]";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  test::ToolResult Run(std::vector<std::string> args, size_t limit = kLimit) {
    return test::RunTool({.args = std::move(args),
                          .dir = dir_,
                          .out = test::OutputFile{},
                          .address_space_limit = limit});
  }

  // Writes `text` and then a hole up to `size` bytes: a file that large on
  // no more disk than a page.
  void WriteSparse(const std::string& name, const std::string& text, off_t size) {
    int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    int truncated = ::ftruncate(fd, size);
    int error = errno;
    ::close(fd);
    if (truncated != 0 && error == EFBIG) GTEST_SKIP() << "no file of " << size << " bytes here";
    ASSERT_EQ(truncated, 0) << std::strerror(error);
  }

  fs::path dir_;
};

TEST_F(OutOfMemoryTest, EndsWithAMessageAndStatus5) {
  test::ToolResult small = Run({"small.json", "small.json"});
  EXPECT_EQ(small.Status(), "0") << small.err;

  for (std::vector<std::string> args : {std::vector<std::string>{"1.json", "2.json"},
                                        std::vector<std::string>{"-r", "1.json", "2.json"}}) {
    test::ToolResult r = Run(args);
    EXPECT_EQ(r.Status(), "5") << args[0];
    EXPECT_EQ(r.err, "Error: out of memory\n") << args[0];
  }
}

// The right file decodes on a thread of its own when both are regular files;
// its memory running out is its own failure, shown only when the left file
// is good, as if the two had been read one after the other.
TEST_F(OutOfMemoryTest, LeftFileOutcomeComesFirst) {
  // Far too large to decode under the limit, however the reader sizes it.
  std::string huge = "[";
  for (int i = 0; i < 20000000; ++i) huge += "0,";
  std::ofstream(dir_ / "huge.json") << huge << "0]";
  huge.clear();
  // Takes a while to decode, so that the right file runs out long before.
  std::string slow = "[";
  for (int i = 0; i < 400000; ++i) slow += "12345.678,";
  std::ofstream(dir_ / "slow_bad.json") << slow << "x]";
  std::ofstream(dir_ / "bad.json") << "{";

  struct Case {
    std::string left, right, status, err;
  } cases[] = {
      {"slow_bad.json", "huge.json", "4",
       "Error: cannot parse slow_bad.json: invalid character 'x' looking for beginning of value\n"},
      {"bad.json", "huge.json", "4",
       "Error: cannot parse bad.json: unexpected end of JSON input\n"},
      {"small.json", "huge.json", "5", "Error: out of memory\n"},
      {"huge.json", "small.json", "5", "Error: out of memory\n"},
  };
  for (const Case& c : cases) {
    test::ToolResult r = Run({c.left, c.right});
    EXPECT_EQ(r.Status(), c.status) << c.left << " " << c.right;
    EXPECT_EQ(r.err, c.err) << c.left << " " << c.right;
  }
}

// Memory is taken as the text needs it, not by the size of the file: a huge
// file that fails at its first byte reports its syntax error, and so do two
// of them read side by side.
TEST_F(OutOfMemoryTest, AHugeFileIsNotHeldAgainstTheLimitBeforeItIsRead) {
  struct Case {
    const char* name;
    off_t size;
    size_t limit;
  };
  for (Case c : {Case{"1g.json", off_t{1} << 30, size_t{256} << 20},
                 Case{"1t.json", off_t{1} << 40, kLimit}}) {
    WriteSparse(c.name, "x", c.size);
    if (IsSkipped()) return;
    for (std::vector<std::string> args : {std::vector<std::string>{c.name, "small.json"},
                                          std::vector<std::string>{"small.json", c.name},
                                          std::vector<std::string>{c.name, c.name}}) {
      test::ToolResult r = Run(args, c.limit);
      EXPECT_EQ(r.Status(), "4") << args[0] << " " << args[1];
      EXPECT_EQ(r.err, std::string("Error: cannot parse ") + c.name +
                           ": invalid character 'x' looking for beginning of value\n")
          << args[0] << " " << args[1];
    }
  }
}

// A large document whose values do need more than the limit still ends with
// the message and status 5: one whose top-level array outgrows the limit,
// and one whose many small arrays do.
TEST_F(OutOfMemoryTest, ALargeDocumentThatNeedsTheMemoryRunsOut) {
  std::string wide = "[1";
  for (int i = 1; i < 3000000; ++i) wide += ",1";
  std::ofstream(dir_ / "wide.json") << wide << "]";
  std::string many = "[[1,1,1,1,1,1,1,1,1,1]";
  for (int i = 1; i < 400000; ++i) many += ",[1,1,1,1,1,1,1,1,1,1]";
  std::ofstream(dir_ / "many.json") << many << "]";
  for (const char* name : {"wide.json", "many.json"}) {
    test::ToolResult r = Run({name, name});
    EXPECT_EQ(r.Status(), "5") << name;
    EXPECT_EQ(r.err, "Error: out of memory\n") << name;
  }
}

}  // namespace
}  // namespace kestrel::cli
