// Runs the kestrel tool (or kestrel-patch, or another program) in a child process for a test:
// chosen arguments, environment, working directory and standard streams, and
// collects its exit status, standard output and standard error.
//
//   ToolResult run = RunTool({.args = {"-r", "left.json", "right.json"},
//                             .dir = inputs,
//                             .out = Terminal{.columns = 60}});
//   EXPECT_EQ(run.exit_code, 6);
//
// Standard output and standard error are read while the tool runs, and bytes
// for standard input are written at the same time, so no amount of output
// stalls the run. A run that outlives its timeout is killed (the child this
// call started, nothing else). When the tool cannot be started or times out
// the current test gets a non-fatal failure saying why.
#ifndef KESTREL_TESTS_TESTING_TOOL_RUNNER_H_
#define KESTREL_TESTS_TESTING_TOOL_RUNNER_H_

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrel::test {

// The kestrel binary of this build.
std::filesystem::path KestrelBinary();
// The kestrel-patch binary of this build.
std::filesystem::path KestrelPatchBinary();

// A pseudo-terminal of the given size, in raw mode: the bytes read from it
// are exactly those the tool wrote.
struct Terminal {
  unsigned short columns = 80;
  unsigned short rows = 24;
};

// Standard input: /dev/null.
struct DevNull {};
// Standard input: the file at `path` (relative to the run's directory).
struct InputFile {
  std::filesystem::path path;
};
// Standard input: a pipe that holds `bytes` and then ends.
struct InputPipe {
  std::string bytes;
};
using Input = std::variant<DevNull, InputFile, InputPipe, Terminal>;

// Standard output: a pipe.
struct OutputPipe {};
// Standard output: a regular file (a fresh, unnamed one).
struct OutputFile {};
// Standard output: /dev/full, where every write fails with ENOSPC.
struct OutputFull {};
// Standard output: closed.
struct OutputClosed {};
// Standard output: a pipe whose read end is closed before the tool starts,
// so that a write raises SIGPIPE (or fails with EPIPE when it is ignored).
struct OutputBrokenPipe {};
using Output =
    std::variant<OutputPipe, OutputFile, Terminal, OutputFull, OutputClosed, OutputBrokenPipe>;

// Every member has a default, so designated initializers may name any few.
struct ToolRun {
  // The arguments after argv[0].
  std::vector<std::string> args = {};
  // The working directory; empty means this process's.
  std::filesystem::path dir = {};
  // NAME -> VALUE entries added to this process's environment, replacing
  // any of the same name. The colour variables (NO_COLOR, CLICOLOR_FORCE,
  // FORCE_COLOR) of this process are never passed on: only these set them.
  std::map<std::string, std::string> env = {};
  // Names removed from this process's environment (`env` still applies).
  std::vector<std::string> unset_env = {};
  Input in = DevNull{};
  // Standard output; standard error is always a pipe. Only a pipe, a file or
  // a terminal gives ToolResult::out.
  Output out = OutputPipe{};
  // The tool starts with SIGPIPE ignored instead of at its default.
  bool ignore_sigpipe = false;
  // A limit on the tool's address space (RLIMIT_AS) in bytes; 0: none.
  size_t address_space_limit = 0;
  std::string argv0 = "kestrel";
  std::filesystem::path program = KestrelBinary();
  // The tool is killed when it runs longer.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

struct ToolResult {
  // The exit status, or -1 when the tool did not exit by itself.
  int exit_code = -1;
  // The signal that ended the tool, or 0.
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;

  // "6" for an exit status, "signal 9" for a signal, "not run" otherwise.
  std::string Status() const;
};

ToolResult RunTool(const ToolRun& run);

}  // namespace kestrel::test

#endif  // KESTREL_TESTS_TESTING_TOOL_RUNNER_H_
