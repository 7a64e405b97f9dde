// The help screen follows the width of the terminal on standard input. Each
// case runs the tool in a child process whose standard input is a
// pseudo-terminal of the given size.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/app.h"
#include "gtest/gtest.h"

namespace kestrel::cli {
namespace {

constexpr std::string_view kHelp60 =
    "Usage:\n"
    "  kestrel [OPTIONS] FILE_1 FILE_2\n"
    "\n"
    "Application Options:\n"
    "  -i, --ignore=               paths to ignore (glob)\n"
    "      --indent=               indent string (default: \"\\t\")\n"
    "  -t, --show-types            show types\n"
    "      --json                  json-style output\n"
    "      --ignore-excess         ignore excess keys and array\n"
    "                              elements\n"
    "      --ignore-values         ignore scalar's values (only\n"
    "                              type is compared)\n"
    "  -r, --report                output report format\n"
    "      --slice-myers           use myers algorithm for slices\n"
    "      --stream                treat FILE_1 and FILE_2 as\n"
    "                              JSON streams\n"
    "      --stream-lines          read JSON stream line by line\n"
    "                              (expecting 1 JSON value per\n"
    "                              line)\n"
    "      --stream-ignore-excess  ignore excess values in JSON\n"
    "                              stream\n"
    "      --stream-validate       compare FILE_2 JSON stream\n"
    "                              against FILE_1 single value\n"
    "  -v, --version               print release version\n"
    "\n"
    "Help Options:\n"
    "  -h, --help                  Show this help message\n"
    "\n";

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the tool with `args` and a terminal of `columns` columns on standard
// input; returns its exit status and standard output.
Outcome RunOnTerminal(std::vector<std::string> args, unsigned short columns) {
  Outcome run;
  int master, slave;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(RealMain(static_cast<int>(args.size()), argv.data()));
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  close(master);
  close(slave);
  return run;
}

TEST(HelpWidthTest, WrapsForTheTerminalOnStandardInput) {
  Outcome narrow = RunOnTerminal({"kestrel", "-h"}, 60);
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.out, kHelp60);

  // A terminal that reports 0 columns counts as 80 wide.
  Outcome zero = RunOnTerminal({"kestrel", "--help"}, 0);
  EXPECT_EQ(zero.status, 0);
  EXPECT_NE(zero.out.find("(expecting 1 JSON\n                              value per line)\n"),
            std::string::npos)
      << zero.out;

  Outcome wide = RunOnTerminal({"/some/where/kestrel", "-h"}, 93);
  EXPECT_EQ(wide.status, 0);
  EXPECT_TRUE(wide.out.starts_with("Usage:\n  kestrel [OPTIONS] FILE_1 FILE_2\n")) << wide.out;
  EXPECT_NE(wide.out.find("  --stream-lines          read JSON stream line by line (expecting 1 "
                          "JSON value per line)\n"),
            std::string::npos)
      << wide.out;
}

}  // namespace
}  // namespace kestrel::cli
