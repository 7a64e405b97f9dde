#include "glob/set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "tests/glob/reference.h"

namespace kestrel::glob {
namespace {

PatternSet MustCompile(const std::vector<std::string>& patterns) {
  PatternSet set;
  for (const std::string& p : patterns) {
    Error err = set.Add(p);
    EXPECT_TRUE(err.ok()) << "pattern " << p << ": " << err.Message();
  }
  return set;
}

// Budgets for the matcher's states: the default, and ones so small that
// states are dropped and rebuilt all the time.
constexpr size_t kBudgets[] = {SetMatcher::kDefaultBudget, 4096, 0};

// Every case of the table, as a set of one pattern: the whole text, and the
// text pushed in two pieces at every byte and one byte at a time, so that
// every multi-byte and invalid sequence is split once.
TEST(SetMatcherTest, MatchTableInPieces) {
  for (size_t budget : kBudgets) {
    for (const MatchCase& c : kMatchCases) {
      SetMatcher m(MustCompile({std::string(c.pattern)}), budget);
      const std::string_view t = c.text;
      EXPECT_EQ(m.Match(t), c.match) << "pattern '" << c.pattern << "' text '" << t << "'";
      for (size_t cut = 0; cut <= t.size(); ++cut) {
        m.Reset();
        m.Push(t.substr(0, cut));
        m.Push(t.substr(cut));
        EXPECT_EQ(m.Matches(), c.match)
            << "pattern '" << c.pattern << "' text '" << t << "' cut at " << cut;
      }
      m.Reset();
      for (char b : t) m.Push(std::string_view(&b, 1));
      EXPECT_EQ(m.Matches(), c.match) << "pattern '" << c.pattern << "' bytewise '" << t << "'";
    }
  }
}

// Patterns as users write them against paths, crossed with paths as the walk
// builds them after index stripping, all patterns in one set and each on its
// own.
TEST(SetMatcherTest, PatternsCrossPaths) {
  const std::vector<std::string> patterns = {"",
                                             ".name",
                                             ".meta*",
                                             "*.id",
                                             ".users\\[].id",
                                             "{.a,.b}",
                                             ".list[0]",
                                             "*",
                                             "?",
                                             "*.\"a\\[1]\"",
                                             "*\\[]",
                                             ".a*.b",
                                             "*.[a-c]?",
                                             "*[!.]",
                                             "{.a,*.b\\[]}*",
                                             ".a.*.c",
                                             "*.\"*\"",
                                             "*\\[]\\[]*",
                                             ".\xc3\xa9*",
                                             "**.*id*",
                                             "*[\\]]",
                                             "{,.a}{,.b}{,.c}",
                                             ".users\\[].{id,name,email}",
                                             "*.\\{x,y\\}"};
  const std::vector<std::string> paths = {"",
                                          ".name",
                                          ".names",
                                          ".meta",
                                          ".metadata.x",
                                          ".id",
                                          ".users[].id",
                                          ".users[].name",
                                          ".users[][].id",
                                          ".a",
                                          ".b",
                                          ".a.b",
                                          ".a.x.c",
                                          ".a.x.y.c",
                                          ".list0",
                                          ".list[]",
                                          ".x.\"a[1]\"",
                                          ".x.\"a[]\"",
                                          "[]",
                                          "[][]",
                                          "[].x",
                                          ".\"\"",
                                          ".\"x y\"",
                                          ".\xc3\xa9t\xc3\xa9",
                                          ".k\xff",
                                          ".\"a]\"",
                                          ".{x,y}",
                                          ".a.b.c"};
  SetMatcher all(MustCompile(patterns));
  for (const std::string& path : paths) {
    bool any = false;
    for (const std::string& p : patterns) {
      bool want = Reference(p).Match(path);
      any = any || want;
      SetMatcher one(MustCompile({p}));
      EXPECT_EQ(one.Match(path), want) << "pattern '" << p << "' path '" << path << "'";
    }
    EXPECT_EQ(all.Match(path), any) << "all patterns, path '" << path << "'";
  }
}

// The pieces of random patterns: every element of the syntax over a small
// alphabet, escapes of the special characters included.
const std::string_view kPatternPieces[] = {
    "a",  "b",     ".",        "*",      "?",           "[ab]",  "[!a]", "[a-b]", "[\\]a]",
    "{",  "}",     ",",        "\\*",    "\\[",         "\\{",   "\\\\", "\\,",   "{a,}",
    "**", "[b-b]", "\xc3\xa9", "{a,*b}", "[!\xc3\xa9]", "[.-a]", "]",    "\\"};
// The pieces of random texts: the same characters, a multi-byte one, and
// bytes that are no valid UTF-8 (a lone lead byte, an invalid byte).
const std::string_view kTextPieces[] = {"a",  "b", ".", "*",        "[",    "]",
                                        "\\", ",", "{", "\xc3\xa9", "\xc3", "\xff"};

std::string RandomPattern(std::mt19937& rng) {
  std::string pattern;
  int len = static_cast<int>(rng() % 8);
  for (int i = 0; i < len; ++i) pattern += kPatternPieces[rng() % std::size(kPatternPieces)];
  // Five groups that match only the empty text expand into 32 sequences,
  // more than a pattern is matched as: the pattern becomes an automaton.
  if (rng() % 4 == 0) pattern = "{,}{,}{,}{,}{,}" + pattern;
  return pattern;
}

// Patterns the compiler refuses (an unclosed bracket, a bad range) are
// skipped; the reference only reads valid patterns.
bool Valid(const std::string& pattern) { return Pattern::Compile(pattern).second.ok(); }

// Random sets of random patterns against random texts, each text matched
// whole and built by a random walk: pieces pushed onto the text below and
// the stack cut back, the way the paths of a tree walk come.
TEST(SetMatcherTest, RandomSetsAgreeWithReference) {
  std::mt19937 rng(20261220);
  for (size_t budget : kBudgets) {
    const int rounds = budget == SetMatcher::kDefaultBudget ? 3000 : 500;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::string> patterns;
      std::vector<Reference> refs;
      const int n = 1 + static_cast<int>(rng() % 4);
      while (static_cast<int>(patterns.size()) < n) {
        std::string p = RandomPattern(rng);
        if (!Valid(p)) continue;
        refs.emplace_back(p);
        patterns.push_back(std::move(p));
      }
      auto want = [&](const std::string& text) {
        for (const Reference& r : refs) {
          if (r.Match(text)) return true;
        }
        return false;
      };
      SetMatcher m(MustCompile(patterns), budget);
      auto describe = [&](const std::string& text) {
        std::string d = "text '" + text + "' patterns";
        for (const std::string& p : patterns) d += " '" + p + "'";
        return d;
      };

      std::vector<std::string> texts(1);  // the text at each depth
      for (int step = 0; step < 12; ++step) {
        if (m.Depth() > 0 && rng() % 3 == 0) {
          size_t depth = rng() % m.Depth();
          m.Truncate(depth);
          texts.resize(depth + 1);
        }
        std::string piece;
        for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
          piece += kTextPieces[rng() % std::size(kTextPieces)];
        }
        m.Push(piece);
        texts.push_back(texts.back() + piece);
        ASSERT_EQ(m.Depth() + 1, texts.size());
        ASSERT_EQ(m.Matches(), want(texts.back())) << describe(texts.back()) << " (pushed)";
        ASSERT_EQ(m.Match(texts.back()), want(texts.back())) << describe(texts.back());
        // A test of one more piece, which leaves the stack alone; and a dead
        // prefix, which no extension of it matches.
        const std::string more(kTextPieces[rng() % std::size(kTextPieces)]);
        ASSERT_EQ(m.MatchesWith(more), want(texts.back() + more))
            << describe(texts.back() + more) << " (tested)";
        ASSERT_EQ(m.Depth() + 1, texts.size());
        if (m.Dead()) {
          ASSERT_FALSE(want(texts.back() + more)) << describe(texts.back() + more) << " (dead)";
        }
      }
    }
  }
}

// Which prefixes are dead: no text that extends them matches. A pattern
// that begins with a star never dies; an anchored one dies at the first
// character it cannot take.
TEST(SetMatcherTest, DeadPrefixes) {
  const std::string automaton = "{a,b}{c,d}{e,f}{g,h}{i,j}";  // too many sequences
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> live;
    std::vector<std::string> dead;
  } cases[] = {
      {{".meta*"}, {"", ".", ".m", ".meta", ".metadata.x"}, {".u", ".users", ".mx", "x"}},
      {{"*.id"}, {"", ".users[].x", ".id.x", "\xff"}, {}},
      {{".a.b", ".c"}, {"", ".a", ".a.b", ".c"}, {".a.b.c", ".a.c", ".cd", ".b"}},
      {{".users\\[].id"}, {".users", ".users[]", ".users[].id"}, {".users[].name", ".users.id"}},
      {{"*"}, {"", "x", ".a.b"}, {}},
      {{"{.a,.b}*.x"}, {".a", ".b.q", ".bx.x"}, {".c", "a"}},
      {{"[!a]"}, {"", "b"}, {"a", "bb"}},
      {{".a", "*z"}, {"", ".a.b", "q"}, {}},
      {{"\xc3\xa9*"}, {"", "\xc3", "\xc3\xa9", "\xc3\xa9x"}, {"e", "\xc3x"}},
      {{automaton}, {"", "a", "ac", "acegi"}, {"x", "ax", "acegij"}},
  };
  for (const Case& c : cases) {
    for (size_t budget : kBudgets) {
      SetMatcher m(MustCompile(c.patterns), budget);
      for (const std::string& t : c.live) {
        m.Reset();
        m.Push(t);
        EXPECT_FALSE(m.Dead()) << c.patterns[0] << " prefix '" << t << "'";
      }
      for (const std::string& t : c.dead) {
        m.Reset();
        m.Push(t);
        EXPECT_TRUE(m.Dead()) << c.patterns[0] << " prefix '" << t << "'";
        EXPECT_FALSE(m.MatchesWith("")) << c.patterns[0] << " prefix '" << t << "'";
      }
    }
  }
}

// What TailAfter tells of the texts after a prefix and a head, and that
// the claim holds for every tail tried: the whole text matched from the
// start agrees.
TEST(SetMatcherTest, TailAfterHeads) {
  using Tail = SetMatcher::Tail;
  struct Case {
    std::vector<std::string> patterns;
    std::string prefix;  // pushed first (may end inside a character)
    std::string head;
    Tail want;
  } cases[] = {
      {{"*.id", ".meta*"}, "", ".k", Tail::kSuffixes},
      {{"*.id", ".meta*"}, "", ".m", Tail::kUnknown},  // ".meta*" is still live
      {{"*.id", ".meta*"}, "", ".meta", Tail::kAll},
      {{"*.id", ".meta*"}, ".a", ".\"", Tail::kSuffixes},
      {{".meta*"}, "", ".k", Tail::kNone},
      {{".meta*"}, ".x", ".m", Tail::kNone},
      {{"*.id"}, ".a", ".i", Tail::kUnknown},  // a partial ".id"
      {{"*7", "*.id"}, ".a", ".k", Tail::kSuffixes},
      {{"*[0-9]"}, "", ".k", Tail::kUnknown},  // no run of literals
      {{"*"}, "", ".k", Tail::kAll},
      {{".a.b"}, ".a", ".b", Tail::kUnknown},    // matches only with no tail
      {{"*.id"}, "\xc3", ".k", Tail::kUnknown},  // the prefix ends inside a character
      {{"*.id"}, "", ".\xc3\xa9", Tail::kUnknown},
  };
  const std::string tails[] = {"",  "d",  "id",  ".id",      "x.id",    "7",       "k7",
                               "x", "\"", "a\"", "\xc3\xa9", "etadata", "\xff.id", "[0]"};
  for (const Case& c : cases) {
    for (size_t budget : kBudgets) {
      SetMatcher m(MustCompile(c.patterns), budget);
      m.Push(c.prefix);
      const std::string at = c.patterns[0] + " after '" + c.prefix + c.head + "'";
      ASSERT_EQ(m.TailAfter(c.head), c.want) << at;
      EXPECT_EQ(m.Depth(), 1u);
      for (const std::string& tail : tails) {
        const bool match = m.Match(c.prefix + c.head + tail);
        bool suffix = false;
        for (const std::string& s : m.Suffixes()) suffix |= tail.ends_with(s);
        const bool want = c.want == Tail::kAll || (c.want == Tail::kSuffixes && suffix);
        if (c.want != Tail::kUnknown) {
          EXPECT_EQ(match, want) << at << " tail '" << tail << "'";
        }
      }
    }
  }
}

// Many patterns in one set, against the single-pattern matcher: exact
// paths, prefixes and suffixes around stars, and brackets, over keys that
// share long prefixes.
TEST(SetMatcherTest, ManyPatternsAgreeWithSinglePatterns) {
  std::vector<std::string> patterns;
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; i += 7) {
    const std::string key = "k" + std::to_string(100000 + i);
    paths.push_back("." + key);
    paths.push_back("." + key + ".id");
    paths.push_back("." + key + "[].x" + std::to_string(i % 10));
    switch (i % 5) {
      case 0:
        patterns.push_back("." + key);
        break;
      case 1:
        patterns.push_back("." + key.substr(0, 5) + "*");
        break;
      case 2:
        patterns.push_back("*" + key.substr(3) + ".id");
        break;
      case 3:
        patterns.push_back("*\\[].x[0-" + std::to_string(i % 10) + "]");
        break;
      case 4:
        patterns.push_back(".k1?" + key.substr(3, 2) + "*.{id,x?}");
        break;
    }
  }
  paths.push_back(".other");
  std::vector<Pattern> singles;
  for (const std::string& p : patterns) singles.push_back(Pattern::Compile(p).first);
  SetMatcher m(MustCompile(patterns));
  for (const std::string& path : paths) {
    bool want = false;
    for (const Pattern& p : singles) want = want || p.Match(path);
    EXPECT_EQ(m.Match(path), want) << path;
    m.Reset();
    m.Push(path.substr(0, path.find('.', 1)));
    if (path.find('.', 1) != std::string::npos) m.Push(path.substr(path.find('.', 1)));
    EXPECT_EQ(m.Matches(), want) << path << " in two pieces";
  }
}

TEST(SetMatcherTest, EmptySetsAndStack) {
  SetMatcher none{PatternSet()};
  EXPECT_FALSE(none.Match(""));
  EXPECT_FALSE(none.Match(".a"));
  EXPECT_FALSE(none.Matches());

  PatternSet set = MustCompile({".a", ".a.b*"});
  SetMatcher m(set);
  EXPECT_EQ(m.Depth(), 0u);
  EXPECT_FALSE(m.Matches());
  m.Push(".a");
  EXPECT_TRUE(m.Matches());
  m.Push(".b");
  m.Push("[3]");
  EXPECT_EQ(m.Depth(), 3u);
  EXPECT_TRUE(m.Matches());
  m.Truncate(1);
  m.Push(".c");
  EXPECT_FALSE(m.Matches());
  m.Truncate(0);
  EXPECT_FALSE(m.Matches());
  m.Push(".a");
  EXPECT_TRUE(m.Matches());
  m.Reset();
  EXPECT_EQ(m.Depth(), 0u);

  // A matcher sees the set as it was made; adding to the set later changes
  // neither it nor copies of the set taken before.
  PatternSet copy = set;
  ASSERT_TRUE(set.Add(".c").ok());
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_FALSE(m.Match(".c"));
  EXPECT_FALSE(SetMatcher(copy).Match(".c"));
  EXPECT_TRUE(SetMatcher(set).Match(".c"));

  PatternSet refused;
  EXPECT_EQ(refused.Add("[a-zA-Z]").Message(), "expected close range character");
  EXPECT_TRUE(refused.empty());
}

// Long runs after a star, of literals and of brackets, on long texts and on
// a deep stack of short pieces; every answer is checked, the time is left to
// the benchmarks.
TEST(SetMatcherTest, LongRunsAndDeepStacks) {
  const std::string ks(100000, 'k');
  SetMatcher literal(MustCompile({"*" + std::string(1000, 'k') + "x*"}));
  EXPECT_FALSE(literal.Match(ks));
  EXPECT_TRUE(literal.Match(ks + "x"));
  EXPECT_FALSE(literal.Match(std::string(999, 'k') + "x"));

  std::string brackets = "*";
  for (int i = 0; i < 300; ++i) brackets += "[kx]";
  SetMatcher classes(MustCompile({brackets + "y"}));
  EXPECT_FALSE(classes.Match(ks));
  EXPECT_TRUE(classes.Match(ks + "y"));
  EXPECT_FALSE(classes.Match(std::string(299, 'k') + "y"));

  std::string pairs = "*";
  for (int i = 0; i < 3000; ++i) pairs += "\\[\\]";
  // A budget of 0 would rebuild the whole stack at every character.
  for (size_t budget : {SetMatcher::kDefaultBudget, size_t{4096}}) {
    SetMatcher m(MustCompile({pairs + "x*", pairs + "y"}), budget);
    for (int depth = 1; depth <= 5000; ++depth) {
      m.Push("[]");
      ASSERT_FALSE(m.Matches()) << depth;
    }
    m.Push("x");
    EXPECT_TRUE(m.Matches());
    m.Truncate(2999);
    m.Push("x");
    EXPECT_FALSE(m.Matches());
    m.Truncate(2999);
    m.Push("[");
    EXPECT_FALSE(m.Matches());
    m.Push("]");
    m.Push("x");
    EXPECT_TRUE(m.Matches());
  }
}

}  // namespace
}  // namespace kestrel::glob
