// Colour on a terminal. The switch that turns colour off is decided once when
// the program starts, from TERM and from whether standard output is a
// terminal, so each case runs the built tool in a fresh process whose standard
// output is a pseudo-terminal (or a regular file) and whose environment sets
// TERM as the case asks.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

// The build tells this test where the tool is.
fs::path ToolPath() { return KESTREL_BINARY; }

// This process's environment without TERM, plus TERM=`term` when given.
std::vector<std::string> Environment(const std::optional<std::string>& term) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("TERM=")) continue;
    env.push_back(entry);
  }
  if (term) env.push_back("TERM=" + *term);
  return env;
}

// A scratch directory holding the two input documents; removed on exit.
class Inputs {
 public:
  Inputs(const std::string& left, const std::string& right) {
    std::string tmpl = (fs::temp_directory_path() / "kestrel-color-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::ofstream(dir_ / "left.json") << left;
    std::ofstream(dir_ / "right.json") << right;
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the tool in `dir` with `args` after argv[0]; standard output goes to
// `out_fd`, standard input is /dev/null.
pid_t Spawn(const fs::path& dir, std::vector<std::string> args,
            const std::optional<std::string>& term, int out_fd) {
  args.insert(args.begin(), "kestrel");
  std::vector<std::string> env = Environment(term);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string tool = ToolPath().string();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out_fd, 1) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execve(tool.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Standard output on a pseudo-terminal in raw mode, so that the bytes read
// from the master side are exactly those the tool wrote.
Outcome RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args,
                      const std::optional<std::string>& term) {
  Outcome run;
  struct termios raw = {};
  cfmakeraw(&raw);
  int master, slave;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  pid_t pid = Spawn(dir, args, term, slave);
  close(slave);
  char buf[4096];
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      run.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the tool has exited and closed its side
    }
  }
  close(master);
  run.status = Wait(pid);
  return run;
}

Outcome RunToFile(const fs::path& dir, const std::vector<std::string>& args,
                  const std::optional<std::string>& term) {
  Outcome run;
  fs::path path = dir / "out.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << path;
    return run;
  }
  pid_t pid = Spawn(dir, args, term, fd);
  close(fd);
  run.status = Wait(pid);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  run.out = s.str();
  return run;
}

constexpr char kLeft[] = R"({"a": 1, "b": 2})";
constexpr char kRight[] = R"({"a": 2, "b": 2})";

// Red around left values, green around right ones; the marker, indentation,
// key and the identical member stay uncoloured.
constexpr char kColoured[] =
    " map[\n"
    "-\ta: \x1b[31m1\x1b[0m\n"
    "+\ta: \x1b[32m2\x1b[0m\n"
    " \tb: 2\n"
    " ]\n";
constexpr char kPlain[] =
    " map[\n"
    "-\ta: 1\n"
    "+\ta: 2\n"
    " \tb: 2\n"
    " ]\n";

class ColorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ToolPath())) GTEST_FAIL() << "the tool is not built at " << ToolPath();
  }
};

TEST_F(ColorTest, TerminalColoursUnlessTermIsDumb) {
  Inputs inputs(kLeft, kRight);
  struct Case {
    const char* name;
    std::optional<std::string> term;
    const char* expected;
  } cases[] = {
      {"TERM unset", std::nullopt, kColoured},
      {"TERM=xterm", "xterm", kColoured},
      {"TERM empty", "", kColoured},
      {"TERM=DUMB", "DUMB", kColoured},  // only the exact lower-case word counts
      {"TERM=dumb", "dumb", kPlain},
  };
  for (const Case& c : cases) {
    Outcome run = RunOnTerminal(inputs.dir(), {"left.json", "right.json"}, c.term);
    EXPECT_EQ(run.status, 6) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

TEST_F(ColorTest, ColoursOnlyValuesInEveryLayout) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"report",
       kLeft,
       kRight,
       {"-r"},
       "- .a: \x1b[31m1\x1b[0m\n"
       "+ .a: \x1b[32m2\x1b[0m\n"},
      // The JSON form is wrapped whole, quotes included; the comma stays outside.
      {"json",
       R"({"a": "x", "b": 2})",
       R"({"a": "y", "b": 2})",
       {"--json"},
       " {\n"
       "-\t\"a\": \x1b[31m\"x\"\x1b[0m,\n"
       "+\t\"a\": \x1b[32m\"y\"\x1b[0m,\n"
       " \t\"b\": 2\n"
       " }\n"},
      {"types",
       kLeft,
       kRight,
       {"-t"},
       " map[string]interface {} map[\n"
       "-\ta: \x1b[31mfloat64 1\x1b[0m\n"
       "+\ta: \x1b[32mfloat64 2\x1b[0m\n"
       " \tb: float64 2\n"
       " ]\n"},
      // Missing values are red, excess ones green, a whole container in one wrap.
      {"missing and excess",
       R"({"m": [1, 2], "s": [1]})",
       R"({"e": {"k": true}, "s": [1, 3]})",
       {},
       " map[\n"
       "+\te: \x1b[32mmap[k:true]\x1b[0m\n"
       "-\tm: \x1b[31m[1 2]\x1b[0m\n"
       " \ts: [\n"
       " \t\t1\n"
       "+\t\t\x1b[32m3\x1b[0m\n"
       " \t]\n"
       " ]\n"},
      {"kinds differ",
       "[1]",
       R"("s")",
       {},
       "-\x1b[31m[1]\x1b[0m\n"
       "+\x1b[32ms\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    Inputs inputs(c.left, c.right);
    std::vector<std::string> args = c.args;
    args.push_back("left.json");
    args.push_back("right.json");
    Outcome run = RunOnTerminal(inputs.dir(), args, "xterm");
    EXPECT_EQ(run.status, 6) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

TEST_F(ColorTest, IdenticalDocumentsAreNeverColoured) {
  Inputs inputs(kLeft, kLeft);
  Outcome run = RunOnTerminal(inputs.dir(), {"left.json", "right.json"}, "xterm");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, " map[a:1 b:2]\n");
}

TEST_F(ColorTest, RedirectedToAFileHasNoColour) {
  Inputs inputs(kLeft, kRight);
  Outcome run = RunToFile(inputs.dir(), {"left.json", "right.json"}, "xterm");
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, kPlain);
}

}  // namespace
}  // namespace kestrel::cli
