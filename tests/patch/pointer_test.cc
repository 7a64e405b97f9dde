/*
 * Checks both directions of JSON Pointer text against tables: AppendPointerToken escapes one token
 * onto a string, and ParsePointer splits and unescapes a whole pointer, or returns an error whose
 * message is compared word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/patch.h"

namespace kestrel::patch {
namespace {

TEST(PointerTest, TokensRoundTrip) {
  struct Case {
    std::string token;
    std::string escaped;
  };
  // Order matters in both directions: escaping "/" before "~" would turn "/~" into "/~01~0", and
  // unescaping "~0" before "~1" would read "/~01" as "/".
  const Case cases[] = {
      {"", "/"},      {"a", "/a"},     {"a/b", "/a~1b"},      {"m~n", "/m~0n"},
      {"~1", "/~01"}, {"/~", "/~1~0"}, {"~~//", "/~0~0~1~1"}, {"é \"q\"", "/é \"q\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendPointerToken(c.token, out);
    EXPECT_EQ(out, c.escaped);
    std::vector<std::string> tokens;
    ASSERT_TRUE(ParsePointer(out, &tokens).ok()) << out;
    EXPECT_EQ(tokens, std::vector<std::string>{c.token}) << out;
  }
}

TEST(PointerTest, Parse) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"/", {""}},
      {"//", {"", ""}},
      {"/a/0/-", {"a", "0", "-"}},
      {"/a~1b/c~0d/~01", {"a/b", "c~d", "~1"}},
      {"/ /", {" ", ""}},
  };
  for (const Case& c : cases) {
    // The leftover entry shows that the output is replaced, not added to, even when "" yields no
    // tokens.
    std::vector<std::string> tokens{"stale"};
    ASSERT_TRUE(ParsePointer(c.text, &tokens).ok()) << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(PointerTest, ParseErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a", "pointer \"a\" does not start with \"/\""},
      {"#/a", "pointer \"#/a\" does not start with \"/\""},
      {"/a~", "pointer \"/a~\" has a \"~\" not followed by \"0\" or \"1\""},
      {"/~2", "pointer \"/~2\" has a \"~\" not followed by \"0\" or \"1\""},
      {"/a/~/b", "pointer \"/a/~/b\" has a \"~\" not followed by \"0\" or \"1\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    Error e = ParsePointer(c.text, &tokens);
    EXPECT_EQ(e.Message(), c.message);
    // In "/a/~/b" a good token precedes the bad one, and it must not be left behind.
    EXPECT_TRUE(tokens.empty());
  }
}

}  // namespace
}  // namespace kestrel::patch
