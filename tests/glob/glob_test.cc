#include "glob/glob.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace kestrel::glob {
namespace {

// A deliberately naive matcher for valid patterns: a recursive parse into a
// tree and a backtracking match over it. Exponential, fine for tiny inputs;
// it shares nothing with the real matcher but the UTF-8 decoder.
class Reference {
 public:
  explicit Reference(std::string_view pattern) : p_(Decode(pattern)) {
    size_t i = 0;
    root_ = ParseSeq(i, false);
  }

  bool Match(std::string_view text) const {
    std::u32string t = Decode(text);
    return MatchSeq(root_, 0, t, 0, [&](size_t j) { return j == t.size(); });
  }

 private:
  struct Node {
    enum Kind { kLit, kAny, kStar, kRange, kList, kAlt } kind = kLit;
    bool negated = false;
    char32_t lo = 0, hi = 0;
    std::u32string set;
    std::vector<std::vector<Node>> alts;
  };

  static std::u32string Decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
      text::DecodedRune r = text::DecodeRune(s, i);
      out.push_back(r.rune);
      i += r.len;
    }
    return out;
  }

  std::vector<Node> ParseSeq(size_t& i, bool in_group) {
    std::vector<Node> seq;
    while (i < p_.size()) {
      char32_t c = p_[i];
      if (in_group && (c == ',' || c == '}')) break;
      ++i;
      Node n;
      if (c == '\\') {
        if (i == p_.size()) break;
        n.lo = p_[i++];
      } else if (c == '*') {
        n.kind = Node::kStar;
      } else if (c == '?') {
        n.kind = Node::kAny;
      } else if (c == '[') {
        if (p_[i] == '!') {
          n.negated = true;
          ++i;
        }
        if (p_[i + 1] == '-') {
          n.kind = Node::kRange;
          n.lo = p_[i];
          n.hi = p_[i + 2];
          i += 4;
        } else {
          n.kind = Node::kList;
          while (p_[i] != ']') {
            if (p_[i] == '\\') ++i;
            n.set.push_back(p_[i++]);
          }
          ++i;
        }
      } else if (c == '{') {
        n.kind = Node::kAlt;
        for (;;) {
          n.alts.push_back(ParseSeq(i, true));
          if (i == p_.size()) break;
          if (p_[i++] == '}') break;
        }
      } else {
        n.lo = c;
      }
      seq.push_back(std::move(n));
    }
    return seq;
  }

  static bool One(const Node& n, char32_t c) {
    switch (n.kind) {
      case Node::kLit:
        return c == n.lo;
      case Node::kAny:
        return true;
      case Node::kRange:
        return (n.lo <= c && c <= n.hi) != n.negated;
      case Node::kList:
        return (n.set.find(c) != std::u32string::npos) != n.negated;
      default:
        return false;
    }
  }

  static bool MatchSeq(const std::vector<Node>& seq, size_t k, const std::u32string& t, size_t i,
                       const std::function<bool(size_t)>& rest) {
    if (k == seq.size()) return rest(i);
    const Node& n = seq[k];
    if (n.kind == Node::kStar) {
      for (size_t j = i; j <= t.size(); ++j) {
        if (MatchSeq(seq, k + 1, t, j, rest)) return true;
      }
      return false;
    }
    if (n.kind == Node::kAlt) {
      for (const auto& alt : n.alts) {
        if (MatchSeq(alt, 0, t, i, [&](size_t j) { return MatchSeq(seq, k + 1, t, j, rest); })) {
          return true;
        }
      }
      return false;
    }
    return i < t.size() && One(n, t[i]) && MatchSeq(seq, k + 1, t, i + 1, rest);
  }

  std::u32string p_;
  std::vector<Node> root_;
};

Pattern MustCompile(std::string_view pattern, size_t max_sequences = Pattern::kMaxSequences) {
  auto [p, err] = Pattern::Compile(pattern, max_sequences);
  EXPECT_TRUE(err.ok()) << "pattern " << pattern << ": " << err.Message();
  return std::move(p);
}

// Both matchers: sequences where the groups allow it, and the automaton.
constexpr size_t kMatchers[] = {Pattern::kMaxSequences, 0};

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool match;
};

constexpr MatchCase kMatchCases[] = {
    // Literals, whole-text matching, case.
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "ab", false},
    {"abc", "abcd", false},
    {"abc", "xabc", false},
    {"abc", "Abc", false},
    {"]}),!-", "]}),!-", true},
    {"a,b}", "a,b}", true},
    // Stars; no separators, so a star crosses dots, brackets and quotes.
    {"*", "", true},
    {"*", ".a[].\"b.c\"", true},
    {"**", "xyz", true},
    {"a**b", "ab", true},
    {"a***b", "axyb", true},
    {"a*", "a", true},
    {"a*", "abc", true},
    {"a*", "ba", false},
    {"*c", "abc", true},
    {"*c", "abd", false},
    {"a*c", "ac", true},
    {"a*c", "abbbc", true},
    {"a*c", "abcb", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "acb", false},
    {"*a*a*b", "aab", true},
    {"*a*a*b", "ab", false},
    {"*ab*ab", "abab", true},
    {"*aab", "aaab", true},
    {"*.id", ".users[].id", true},
    {"*.id", ".id", true},
    {"*.id", ".idx", false},
    {".meta*", ".meta", true},
    {".meta*", ".metadata.x", true},
    {".meta*", ".met", false},
    // Question marks.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"??", "ab", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"*?", "", false},
    {"*?", "a", true},
    {"?*?", "ab", true},
    // Lists and ranges.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "", false},
    {"[abc]", "ab", false},
    {"[cba]x", "ax", true},
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[!abc]", "", false},
    {"[a-z]", "a", true},
    {"[a-z]", "m", true},
    {"[a-z]", "z", true},
    {"[a-z]", "A", false},
    {"[a-z]", "", false},
    {"[!a-z]", "A", true},
    {"[!a-z]", "q", false},
    {"[a-a]", "a", true},
    {"[a-a]", "b", false},
    {"[a-z]x[0-9]", "bx7", true},
    {"[-a]", "-", true},
    {"[ab-]", "-", true},
    {"[ab-c]", "b", true},
    {"[ab-c]", "-", true},
    {"[ab-c]", "c", true},
    {"[ab-c]", "B", false},
    {"[!!]", "!", false},
    {"[!!]", "a", true},
    {"[a!]", "!", true},
    {"[*?{,}]", "*", true},
    {"[*?{,}]", "}", true},
    {"[*?{,}]", "x", false},
    // Escapes in a list; range ends are taken literally.
    {"[\\]]", "]", true},
    {"[\\]a]", "a", true},
    {"[\\\\]", "\\", true},
    {"[\\a]", "a", true},
    {"[\\a]", "\\", false},
    {"[]-a]", "_", true},
    {"[]-a]", "]", true},
    {"[\\-a]", "^", true},
    {"[\\-a]", "-", false},
    {"[---]", "-", true},
    // Escapes outside brackets; a trailing backslash is dropped.
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"\\?", "?", true},
    {"\\?", "a", false},
    {"\\[a]", "[a]", true},
    {"\\{a,b}", "{a,b}", true},
    {"\\\\", "\\", true},
    {"\\a", "a", true},
    {"a\\", "a", true},
    {"a\\", "a\\", false},
    {"\\", "", true},
    // Brace groups.
    {"{a,b}", "a", true},
    {"{a,b}", "b", true},
    {"{a,b}", "c", false},
    {"{a,b}", "ab", false},
    {"{.a,.b}", ".b", true},
    {"x{a,b}y", "xby", true},
    {"x{a,b}y", "xy", false},
    {"{,a}", "", true},
    {"{,a}", "a", true},
    {"{a,}", "", true},
    {"{,}", "", true},
    {"{}", "", true},
    {"{}x", "x", true},
    {"{{{}}}", "", true},
    {"{a,{b,c}}", "c", true},
    {"{a,{b,{c,d}e}}", "de", true},
    {"{a,{b,{c,d}e}}", "d", false},
    {"{a,b}{c,d}", "bd", true},
    {"{a,b}{c,d}", "bb", false},
    {"{a*,*b}", "xb", true},
    {"{a*,*b}", "ax", true},
    {"{a*,*b}", "xa", false},
    {"{*,a}*", "abc", true},
    {"{*}", "", true},
    {"{?,??}", "ab", true},
    {"{?,??}", "abc", false},
    {"{[a-c],x}y", "by", true},
    {"{[!a],b}", "b", true},
    {"{[,}]x,y}", ",x", true},
    {"{[,}]x,y}", "}x", true},
    {"{[,}]x,y}", "y", true},
    {"{a\\,b}", "a,b", true},
    {"{a\\}b}", "a}b", true},
    {"{a,b}}", "a}", true},
    {"{a,b},{c}", "a,c", true},
    {"{a,b", "a", true},
    {"{a,b", "b", true},
    {"{a,b", "a,b", false},
    {"x{a,{b,c", "xc", true},
    {"{a\\", "a", true},
    // Code points, not bytes.
    {"?", "\xc3\xa9", true},
    {"??", "\xc3\xa9", false},
    {"[\xce\xb1-\xcf\x89]", "\xce\xbb", true},
    {"[\xce\xb1-\xcf\x89]", "a", false},
    {"[!\xce\xb1-\xcf\x89]", "a", true},
    {"[!\xce\xb1-\xcf\x89]", "\xcf\x89", false},
    {"[\xce\xb1\xce\xb2]", "\xce\xb2", true},
    {"[\xce\xb1\xce\xb2]", "\xce\xb3", false},
    {"*\xc3\x9f", "stra\xc3\x9f", true},
    {"\xe6\x97\xa5?\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", true},
    {"\\\xe6\x97\xa5", "\xe6\x97\xa5", true},
    {"?", "\xf0\x9f\x98\x80", true},
    {"[\xf0\x9f\x98\x80-\xf0\x9f\x98\x82]", "\xf0\x9f\x98\x81", true},
    {"{\xce\xb1,\xce\xb2}", "\xce\xb2", true},
    // A star gives up whole characters, never part of one.
    {"*[!\xc3\xa9]", "\xc3\xa9", false},
    {"*[!\xc3\xa9]x", "\xc3\xa9x", false},
    {"*[!\xc3\xa9]x", "a\xc3\xa9x", false},
    // Invalid UTF-8 in the text: each bad byte is one character U+FFFD.
    {"?", "\xff", true},
    {"*",
     "a\xff"
     "b",
     true},
    {"a?b",
     "a\xff"
     "b",
     true},
    {"?", "\xe2\x82", false},
    {"??", "\xe2\x82", true},
    {"???", "\xed\xa0\x80", true},
    {"[!a]", "\xff", true},
    {"[a-z]", "\xff", false},
    {"a", "\xff", false},
    {"?", "\xef\xbf\xbd", true},
    {"*\xc3\xa9", "\xff\xc3\xa9", true},
    {"{?,a}", "\xff", true},
    // Paths as the tool matches them, indices stripped.
    {".users\\[].id", ".users[].id", true},
    {".users\\[].id", ".users.id", false},
    {".list[0]", ".list0", true},
    {".list[0]", ".list[]", false},
    {"*", "", true},
};

TEST(PatternTest, MatchTable) {
  for (size_t max_sequences : kMatchers) {
    for (const MatchCase& c : kMatchCases) {
      Pattern p = MustCompile(c.pattern, max_sequences);
      EXPECT_EQ(p.Match(c.text), c.match) << "pattern '" << c.pattern << "' text '" << c.text
                                          << "' max_sequences " << max_sequences;
    }
  }
}

TEST(PatternTest, MatchTableAgreesWithReference) {
  for (const MatchCase& c : kMatchCases) {
    EXPECT_EQ(Reference(c.pattern).Match(c.text), c.match)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

// "{" + p (a group never closed) means the same as p when p holds no ',' and
// no '}'.
TEST(PatternTest, MatchTableInsideGroup) {
  for (const MatchCase& c : kMatchCases) {
    if (c.pattern.find_first_of(",}") != std::string_view::npos) continue;
    std::string grouped = "{" + std::string(c.pattern);
    Pattern p = MustCompile(grouped);
    EXPECT_EQ(p.Match(c.text), c.match) << "pattern '" << grouped << "' text '" << c.text << "'";
  }
}

TEST(PatternTest, RandomPatternsAgreeWithReference) {
  const std::string_view pieces[] = {"a", "b", "*", "?",   "[ab]", "[!a]", "[a-b]",
                                     "{", "}", ",", "\\*", "{a,}", "**",   "[b-b]"};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    int len = static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) pattern += pieces[rng() % std::size(pieces)];
    Pattern p = MustCompile(pattern);
    Reference ref(pattern);
    for (int k = 0; k < 4; ++k) {
      std::string text;
      int tlen = static_cast<int>(rng() % 7);
      for (int i = 0; i < tlen; ++i) text += "ab*"[rng() % 3];
      ASSERT_EQ(p.Match(text), ref.Match(text))
          << "pattern '" << pattern << "' text '" << text << "'";
    }
  }
}

TEST(PatternTest, CompileErrors) {
  struct Case {
    std::string_view pattern;
    std::string_view message;
  } cases[] = {
      {"[", "unexpected end of input"},
      {"[!", "unexpected end of input"},
      {"[abc", "unexpected end of input"},
      {"[a", "unexpected end of input"},
      {"[a-z", "unexpected end of input"},
      {"[a-", "unexpected end of input"},
      {"[a-]", "unexpected end of input"},
      {"[a-]]", "unexpected end of input"},
      {"[\\", "unexpected end of input"},
      {"[a\\]", "unexpected end of input"},
      {"x{a,[b}", "unexpected end of input"},
      {"[a-zA-Z]", "expected close range character"},
      {"[a-cx]", "expected close range character"},
      {"[a-b-c]", "expected close range character"},
      {"[!a-z0]", "expected close range character"},
      {"[]", "could not parse range"},
      {"[!]", "could not parse range"},
      {"[]a]", "could not parse range"},
      {"{a,[]}", "could not parse range"},
      {"[z-a]", "hi character 'a' should be greater than lo 'z'"},
      {"[!b-a]", "hi character 'a' should be greater than lo 'b'"},
      {"[z-a", "hi character 'a' should be greater than lo 'z'"},
      {"[\xcf\x89-\xce\xb1]", "hi character '\xce\xb1' should be greater than lo '\xcf\x89'"},
      {"\xff", "could not read rune"},
      {"a\xc3", "could not read rune"},
      {"\\\xff", "could not read rune"},
      {"[\xed\xa0\x80]", "could not read rune"},
      {"\xc0\xaf", "could not read rune"},
      {"\xef\xbf\xbd", "could not read rune"},
      {"*\xef\xbf\xbd", "could not read rune"},
      // The whole pattern is decoded before it is read.
      {"[a-zA-Z]\xff", "could not read rune"},
  };
  for (const auto& c : cases) {
    auto [p, err] = Pattern::Compile(c.pattern);
    EXPECT_EQ(err.Message(), c.message) << "pattern '" << c.pattern << "'";
    EXPECT_TRUE(p.Match("")) << "a failed compile gives the empty pattern: " << c.pattern;
  }
}

TEST(PatternTest, HostilePatternsFinish) {
  const std::string as(10000, 'a');
  Pattern stars = MustCompile("*a*a*a*a*a*a*b");
  EXPECT_FALSE(stars.Match(as));
  EXPECT_TRUE(stars.Match(as + "b"));
  for (size_t max_sequences : kMatchers) {
    Pattern grouped = MustCompile("{*a*a*a*a*a*a*b,*a*a*a*a*a*a*c}", max_sequences);
    EXPECT_FALSE(grouped.Match(as));
    EXPECT_TRUE(grouped.Match(as + "c"));
  }
  // 2^40 ways to expand, so only the automaton can take it.
  std::string product;
  for (int i = 0; i < 40; ++i) product += "{*a,a*}";
  Pattern products = MustCompile(product + "b");
  EXPECT_FALSE(products.Match(as));
  EXPECT_TRUE(products.Match(as + "b"));

  // Nesting far deeper than any call stack would survive.
  const int depth = 200000;
  Pattern nested = MustCompile(std::string(depth, '{') + "a" + std::string(depth, '}'));
  EXPECT_TRUE(nested.Match("a"));
  EXPECT_FALSE(nested.Match("aa"));
  Pattern unclosed = MustCompile(std::string(depth, '{') + "a,*b");
  EXPECT_TRUE(unclosed.Match(as + "b"));
  EXPECT_FALSE(unclosed.Match(as));

  std::string chain;  // {*a,{*a,{*a,...{*a,b}...}}}
  for (int i = 0; i < 1000; ++i) chain += "{*a,";
  chain += "b" + std::string(1000, '}');
  Pattern alternatives = MustCompile(chain);
  EXPECT_TRUE(alternatives.Match(as));
  EXPECT_TRUE(alternatives.Match("b"));
  EXPECT_FALSE(alternatives.Match(as + "b"));
}

TEST(PatternTest, CopiesMatchIndependently) {
  Pattern a = MustCompile("{x,y}*z", 0);
  Pattern b = a;
  EXPECT_TRUE(a.Match("xaz"));
  EXPECT_TRUE(b.Match("yz"));
  EXPECT_FALSE(b.Match("zz"));
  EXPECT_TRUE(a.Match("xz"));
}

}  // namespace
}  // namespace kestrel::glob
