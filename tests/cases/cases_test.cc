// End-to-end cases: every directory beside this file is a case, one or more
// runs of kestrel (or of kestrel-patch) over the same input files.
//
// A run is a directory holding
//   args      one argument per line (an empty line is an empty argument)
//   tool      optional, the program: "kestrel" (the default) or
//             "kestrel-patch"; a run without one takes its case's
//   env       optional, NAME=VALUE lines added to the environment
//   stdin     optional, the bytes standard input holds (a pipe)
//   chmod     optional, "MODE FILE" lines (MODE in octal): the working
//             copy's FILE gets MODE before the run
//   stdout    expected standard output (missing: empty)
//   stderr    expected standard error (missing: empty)
//   status    expected exit status
//   after/    optional, files the working copy must hold, byte for byte,
//             after the run (the files a run writes, such as apply -w)
//   listing   optional, the working copy's files after the run, one
//             "MODE NAME" line each (MODE in octal; the files of a run and
//             the subdirectories are not listed), so that a file left
//             behind or a changed mode shows
// The case directory itself is a run when it holds `args`, and so is each
// subdirectory of it that holds `args`; such a run is named
// <case>_<subdirectory> (other subdirectories may serve as inputs). The case
// directory holds the input files, whatever the arguments name:
//   array_changed/left.json, right.json   the inputs
//   array_changed/args, status, stdout    run array_changed
//   array_changed/json/args, ...          run array_changed_json
// Every run works in a fresh copy of the case directory (in a temporary
// directory), so that a run that writes files changes nothing here. It has
// that copy as working directory, argv[0] "kestrel" or "kestrel-patch",
// standard input from /dev/null unless `stdin` is given, and TERM and the
// colour variables (NO_COLOR, CLICOLOR_FORCE, FORCE_COLOR) unset unless
// `env` sets them. Output and status must match byte for byte.
//
// KESTREL_UPDATE_CASES=1 rewrites the expected files of every run from the
// actual one instead of comparing (the files of `after/` and `listing` only
// where they exist), so that a change of behaviour shows up in review.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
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

// The files that describe a run rather than serve it as inputs.
const std::set<std::string>& RunFiles() {
  static const std::set<std::string> names = {"args",   "tool",   "env",    "stdin",  "chmod",
                                              "stdout", "stderr", "status", "listing"};
  return names;
}

// A copy of a case directory in a temporary directory of its own, removed
// with the object.
class WorkingCopy {
 public:
  explicit WorkingCopy(const fs::path& inputs) {
    std::string pattern = (fs::temp_directory_path() / "kestrel-case-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    dir_ = root_ / inputs.filename();
    fs::copy(inputs, dir_, fs::copy_options::recursive);
  }
  ~WorkingCopy() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // Empty when the copy could not be made.
  const fs::path& dir() const { return dir_; }

 private:
  fs::path root_;
  fs::path dir_;
};

// "MODE NAME" for every regular file directly in `dir` but the run files,
// sorted by name.
std::string Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !RunFiles().contains(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) {
    struct stat st;
    if (::stat((dir / name).c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    listing += std::string(mode) + " " + name + "\n";
  }
  return listing;
}

class CaseTest : public ::testing::TestWithParam<CaseRun> {};

TEST_P(CaseTest, MatchesExpectedOutput) {
  const CaseRun& param = GetParam();
  const fs::path& dir = param.dir;
  std::string args;
  ASSERT_TRUE(ReadFile(dir / "args", &args)) << "no args file in " << dir;
  WorkingCopy copy(param.inputs);
  ASSERT_FALSE(copy.dir().empty()) << "cannot copy " << param.inputs;
  ToolRun run = {.args = Lines(args), .dir = copy.dir(), .unset_env = {"TERM"}};
  std::string tool;
  if (!ReadFile(dir / "tool", &tool)) ReadFile(param.inputs / "tool", &tool);
  tool = Lines(tool).empty() ? "kestrel" : Lines(tool).front();
  if (tool == "kestrel-patch") {
    run.argv0 = tool;
    run.program = KestrelPatchBinary();
  } else {
    ASSERT_EQ(tool, "kestrel") << "unknown tool in " << dir;
  }
  for (const std::string& line : Lines(ReadFileOrEmpty(dir / "env"))) {
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << "env line is not NAME=VALUE: " << line;
    run.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string input;
  if (ReadFile(dir / "stdin", &input)) run.in = InputPipe{input};
  for (const std::string& line : Lines(ReadFileOrEmpty(dir / "chmod"))) {
    std::istringstream fields(line);
    std::string mode, file;
    ASSERT_TRUE(fields >> mode >> file) << "chmod line is not MODE FILE: " << line;
    ASSERT_EQ(::chmod((copy.dir() / file).c_str(), std::stoul(mode, nullptr, 8)), 0) << line;
  }
  ToolResult result = RunTool(run);
  const bool check_listing = fs::exists(dir / "listing");
  std::vector<fs::path> after;
  if (fs::is_directory(dir / "after")) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "after")) {
      after.push_back(entry.path().filename());
    }
    std::sort(after.begin(), after.end());
  }

  const char* update = std::getenv("KESTREL_UPDATE_CASES");
  if (update != nullptr && std::string(update) == "1") {
    Rewrite(dir / "stdout", result.out, false);
    Rewrite(dir / "stderr", result.err, false);
    Rewrite(dir / "status", result.Status() + "\n", true);
    if (check_listing) Rewrite(dir / "listing", Listing(copy.dir()), true);
    for (const fs::path& name : after) {
      Rewrite(dir / "after" / name, ReadFileOrEmpty(copy.dir() / name), true);
    }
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
  for (const fs::path& name : after) {
    std::string expected = ReadFileOrEmpty(dir / "after" / name);
    std::string actual;
    EXPECT_TRUE(ReadFile(copy.dir() / name, &actual)) << name << " is missing after the run";
    EXPECT_TRUE(actual == expected) << name << " differs after the run (- expected, + actual):\n"
                                    << LineDiff(expected, actual);
  }
  if (check_listing) {
    std::string expected = ReadFileOrEmpty(dir / "listing");
    std::string actual = Listing(copy.dir());
    EXPECT_TRUE(actual == expected) << "the files after the run differ (- expected, + actual):\n"
                                    << LineDiff(expected, actual);
  }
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
