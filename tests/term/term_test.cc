/*
 * Checks terminal detection, the width query and Writer against real descriptors. A
 * pseudo-terminal supplies the positive case, while pipes, a closed descriptor and /dev/null must
 * report no terminal and width 0. Writer is tested through a pipe for order and completeness, and
 * on an invalid descriptor for its error reporting.
 */
#include "term/term.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "term/writer.h"

namespace kestrel::term {
namespace {

// A pseudo-terminal pair, closed at the end of the test.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // Stays -1 if openpty fails, so TearDown then closes no real descriptor.
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, TerminalAndItsWidth) {
  struct winsize size = {};
  size.ws_col = 60;
  size.ws_row = 20;
  ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
  EXPECT_TRUE(IsTerminal(slave_));
  EXPECT_EQ(TerminalWidth(slave_), 60);
}

TEST(TermTest, PipesAndClosedDescriptorsAreNoTerminals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_EQ(TerminalWidth(fds[1]), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_EQ(TerminalWidth(fds[0]), 0);
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(IsTerminal(null));
  EXPECT_EQ(TerminalWidth(null), 0);
  close(null);
}

// Reads everything from `fd` until end of file.
std::string ReadAll(int fd) {
  std::string data;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<size_t>(n));
  return data;
}

TEST(WriterTest, KeepsOrderAcrossSmallAndLargePieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Longer than kCapacity by 17 bytes, so this piece alone exceeds it.
  std::string large(Writer::kCapacity + 17, 'x');
  std::string expected;
  // The reader runs in a child so that the pipe never fills up.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    Writer w(fds[1]);
    w.Write("head ");
    w.Write(large);
    w.Write(" tail");
    // _exit skips the exit handlers and stdio buffers copied from the test process; the status
    // carries Flush's result.
    _exit(w.Flush() ? 0 : 1);
  }
  // ReadAll would never see end of file while this process still held a write end.
  close(fds[1]);
  std::string got = ReadAll(fds[0]);
  close(fds[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, "head " + large + " tail");
}

TEST(WriterTest, ReportsFailedWrites) {
  Writer w(-1);
  EXPECT_EQ(w.error(), 0);
  w.Write("lost");
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(w.error(), EBADF);
}

}  // namespace
}  // namespace kestrel::term
