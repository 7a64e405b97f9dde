// The runner against a stand-in program (probe.cc) whose actions show what
// the child was given and stress the collection of its output.
#include "tests/testing/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Builds a run that tests adjust field by field before handing it to RunTool. The 60 seconds only
// end a child that hangs; a test about timeouts sets its own limit.
ToolRun Probe(std::vector<std::string> actions) {
  ToolRun run;
  run.program = PROBE_BINARY;
  run.args = std::move(actions);
  run.timeout = std::chrono::seconds(60);
  return run;
}

// What `flood n` writes to each stream.
std::string Flood(size_t n) {
  // Each piece is 4096 bytes, opens with its number and is filled up with x, so a lost, doubled or
  // swapped block shows. The last piece is cut to fit: Flood(5000) is 4096 bytes starting "0:" and
  // 904 starting "1:". The probe must build the same text.
  std::string s;
  for (size_t k = 0; s.size() < n; ++k) {
    std::string piece = std::to_string(k) + ":";
    piece.resize(std::min<size_t>(n - s.size(), 4096), 'x');
    s += piece;
  }
  return s;
}

// Binary data with NULs, line feeds and high bytes. The i / 251 term keeps the pattern from
// repeating every 256 bytes: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 in the low eight
// bits.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

class ToolRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, and dir_ may be set only
    // after it has returned.
    std::string tmpl = (fs::temp_directory_path() / "kestrel-runner-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(ToolRunnerTest, ArgumentsEnvironmentAndDirectory) {
  setenv("KESTREL_RUNNER_KEEP", "kept", 1);
  setenv("KESTREL_RUNNER_DROP", "dropped", 1);
  setenv("KESTREL_RUNNER_REPLACE", "old", 1);
  ToolRun run = Probe({"env", "KESTREL_RUNNER_KEEP", "env", "KESTREL_RUNNER_DROP", "env",
                       "KESTREL_RUNNER_REPLACE", "env", "KESTREL_RUNNER_ADDED", "cwd", "argv", "",
                       "two words"});
  // KESTREL_RUNNER_REPLACE is both removed and set. Expecting "new" means that removals come
  // first; the other way round it would be unset.
  run.unset_env = {"KESTREL_RUNNER_DROP", "KESTREL_RUNNER_REPLACE"};
  run.env = {{"KESTREL_RUNNER_REPLACE", "new"}, {"KESTREL_RUNNER_ADDED", "a=b"}};
  run.dir = dir_;
  ToolResult result = RunTool(run);
  unsetenv("KESTREL_RUNNER_KEEP");
  unsetenv("KESTREL_RUNNER_DROP");
  unsetenv("KESTREL_RUNNER_REPLACE");

  EXPECT_EQ(result.exit_code, 0);
  // The directory is compared in canonical form because the temporary path may lead through a
  // symbolic link. The bracketed lines are the child's whole argument list, its own name first, so
  // the empty argument and the one with a space must each arrive as one.
  EXPECT_EQ(result.out,
            "KESTREL_RUNNER_KEEP=kept\n"
            "KESTREL_RUNNER_DROP unset\n"
            "KESTREL_RUNNER_REPLACE=new\n"
            "KESTREL_RUNNER_ADDED=a=b\n" +
                fs::canonical(dir_).string() +
                "\n"
                "[kestrel]\n[env]\n[KESTREL_RUNNER_KEEP]\n[env]\n[KESTREL_RUNNER_DROP]\n[env]\n"
                "[KESTREL_RUNNER_REPLACE]\n[env]\n[KESTREL_RUNNER_ADDED]\n[cwd]\n[argv]\n[]\n"
                "[two words]\n");

  run = Probe({"argv"});
  run.argv0 = "/some/where/kestrel";
  EXPECT_EQ(RunTool(run).out, "[/some/where/kestrel]\n[argv]\n");
}

TEST_F(ToolRunnerTest, StandardInput) {
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before a child opens it.
  std::ofstream(dir_ / "input.txt") << "from a file\n";
  struct Case {
    const char* name;
    Input in;
    std::vector<std::string> actions;
    std::string expected;
  } cases[] = {
      {"default", DevNull{}, {"in", "cat"}, "null\n"},
      {"file, relative to the directory",
       InputFile{"input.txt"},
       {"in", "cat"},
       "file\nfrom a file\n"},
      {"pipe", InputPipe{"piped\n"}, {"in", "cat"}, "pipe\npiped\n"},
      {"empty pipe", InputPipe{""}, {"in", "cat"}, "pipe\n"},
      {"terminal", Terminal{.columns = 60, .rows = 20}, {"in"}, "terminal 60x20\n"},
  };
  for (Case& c : cases) {
    ToolRun run = Probe(c.actions);
    run.dir = dir_;
    run.in = c.in;
    ToolResult result = RunTool(run);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out, c.expected) << c.name;
  }
}

// Bytes come back as written: no line feed becomes a carriage return and
// line feed on the terminal.
TEST_F(ToolRunnerTest, StandardOutput) {
  struct Case {
    const char* name;
    Output out;
    std::string expected;
  } cases[] = {
      {"pipe", OutputPipe{}, "pipe\na\nb"},
      {"file", OutputFile{}, "file\na\nb"},
      {"terminal", Terminal{.columns = 100, .rows = 30}, "terminal 100x30\na\nb"},
  };
  for (Case& c : cases) {
    // The first action names the kind of standard output, the second writes "a", a line feed and
    // "b". With no line feed at the end, one added by the runner would show.
    ToolRun run = Probe({"out", "raw"});
    run.out = c.out;
    ToolResult result = RunTool(run);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out, c.expected) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

// Outputs that refuse every write, for tests of the tool's failure paths.
TEST_F(ToolRunnerTest, StandardOutputThatCannotBeWritten) {
  // In a broken pipe the default SIGPIPE kills the child before it can report anything, so err is
  // empty. With the signal ignored the write fails instead, and the child lives to print the
  // reason.
  struct Case {
    const char* name;
    Output out;
    bool ignore_sigpipe;
    int signal;
    std::string err;
  } cases[] = {
      {"full", OutputFull{}, false, 0, "No space left on device\n"},
      {"closed", OutputClosed{}, false, 0, "Bad file descriptor\n"},
      {"broken pipe", OutputBrokenPipe{}, false, SIGPIPE, ""},
      {"broken pipe, SIGPIPE ignored", OutputBrokenPipe{}, true, 0, "Broken pipe\n"},
  };
  for (Case& c : cases) {
    ToolRun run = Probe({"try-write"});
    run.out = c.out;
    run.ignore_sigpipe = c.ignore_sigpipe;
    ToolResult result = RunTool(run);
    EXPECT_EQ(result.signal, c.signal) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST_F(ToolRunnerTest, SignalsAndLimitsAsAsked) {
  ToolRun run = Probe({"signals", "limit"});
  EXPECT_EQ(RunTool(run).out, "SIGPIPE default\nunlimited\n");
  run.ignore_sigpipe = true;
  // Large enough for a sanitizer's shadow memory.
  run.address_space_limit = size_t{1} << 46;
  // The limit is given in bytes and must reach the child unchanged: 1 << 46 is printed as
  // 70368744177664.
  EXPECT_EQ(RunTool(run).out, "SIGPIPE ignored\n" + std::to_string(size_t{1} << 46) + "\n");
}

// Far more than a pipe holds, on both streams at once: collecting one
// stream at a time would stall the child on the other.
TEST_F(ToolRunnerTest, LargeOutputOnBothStreams) {
  const size_t size = 8 << 20;
  const std::string expected = Flood(size);
  for (Output out : {Output(OutputPipe{}), Output(OutputFile{}), Output(Terminal{})}) {
    ToolRun run = Probe({"flood", std::to_string(size)});
    run.out = out;
    ToolResult result = RunTool(run);
    EXPECT_EQ(result.exit_code, 0) << out.index();
    // A plain comparison, since EXPECT_EQ would print megabytes on a mismatch. The size tells
    // whether output was lost or altered.
    EXPECT_TRUE(result.out == expected) << out.index() << ": " << result.out.size() << " bytes";
    EXPECT_TRUE(result.err == expected) << out.index() << ": " << result.err.size() << " bytes";
  }
}

TEST_F(ToolRunnerTest, LargeInputThroughAPipe) {
  const std::string input = Bytes(8 << 20);
  // The probe echoes while input is still being sent. A runner that wrote all the input before
  // reading would block on a full pipe, with the child blocked on the other one.
  ToolRun run = Probe({"cat"});
  run.in = InputPipe{input};
  ToolResult result = RunTool(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out == input) << result.out.size() << " bytes";

  // A tool that never reads its input ends normally, and so does this test.
  run = Probe({"exit", "3"});
  // Here the reader goes away with most of the input unsent, so the runner's write fails. That
  // must neither kill this process nor hide the exit code.
  run.in = InputPipe{input};
  EXPECT_EQ(RunTool(run).exit_code, 3);
}

// The tool starts like a fresh program: SIGPIPE neither ignored nor blocked
// (this process blocks it during a run, and may ignore it), and no
// descriptors but the standard three.
TEST_F(ToolRunnerTest, ChildStartsClean) {
  // An ignored signal stays ignored across exec, and a descriptor without close-on-exec stays
  // open. Both are set up here so that the runner has something to undo.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(stray, 0);
  // All nine pairs are run because each kind of input and output may open descriptors of its own
  // that could leak into the child.
  for (Input in : {Input(DevNull{}), Input(InputPipe{"x"}), Input(Terminal{})}) {
    for (Output out : {Output(OutputPipe{}), Output(OutputFile{}), Output(Terminal{})}) {
      ToolRun run = Probe({"signals", "fds"});
      run.in = in;
      run.out = out;
      EXPECT_EQ(RunTool(run).out, "SIGPIPE default\nno other descriptors\n")
          << in.index() << "/" << out.index();
    }
  }
  close(stray);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(ToolRunnerTest, TimeoutKillsTheTool) {
  // In the last case both streams reach their end while the child lives on, so the time limit must
  // also hold while waiting for the exit.
  struct Case {
    std::vector<std::string> actions;
    std::string out;
  } cases[] = {
      {{"hang"}, ""},
      {{"cwd", "hang"}, fs::current_path().string() + "\n"},  // what came before is kept
      {{"close", "hang"}, ""},                                // no output left open to wait on
  };
  for (const Case& c : cases) {
    ToolRun run = Probe(c.actions);
    run.timeout = std::chrono::milliseconds(200);
    ToolResult result;
    auto start = std::chrono::steady_clock::now();
    // RunTool reports the timeout as a test failure itself. This macro catches it and passes only
    // if there is exactly one, containing this text.
    EXPECT_NONFATAL_FAILURE(result = RunTool(run), "ran longer than 200 ms and was killed");
    // Loose enough for a slow machine, yet well below the 60 seconds of Probe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.Status(), "signal 9");
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(ToolRunnerTest, SaysWhyTheToolDidNotRun) {
  struct Case {
    const char* name;
    // Each case sets one field and leaves the others at their defaults, so the message shows which
    // step failed.
    ToolRun run;
    const char* message;
  } cases[] = {
      {"no program", {.program = dir_ / "missing"}, "cannot run"},
      {"no directory", {.dir = dir_ / "missing"}, "cannot enter"},
      {"no input file", {.in = InputFile{"missing"}}, "cannot open standard input"},
  };
  for (Case& c : cases) {
    // Names the case, as EXPECT_NONFATAL_FAILURE takes no streamed message.
    SCOPED_TRACE(c.name);
    ToolResult result;
    EXPECT_NONFATAL_FAILURE(result = RunTool(c.run), c.message);
    EXPECT_EQ(result.Status(), "not run");
  }
}

// An empty handler rather than SIG_IGN, because only a caught signal interrupts a system call; an
// ignored one would test nothing.
void Ignore(int) {}

// A signal that interrupts every few hundred microseconds, without
// SA_RESTART, breaks off poll, read, write and waitpid with EINTR.
TEST_F(ToolRunnerTest, SurvivesInterruptions) {
  struct sigaction handler = {}, old_handler = {};
  handler.sa_handler = Ignore;
  sigaction(SIGALRM, &handler, &old_handler);
  // The first pair is the interval and the second the delay before the first signal, both 300
  // microseconds. A zero delay would leave the timer off.
  struct itimerval every = {{0, 300}, {0, 300}}, old_timer = {};
  setitimer(ITIMER_REAL, &every, &old_timer);

  const std::string input = Bytes(4 << 20);
  ToolRun run = Probe({"cat", "flood", std::to_string(4 << 20)});
  run.in = InputPipe{input};
  ToolResult result = RunTool(run);

  // The timer goes back before the handler: a SIGALRM arriving under the default action would end
  // this process.
  setitimer(ITIMER_REAL, &old_timer, nullptr);
  sigaction(SIGALRM, &old_handler, nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out == input + Flood(4 << 20)) << result.out.size() << " bytes";
  EXPECT_TRUE(result.err == Flood(4 << 20)) << result.err.size() << " bytes";
}

}  // namespace
}  // namespace kestrel::test
