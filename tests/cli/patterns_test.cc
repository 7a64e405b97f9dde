#include "cli/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::cli {
namespace {

ignorePatterns Compile(const std::vector<std::string>& sources) {
  ignorePatterns patterns;
  for (const std::string& s : sources) {
    Error err = patterns.UnmarshalFlag(s);
    EXPECT_TRUE(err.ok()) << s << ": " << err.Message();
  }
  return patterns;
}

// Paths are given as the walk builds them, with their indices.
TEST(IgnorePatternsTest, Examples) {
  struct Case {
    std::string pattern;
    std::vector<std::string> ignored;
    std::vector<std::string> kept;
  } cases[] = {
      {".name", {".name"}, {"", ".names", ".a.name", ".name.first", ".name[0]"}},
      {".meta*", {".meta", ".meta.x", ".metadata", ".meta[2]"}, {"", ".a.meta", ".met"}},
      {"*.id",
       {".id", ".a.id", ".users[3].id", "[0].id", ".a[1][2].b.id"},
       {"", ".idx", ".id.x", ".a.\"b.id\""}},
      {".users\\[].id",
       {".users[3].id", ".users[12].id", ".users[].id"},
       {".users.id", ".users[3].name", ".users[3].id.x", ".users[1][2].id"}},
      {"{.a,.b}", {".a", ".b"}, {"", ".c", ".a.b", ".ab"}},
      {".list[0]", {".list0"}, {".list[0]", ".list", ".list[]"}},
      {"", {""}, {".a", "[0]"}},
      {"*", {"", ".a", ".users[3].id", ".\"x y\""}, {}},
      {"?", {}, {"", ".a", "[0]", ".\"\""}},
      // Index stripping leaves quoted keys alone.
      {"*.\"a\\[1]\"", {".x.\"a[1]\"", "[4].\"a[1]\""}, {".x.\"a[]\""}},
  };
  for (const Case& c : cases) {
    ignorePatterns patterns = Compile({c.pattern});
    for (const std::string& path : c.ignored) {
      EXPECT_TRUE(patterns.Match(path)) << "pattern '" << c.pattern << "' path '" << path << "'";
    }
    for (const std::string& path : c.kept) {
      EXPECT_FALSE(patterns.Match(path)) << "pattern '" << c.pattern << "' path '" << path << "'";
    }
  }
}

TEST(IgnorePatternsTest, AnyPatternOfTheListMatches) {
  EXPECT_FALSE(ignorePatterns().Match(""));
  EXPECT_FALSE(ignorePatterns().Match(".a"));

  ignorePatterns patterns = Compile({".a", "*.id", "{.b,.c}\\[]"});
  EXPECT_TRUE(patterns.Match(".a"));
  EXPECT_TRUE(patterns.Match(".x[0].id"));
  EXPECT_TRUE(patterns.Match(".c[7]"));
  EXPECT_FALSE(patterns.Match(".b"));
  EXPECT_FALSE(patterns.Match(""));
}

TEST(IgnorePatternsTest, UnmarshalFlagKeepsSourcesAndRefusesBadPatterns) {
  ignorePatterns patterns;
  EXPECT_TRUE(patterns.UnmarshalFlag("*.id").ok());
  Error err = patterns.UnmarshalFlag("[a-zA-Z]");
  EXPECT_EQ(err.Message(), "expected close range character");
  EXPECT_EQ(patterns.UnmarshalFlag("[z-a]").Message(),
            "hi character 'a' should be greater than lo 'z'");
  EXPECT_EQ(patterns.UnmarshalFlag("x\xff").Message(), "could not read rune");
  EXPECT_TRUE(patterns.UnmarshalFlag("").ok());
  EXPECT_TRUE(patterns.UnmarshalFlag("{.a,.b").ok());

  EXPECT_EQ(patterns.Sources(), (std::vector<std::string>{"*.id", "", "{.a,.b"}));
  ASSERT_EQ(patterns.Patterns().size(), 3u);
  EXPECT_TRUE(patterns.Patterns()[0].Match(".id"));
  // The pattern itself sees the text as given: indices are not stripped.
  EXPECT_FALSE(patterns.Patterns()[2].Match(".a[0]"));
  EXPECT_TRUE(patterns.Match(""));
}

}  // namespace
}  // namespace kestrel::cli
