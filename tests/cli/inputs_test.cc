// The outcome of reading the two inputs is that of decoding the left one and
// then the right one: the left one's error wins over the right one's, and a
// right file that never ends cannot hold it back. Two regular files decode
// at the same time; a pipe, a FIFO or a device is read in order, since
// reading it consumes it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

// A document larger than a pipe's buffer, so that two readers of one pipe
// would each get some of it.
std::string LargeDocument() {
  std::string text = "[";
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + ",";
  return text + "0]";
}

// Writes `bytes` to a FIFO from a thread of its own: opens it for writing,
// which waits until a reader opens it, writes and closes.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::string bytes) : path_(std::move(path)) {
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      // A reader that goes away gives EPIPE, not a signal for the test.
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (!stop_) {
        let_through_ = true;
        for (size_t done = 0; done < bytes.size();) {
          ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  ~FifoWriter() { Finish(); }

  // Returns whether a reader ever opened the FIFO. A reader that comes and
  // goes here lets a writer still waiting for one go without writing, and
  // one still writing fail.
  bool Finish() {
    if (!thread_.joinable()) return let_through_;
    bool let_through = let_through_;
    stop_ = true;
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    thread_.join();
    return let_through;
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> let_through_{false};
  std::thread thread_;
};

class InputsTest : public ::testing::Test {
 protected:
  // A directory of the test's own, so that runs side by side (other build
  // trees, other checkouts) never share a file.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "inputs_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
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

  std::string Fifo(const std::string& name) {
    std::string path = dir_ + name;
    ::unlink(path.c_str());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  test::ToolResult Run(const std::string& left, const std::string& right,
                       test::Input in = test::DevNull{}) {
    return test::RunTool(
        {.args = {left, right}, .in = std::move(in), .timeout = std::chrono::seconds(30)});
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

TEST_F(InputsTest, RightFifoIsNotOpenedWhenLeftFails) {
  std::string left = SlowBadLeft();
  std::string fifo = Fifo("fifo");
  FifoWriter writer(fifo, "[1]");
  test::ToolResult r = Run(left, fifo);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Error: cannot parse " + left +
                       ": invalid character 'x' looking for beginning of value\n");
  EXPECT_FALSE(writer.Finish()) << "the writer was let through";
}

// One pipe or FIFO named on both sides: the left side reads its document to
// the end and sees what follows it; the right side gets what is left after
// that. Repeated, since reading it from two sides at once went wrong only in
// some runs.
TEST_F(InputsTest, OneStreamOnBothSidesIsReadInOrder) {
  const std::string doc = LargeDocument();
  struct Case {
    std::string bytes, err;
  } cases[] = {
      {doc + doc, "Error: cannot parse %s: invalid character '[' after top-level value\n"},
      {doc, "Error: cannot parse %s: unexpected end of JSON input\n"},
  };
  auto expected = [](std::string err, const std::string& path) {
    return err.replace(err.find("%s"), 2, path);
  };
  for (int i = 0; i < 3; ++i) {
    for (const Case& c : cases) {
      test::ToolResult r = Run("/dev/stdin", "/dev/stdin", test::InputPipe{c.bytes});
      EXPECT_EQ(r.exit_code, 4) << c.bytes.size();
      EXPECT_EQ(r.err, expected(c.err, "/dev/stdin")) << c.bytes.size();
    }
    // A FIFO reopened on the right waits for the next writer, so only the
    // case that ends on the left.
    std::string fifo = Fifo("fifo");
    FifoWriter writer(fifo, doc + doc);
    test::ToolResult r = Run(fifo, fifo);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, expected(cases[0].err, fifo));
  }
}

// Regular files may decode at the same time: each read sees the whole file,
// also when both name the same one, or the same open file (/dev/stdin).
TEST_F(InputsTest, OneRegularFileOnBothSides) {
  std::string path = Write("doc.json", LargeDocument());
  for (int i = 0; i < 3; ++i) {
    test::ToolResult r = Run(path, path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = Run("/dev/stdin", "/dev/stdin", test::InputFile{path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

}  // namespace
}  // namespace kestrel::cli
