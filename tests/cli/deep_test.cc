// Documents nested as deep as the reader allows compare, render and report
// in every output mode on the default stack (the sanitizer build included).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "gtest/gtest.h"

namespace kestrel::cli {
namespace {

constexpr int kDepth = 10000;

// {"a":[{"a":[ ... leaf ... ]}]} with kDepth brackets in all.
std::string Chain(const char* leaf) {
  std::string s;
  for (int i = 0; i < kDepth / 2; ++i) s += "{\"a\":[";
  s += leaf;
  for (int i = 0; i < kDepth / 2; ++i) s += "]}";
  return s;
}

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome RunTool(std::vector<std::string> args) {
  Outcome run;
  std::string out_path = ::testing::TempDir() + "deep_out.txt";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(out_path.c_str(), "w", stdout);
    if (f == nullptr) _exit(99);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(RealMain(static_cast<int>(args.size()), argv.data()));
  }
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(out_path, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

TEST(DeepTest, EveryOutputModeAtTheReadersDepthLimit) {
  std::string dir = ::testing::TempDir();
  std::string left = dir + "deep_left.json", right = dir + "deep_right.json";
  std::ofstream(left) << Chain("1");
  std::ofstream(right) << Chain("2");

  std::string path;
  for (int i = 0; i < kDepth / 2; ++i) path += ".a[0]";

  Outcome report = RunTool({"kestrel", "-r", left, right});
  EXPECT_EQ(report.status, 6);
  EXPECT_EQ(report.out, "- " + path + ": 1\n+ " + path + ": 2\n");

  Outcome json_report = RunTool({"kestrel", "--json", "-r", left, right});
  EXPECT_EQ(json_report.status, 6);
  EXPECT_EQ(json_report.out, report.out);

  // With an empty indentation every line of the rendering is short.
  for (const char* mode : {"--indent=", "--json", "-t"}) {
    Outcome r = RunTool({"kestrel", mode, "--indent=", left, right});
    EXPECT_EQ(r.status, 6) << mode;
    // An opening and a closing line per level, plus the two changed lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 * kDepth + 2) << mode;
  }

  Outcome same = RunTool({"kestrel", "--indent=", left, left});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out.substr(0, 8), " map[a:[");
}

}  // namespace
}  // namespace kestrel::cli
