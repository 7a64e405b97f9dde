// End-to-end cases: every directory beside this file is one run of the tool.
//
// A case directory holds
//   args      one argument per line (an empty line is an empty argument)
//   env       optional, NAME=VALUE lines added to the environment
//   stdout    expected standard output (missing: empty)
//   stderr    expected standard error (missing: empty)
//   status    expected exit status
// and whatever input files the arguments name. The tool runs with argv[0]
// "kestrel", the case directory as working directory, standard input from
// /dev/null and TERM unset unless `env` sets it. Output and status must match
// byte for byte.
//
// KESTREL_UPDATE_CASES=1 rewrites the expected files from the actual run
// instead of comparing, so that a change of behaviour shows up in review.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(KESTREL_CASES_DIR)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadFile(const fs::path& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *contents = s.str();
  return true;
}

std::string ReadFileOrEmpty(const fs::path& path) {
  std::string contents;
  ReadFile(path, &contents);
  return contents;
}

// Splits into lines; a final line feed ends the last line rather than
// starting an empty one. Empty text has no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (start == text.size()) break;
  }
  return lines;
}

struct RunResult {
  std::string out;
  std::string err;
  std::string status;  // the exit status, or "signal N"
};

// Runs the tool in `dir` with `args` after argv[0] and `env` as the
// environment.
RunResult RunTool(const fs::path& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  RunResult result;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> argv_storage = {"kestrel"};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = env;
  for (std::string& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    close(out[0]);
    close(err[0]);
    execve(KESTREL_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.status = std::to_string(WEXITSTATUS(status));
  } else {
    result.status = "signal " + std::to_string(WTERMSIG(status));
  }
  return result;
}

// The environment of this process without TERM, plus `extra` (NAME=VALUE
// entries that replace any of the same name).
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = name_of(entry);
    if (name == "TERM") continue;
    if (std::any_of(extra.begin(), extra.end(),
                    [&](const std::string& x) { return name_of(x) == name; })) {
      continue;
    }
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Shows a line with its control bytes escaped, so that tabs, escape
// sequences and trailing spaces are visible.
std::string Visible(const std::string& line) {
  std::string s;
  for (unsigned char c : line) {
    if (c == '\t') {
      s += "\\t";
    } else if (c == '\\') {
      s += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  if (!s.empty() && s.back() == ' ') s += "<-- trailing space";
  return s;
}

// A line diff of `expected` against `actual` ("-" expected only, "+"
// actual only), from a longest common subsequence of lines.
std::string LineDiff(const std::string& expected, const std::string& actual) {
  std::vector<std::string> a = Lines(expected), b = Lines(actual);
  size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> lcs(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::string diff;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      diff += "  " + Visible(a[i++]) + "\n";
      ++j;
    } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
      diff += "+ " + Visible(b[j++]) + "\n";
    } else {
      diff += "- " + Visible(a[i++]) + "\n";
    }
  }
  const auto ends_open = [](const std::string& s) { return !s.empty() && s.back() != '\n'; };
  if (ends_open(expected) != ends_open(actual)) {
    diff += ends_open(expected) ? "(expected text has no final line feed)\n"
                                : "(actual text has no final line feed)\n";
  }
  return diff;
}

// Writes `contents` to `path`, or removes the file when `contents` is empty
// and `keep_empty` is false.
void Rewrite(const fs::path& path, const std::string& contents, bool keep_empty) {
  if (contents.empty() && !keep_empty) {
    fs::remove(path);
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

class CaseTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseTest, MatchesExpectedOutput) {
  const fs::path dir = fs::path(KESTREL_CASES_DIR) / GetParam();
  std::vector<std::string> args = Lines(ReadFileOrEmpty(dir / "args"));
  std::vector<std::string> extra = Lines(ReadFileOrEmpty(dir / "env"));
  RunResult run = RunTool(dir, args, Environment(extra));

  const char* update = std::getenv("KESTREL_UPDATE_CASES");
  if (update != nullptr && std::string(update) == "1") {
    Rewrite(dir / "stdout", run.out, false);
    Rewrite(dir / "stderr", run.err, false);
    Rewrite(dir / "status", run.status + "\n", true);
    return;
  }

  std::string status;
  ASSERT_TRUE(ReadFile(dir / "status", &status)) << "no status file in " << GetParam();
  EXPECT_EQ(run.status, Lines(status).empty() ? "" : Lines(status).front()) << "exit status";
  std::string out = ReadFileOrEmpty(dir / "stdout");
  EXPECT_TRUE(run.out == out) << "standard output differs (- expected, + actual):\n"
                              << LineDiff(out, run.out);
  std::string err = ReadFileOrEmpty(dir / "stderr");
  EXPECT_TRUE(run.err == err) << "standard error differs (- expected, + actual):\n"
                              << LineDiff(err, run.err);
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(CaseNames()), TestName);

}  // namespace
