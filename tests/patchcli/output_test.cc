// kestrel-patch's standard output failing: as in kestrel, output that did
// not arrive is never reported as success.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::patchcli {
namespace {

namespace fs = std::filesystem;

// Each command runs against both a full device and a closed descriptor, six runs in all, and has
// to fail the same way each time.
TEST(OutputTest, AFailedWriteIsStatusFive) {
  fs::path dir = fs::temp_directory_path() / ("kestrel-patch-output-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream is closed at the end of its statement, so the contents are in the file
  // before any tool starts.
  std::ofstream(dir / "left.json") << R"({"a": [1, 2, 3]})";
  std::ofstream(dir / "right.json") << R"({"a": [1, 3], "b": true})";
  std::ofstream(dir / "patch.json") << R"([{"op": "remove", "path": "/a/0"}])";
  struct Case {
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{{"diff", "left.json", "right.json"}},
                        Case{{"diff", "--merge", "left.json", "right.json"}},
                        Case{{"apply", "left.json", "patch.json"}}}) {
    for (const test::Output& out :
         {test::Output(test::OutputFull{}), test::Output(test::OutputClosed{})}) {
      // The bare file names in args resolve because dir becomes the child's working directory.
      test::ToolResult r = test::RunTool({.args = c.args,
                                          .dir = dir,
                                          .out = out,
                                          .argv0 = "kestrel-patch",
                                          .program = test::KestrelPatchBinary()});
      EXPECT_EQ(r.exit_code, 5) << c.args[0] << " " << r.err;
      // rfind from position 0 can match only at the start, so the reason after the prefix may
      // differ between the two outputs.
      EXPECT_EQ(r.err.rfind("Error: cannot write output: ", 0), 0u) << r.err;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::patchcli
