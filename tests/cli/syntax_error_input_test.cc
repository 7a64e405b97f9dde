// A syntax error ends the read of inputs that never end or are mostly
// holes: the tool reports it (status 4) instead of reading on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

class SyntaxErrorInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kestrel-endless-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "right.json") << "{}";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the tool on `left` and right.json; a tool that reads on is killed
  // long before it could finish.
  test::ToolResult Run(const std::string& left) {
    return test::RunTool(
        {.args = {left, "right.json"}, .dir = dir_, .timeout = std::chrono::seconds(20)});
  }

  fs::path dir_;
};

// The writer of the FIFO stays open, so its input never ends.
TEST_F(SyntaxErrorInputTest, FifoWhoseWriterStaysOpen) {
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "x", 1), 1);
  test::ToolResult r = Run("fifo");
  close(writer);
  EXPECT_EQ(r.Status(), "4");
  EXPECT_EQ(r.err,
            "Error: cannot parse fifo: invalid character 'x' looking for beginning of value\n");
}

// A regular file is still read to its end after the error, so that a read
// error there could take precedence, but its holes are not read.
TEST_F(SyntaxErrorInputTest, SparseFileOfATebibyte) {
  fs::path sparse = dir_ / "sparse.json";
  int fd = open(sparse.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);
  off_t hole = lseek(fd, 0, SEEK_HOLE);
  close(fd);
  if (hole == (off_t{1} << 40)) GTEST_SKIP() << "the file system does not report holes";
  test::ToolResult r = Run("sparse.json");
  EXPECT_EQ(r.Status(), "4");
  EXPECT_EQ(r.err,
            "Error: cannot parse sparse.json: invalid character 'x' looking for beginning of "
            "value\n");
}

}  // namespace
}  // namespace kestrel::cli
