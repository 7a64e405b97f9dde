#include "cli/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/jpath.h"
#include "text/utf8.h"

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

// The pattern that matches exactly `text`.
std::string Literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\*?[{,}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Random trees of paths, walked parent first as pruning walks them, every
// path matched by a PathMatcher from its parent's work and checked against
// each pattern on its own on the whole stripped path. Segments mix what the
// walk builds (keys, quoted keys with escapes, indices) with bytes it does
// not (stray quotes and brackets, backslashes, invalid UTF-8), so that the
// stripping is carried across segments in every state it has. Half of the
// patterns are exact stripped paths of the tree, so any fault in stripping
// a path piece by piece changes an answer.
TEST(PathMatcherTest, WalksAgreeWithWholePaths) {
  const std::string_view pieces[] = {
      ".a", ".b", "[0]", "[12]", ".\"x.y\"", ".\"q\\\"[1]\"", ".\"a\\\\\"", "[",
      "]",  "\"", "\\",  ".",    "[\"",      "\"]",           "\xc3\xa9"};
  // Rarer, since they keep every path below them from being a pattern.
  const std::string_view invalid[] = {"\xc3", "\xa9", "\xff"};
  // Narrow patterns, so that most paths match none and a wrongly stripped
  // path shows.
  const std::vector<std::string> fixed = {"*.a",     "*\\[]",  "{.a,.b}?.b", "*\xc3\xa9",
                                          ".a\\[]?", "*\\[0]", "*\\\\\\[*"};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // A tree: node i > 0 has a parent before it, so the order is pre-order
    // once children are listed after their parents depth first.
    struct Node {
      int parent;
      std::string path;
      std::vector<int> children;
    };
    std::vector<Node> nodes(1);
    for (int i = 1; i < 40; ++i) {
      int parent = static_cast<int>(rng() % i);
      std::string segment;
      for (int k = 1 + static_cast<int>(rng() % 2); k > 0; --k) {
        segment += pieces[rng() % std::size(pieces)];
      }
      if (rng() % 10 == 0) segment += invalid[rng() % std::size(invalid)];
      nodes.push_back({parent, nodes[parent].path + segment, {}});
      nodes[parent].children.push_back(i);
    }
    std::vector<std::string> sources = fixed;
    for (int k = 0; k < 20; ++k) {
      std::string stripped = jpath::StripIndices(nodes[rng() % nodes.size()].path);
      if (text::IsValid(stripped)) sources.push_back(Literal(stripped));
    }
    ignorePatterns patterns = Compile(sources);
    PathMatcher paths(patterns);

    std::vector<int> order;
    std::vector<int> todo = {0};
    while (!todo.empty()) {
      int n = todo.back();
      todo.pop_back();
      order.push_back(n);
      for (auto it = nodes[n].children.rbegin(); it != nodes[n].children.rend(); ++it) {
        todo.push_back(*it);
      }
    }
    for (int n : order) {
      const Node& node = nodes[n];
      const void* parent = node.parent < 0 || n == 0 ? nullptr : &nodes[node.parent];
      bool want = false;
      const std::string stripped = jpath::StripIndices(node.path);
      for (const ignorePattern& p : patterns.Patterns()) want = want || p.Match(stripped);
      ASSERT_EQ(paths.Match(parent, &node, node.path), want) << "path '" << node.path << "'";
      EXPECT_EQ(patterns.Match(node.path), want) << "path '" << node.path << "'";
    }
  }
}

// A parent that was never seen, and one whose path is no prefix length of
// the child's, make the matcher start from the whole path.
TEST(PathMatcherTest, UnknownParentsStartOver) {
  ignorePatterns patterns = Compile({".a\\[].b", "*.c"});
  PathMatcher paths(patterns);
  int a = 0, b = 0, stranger = 0;
  EXPECT_FALSE(paths.Match(nullptr, &a, ".a[3]"));
  EXPECT_TRUE(paths.Match(&a, &b, ".a[3].b"));
  EXPECT_TRUE(paths.Match(&stranger, &b, ".a[0].b"));
  EXPECT_FALSE(paths.Match(&a, &b, ".x"));
  EXPECT_TRUE(paths.Match(&a, &b, ".x.c"));

  PathMatcher none{ignorePatterns()};
  EXPECT_FALSE(none.Match(nullptr, &a, ""));
}

}  // namespace
}  // namespace kestrel::cli
