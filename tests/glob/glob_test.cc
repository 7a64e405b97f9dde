/*
 * Tests single patterns against a table of known answers, against the naive Reference on random
 * input, and on patterns that would swamp a careless matcher. Valid patterns go through
 * MustCompile, whose second argument picks the matcher under test. The table is also run through
 * Reference, because the random test takes that class's answers as the truth.
 */
#include "glob/glob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "tests/glob/reference.h"

namespace kestrel::glob {
namespace {

// EXPECT is used because a fatal ASSERT fits only functions returning void. The move is needed
// since p is a structured binding, which a plain return would copy.
Pattern MustCompile(std::string_view pattern, size_t max_sequences = Pattern::kMaxSequences) {
  auto [p, err] = Pattern::Compile(pattern, max_sequences);
  EXPECT_TRUE(err.ok()) << "pattern " << pattern << ": " << err.Message();
  return std::move(p);
}

// Both matchers: sequences where the groups allow it, and the automaton.
constexpr size_t kMatchers[] = {Pattern::kMaxSequences, 0};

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
    // The filter looks at raw characters, so it also passes over an escaped or bracketed ',' or
    // '}', as in "[*?{,}]". Of the rest, "a*c" becomes "{a*c", a group of one alternative.
    if (c.pattern.find_first_of(",}") != std::string_view::npos) continue;
    std::string grouped = "{" + std::string(c.pattern);
    Pattern p = MustCompile(grouped);
    EXPECT_EQ(p.Match(c.text), c.match) << "pattern '" << grouped << "' text '" << c.text << "'";
  }
}

// Each piece is complete in itself, so every string of them must compile: a stray '}' is a literal
// and a '{' may stay open. Taking rng() % n keeps the inputs equal across standard libraries,
// which their distributions do not promise. The short lengths keep the backtracking reference
// affordable.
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

// Some rows fix which error wins: "[z-a" lacks its bracket, yet the reversed range is reported.
// The bytes ef bf bd are well-formed U+FFFD, refused in a pattern though a text may hold them.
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
  // Trying every placement of the six a's among 10000 characters would take about 10^21 attempts.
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
  // The comma belongs to the innermost group, whose alternatives are "a" and "*b"; the long run of
  // a's fits neither.
  Pattern unclosed = MustCompile(std::string(depth, '{') + "a,*b");
  EXPECT_TRUE(unclosed.Match(as + "b"));
  EXPECT_FALSE(unclosed.Match(as));

  std::string chain;  // {*a,{*a,{*a,...{*a,b}...}}}
  for (int i = 0; i < 1000; ++i) chain += "{*a,";
  chain += "b" + std::string(1000, '}');
  // Each level offers "*a" or the next level down, so the chain accepts the texts that end in 'a'
  // and the single text "b".
  Pattern alternatives = MustCompile(chain);
  EXPECT_TRUE(alternatives.Match(as));
  EXPECT_TRUE(alternatives.Match("b"));
  EXPECT_FALSE(alternatives.Match(as + "b"));
}

TEST(PatternTest, CopiesMatchIndependently) {
  // A limit of 0 selects the automaton. Calls on a and b alternate, so that matching state shared
  // by the copies could show up as a wrong answer.
  Pattern a = MustCompile("{x,y}*z", 0);
  Pattern b = a;
  EXPECT_TRUE(a.Match("xaz"));
  EXPECT_TRUE(b.Match("yz"));
  EXPECT_FALSE(b.Match("zz"));
  EXPECT_TRUE(a.Match("xz"));
}

}  // namespace
}  // namespace kestrel::glob
