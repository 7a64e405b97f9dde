// Replacing a file in place: what is kept of the old file, what is refused,
// and that nothing is left beside it either way.
#include "patchcli/replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kestrel::patchcli {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, so Names() can be compared with the complete list of files
// expected there.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrel-replace-XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the writable string; dir_ is set only once the
    // directory exists.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& contents, mode_t mode) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    // The mode given at creation is cut by the umask, so the exact one is set afterwards.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    return st.st_mode & 07777;
  }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so comparing lists needs the sort.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(ReplaceFileTest, KeepsThePermissionsAndLeavesNothingBehind) {
  for (mode_t mode : {0600, 0644, 0604, 0755}) {
    std::string path = Write("doc.json", "old", mode);
    // An Error that tests false means success.
    ASSERT_FALSE(ReplaceFile(path, "new contents\n")) << std::oct << mode;
    EXPECT_EQ(Read(path), "new contents\n");
    EXPECT_EQ(Mode(path), mode);
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.json"});
  }
}

TEST_F(ReplaceFileTest, ReplacesTheFileALinkLeadsTo) {
  std::string target = Write("target.json", "old", 0640);
  // The relative target is resolved from the link's own directory, not from the test's working
  // directory.
  fs::create_symlink("target.json", dir_ / "link.json");
  ASSERT_FALSE(ReplaceFile((dir_ / "link.json").string(), "new"));
  // is_symlink looks at the link itself, so this fails if the new file took the link's place
  // instead of its target's.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Mode(target), 0640u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.json", "target.json"}));
}

TEST_F(ReplaceFileTest, RefusesWhatIsNoRegularFile) {
  fs::create_directory(dir_ / "sub");
  Error err = ReplaceFile((dir_ / "sub").string(), "new");
  EXPECT_EQ(err.Message(), "not a regular file");
  err = ReplaceFile((dir_ / "missing.json").string(), "new");
  EXPECT_EQ(err.Message(), "cannot find it: No such file or directory");
  // Neither refusal may leave a temporary file or create missing.json.
  EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
}

}  // namespace
}  // namespace kestrel::patchcli
