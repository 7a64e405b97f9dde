// End-to-end cases: every directory beside this file is a case, one or more
// runs of the tool over the same input files.
//
// A run is a directory holding
//   args      one argument per line (an empty line is an empty argument)
//   env       optional, NAME=VALUE lines added to the environment
//   stdout    expected standard output (missing: empty)
//   stderr    expected standard error (missing: empty)
//   status    expected exit status
// The case directory itself is a run when it holds `args`, and so is each
// subdirectory of it that holds `args`; such a run is named
// <case>_<subdirectory> (other subdirectories may serve as inputs). The case
// directory holds the input files, whatever the arguments name:
//   array_changed/left.json, right.json   the inputs
//   array_changed/args, status, stdout    run array_changed
//   array_changed/json/args, ...          run array_changed_json
// Every run has the case directory as working directory, argv[0] "kestrel",
// standard input from /dev/null, and TERM and the colour variables
// (NO_COLOR, CLICOLOR_FORCE, FORCE_COLOR) unset unless `env` sets them. Output
// and status must match byte for byte.
//
// KESTREL_UPDATE_CASES=1 rewrites the expected files of every run from the
// actual one instead of comparing, so that a change of behaviour shows up in
// review.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

struct CaseRun {
  std::string name;  // the test's name
  fs::path dir;      // holds the run's files
  fs::path inputs;   // the case directory: the working directory
};

void PrintTo(const CaseRun& run, std::ostream* os) { *os << run.dir.string(); }

std::vector<fs::path> SortedSubdirectories(const fs::path& dir) {
  std::vector<fs::path> dirs;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory()) dirs.push_back(entry.path());
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::vector<CaseRun> Runs() {
  std::vector<CaseRun> runs;
  for (const fs::path& inputs : SortedSubdirectories(KESTREL_CASES_DIR)) {
    const std::string name = inputs.filename().string();
    const size_t first = runs.size();
    if (fs::exists(inputs / "args")) runs.push_back({name, inputs, inputs});
    for (const fs::path& dir : SortedSubdirectories(inputs)) {
      if (fs::exists(dir / "args")) {
        runs.push_back({name + "_" + dir.filename().string(), dir, inputs});
      }
    }
    // A case without a run still shows up, as a failure.
    if (runs.size() == first) runs.push_back({name, inputs, inputs});
  }
  return runs;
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

class CaseTest : public ::testing::TestWithParam<CaseRun> {};

TEST_P(CaseTest, MatchesExpectedOutput) {
  const CaseRun& param = GetParam();
  const fs::path& dir = param.dir;
  std::string args;
  ASSERT_TRUE(ReadFile(dir / "args", &args)) << "no args file in " << dir;
  ToolRun run = {.args = Lines(args), .dir = param.inputs, .unset_env = {"TERM"}};
  for (const std::string& line : Lines(ReadFileOrEmpty(dir / "env"))) {
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << "env line is not NAME=VALUE: " << line;
    run.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ToolResult result = RunTool(run);

  const char* update = std::getenv("KESTREL_UPDATE_CASES");
  if (update != nullptr && std::string(update) == "1") {
    Rewrite(dir / "stdout", result.out, false);
    Rewrite(dir / "stderr", result.err, false);
    Rewrite(dir / "status", result.Status() + "\n", true);
    return;
  }

  std::string status;
  ASSERT_TRUE(ReadFile(dir / "status", &status)) << "no status file in " << dir;
  EXPECT_EQ(result.Status(), Lines(status).empty() ? "" : Lines(status).front()) << "exit status";
  std::string out = ReadFileOrEmpty(dir / "stdout");
  EXPECT_TRUE(result.out == out) << "standard output differs (- expected, + actual):\n"
                                 << LineDiff(out, result.out);
  std::string err = ReadFileOrEmpty(dir / "stderr");
  EXPECT_TRUE(result.err == err) << "standard error differs (- expected, + actual):\n"
                                 << LineDiff(err, result.err);
}

std::string TestName(const ::testing::TestParamInfo<CaseRun>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(Runs()), TestName);

}  // namespace
}  // namespace kestrel::test
