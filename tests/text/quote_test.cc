#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::text {
namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(QuoteTest, QuotedFormTable) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {" ", R"(" ")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string(1, '\0'), R"("\x00")"},
      {"\x01\x1f", R"("\x01\x1f")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\u007f")"},
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},     // C1 controls
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space (Zs)
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator (Zl)
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero width space (Cf)
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark (Cf)
      {"\xee\x80\x80", R"("\ue000")"},               // private use (Co)
      {"\xcd\xb8", R"("\u0378")"},                   // unassigned (Cn)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (Cf)
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},       // noncharacter (Cn)
      {"\xf0\x9f\x80\xb0", "\"\xf0\x9f\x80\xb0\""},  // domino tile (So), above U+FFFF
      {"\xc3\xa9", "\"\xc3\xa9\""},                  // é
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // 😀
      {"\xcc\x81", "\"\xcc\x81\""},                  // combining acute (Mn)
      {"\xe4\xb8\x80", "\"\xe4\xb8\x80\""},          // CJK ideograph inside a First/Last range
      {"\xea\xb0\x80", "\"\xea\xb0\x80\""},          // Hangul syllable inside a range
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // € (Sc)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself is printable (So)
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},
      {"\xc3", R"("\xc3")"},                          // truncated
      {"\xc3(", R"("\xc3(")"},                        // bad continuation: resume at '('
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated three-byte sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"a\tb\"c\xffz", R"("a\tb\"c\xffz")"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    AppendQuoted(out, c.input);
    EXPECT_EQ(out, "prefix:" + c.quoted) << c.quoted;
  }
}

TEST(QuoteTest, QuotedRune) {
  struct Case {
    char32_t r;
    char quote;
    std::string quoted;
  };
  const Case cases[] = {
      {'x', '\'', "'x'"},
      {'\'', '\'', R"('\'')"},
      {'"', '\'', R"('"')"},
      {'"', '"', R"("\"")"},
      {'\'', '"', R"("'")"},
      {'\\', '\'', R"('\\')"},
      {'\n', '\'', R"('\n')"},
      {0x01, '\'', R"('\x01')"},
      {0x7f, '\'', R"('\u007f')"},
      {0xC3, '\'', "'\xc3\x83'"},  // Ã
      {0xA0, '\'', R"('\u00a0')"},
      {0xD800, '\'', R"('\ud800')"},
      {0xE0001, '"', R"("\U000e0001")"},
      {0x110000, '"', "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuotedRune(out, c.r, c.quote);
    EXPECT_EQ(out, c.quoted) << static_cast<uint32_t>(c.r);
  }
}

TEST(QuoteTest, IsPrintableAgreesOnCategoryEdges) {
  EXPECT_TRUE(IsPrintable(' '));
  EXPECT_TRUE(IsPrintable('~'));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_FALSE(IsPrintable(0x1F));
  EXPECT_FALSE(IsPrintable(0xAD));     // soft hyphen (Cf)
  EXPECT_TRUE(IsPrintable(0xAE));      // ®
  EXPECT_TRUE(IsPrintable(0x3400));    // first of a First/Last range
  EXPECT_TRUE(IsPrintable(0x4DBF));    // last of it
  EXPECT_FALSE(IsPrintable(0x3000));   // ideographic space (Zs)
  EXPECT_FALSE(IsPrintable(0xDC00));   // surrogate (Cs)
  EXPECT_FALSE(IsPrintable(0xF0000));  // plane 15 private use
  EXPECT_FALSE(IsPrintable(0x10FFFF));
  EXPECT_FALSE(IsPrintable(0x110000));
}

}  // namespace
}  // namespace kestrel::text
