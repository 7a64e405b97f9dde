/*
 * Tests strict UTF-8 decoding from three sides: a table of chosen sequences, a comparison with a
 * naive decoder, and a round trip of every code point through AppendRune and DecodeRune. A bad
 * sequence yields kReplacementChar with a length of 1, so that a caller can resume at the very
 * next byte. ValidPrefix and IsValid are checked together, as one follows from the other.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::text {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t rune;
  // Bytes consumed, which is 1 for a bad sequence however many of its bytes looked right.
  int len;
  bool valid;
};

TEST(Utf8Test, DecodeTable) {
  const DecodeCase cases[] = {
      {"ascii", "a", 'a', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"two bytes", "\xc3\xa9", 0xE9, 2, true},
      {"three bytes", "\xe2\x82\xac", 0x20AC, 3, true},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"max", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"last before surrogates", "\xed\x9f\xbf", 0xD7FF, 3, true},
      {"first after surrogates", "\xee\x80\x80", 0xE000, 3, true},
      {"trailing bytes ignored", "\xc3\xa9zz", 0xE9, 2, true},
      {"stray continuation", "\x80", kReplacementChar, 1, false},
      {"overlong 2 (C0)", "\xc0\xaf", kReplacementChar, 1, false},
      {"overlong 2 (C1)", "\xc1\xbf", kReplacementChar, 1, false},
      {"overlong 3", "\xe0\x9f\xbf", kReplacementChar, 1, false},
      {"overlong 4", "\xf0\x8f\xbf\xbf", kReplacementChar, 1, false},
      {"surrogate low", "\xed\xa0\x80", kReplacementChar, 1, false},
      {"surrogate high", "\xed\xbf\xbf", kReplacementChar, 1, false},
      {"beyond max", "\xf4\x90\x80\x80", kReplacementChar, 1, false},
      {"lead F5", "\xf5\x80\x80\x80", kReplacementChar, 1, false},
      {"lead FF", "\xff", kReplacementChar, 1, false},
      {"truncated 2", "\xc3", kReplacementChar, 1, false},
      {"truncated 3", "\xe2\x82", kReplacementChar, 1, false},
      {"truncated 4", "\xf0\x9f\x98", kReplacementChar, 1, false},
      {"bad second byte", "\xe2(\xac", kReplacementChar, 1, false},
      {"bad third byte", "\xe2\x82(", kReplacementChar, 1, false},
      {"bad fourth byte", "\xf0\x9f\x98(", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.bytes, 0);
    EXPECT_EQ(d.rune, c.rune) << c.name;
    EXPECT_EQ(d.len, c.len) << c.name;
    EXPECT_EQ(d.valid, c.valid) << c.name;
  }
}

// The shortest-form rule, checked against a naive decoder: a sequence is
// valid iff it decodes to a non-surrogate code point whose encoding is
// exactly those bytes.
TEST(Utf8Test, AllTwoAndThreeByteSequencesMatchReencoding) {
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      // The third byte only matters after a three-byte lead.
      bool three = a >= 0xE0 && a < 0xF0;
      // After any other lead the third byte takes just two values, 0x7F and 0x80, one outside and
      // one inside the continuation range. Four-byte leads are invalid here, since s holds only
      // three bytes.
      for (int c = three ? 0 : 0x7F; c < (three ? 0x100 : 0x81); ++c) {
        std::string s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        DecodedRune d = DecodeRune(s, 0);
        bool expect_valid = false;
        // Decodes without a check for overlong forms and lets the re-encoding find them. C0 AF
        // decodes to 0x2F, which AppendRune writes as the single byte 2F, so the two differ and
        // the sequence counts as invalid.
        for (int len = 2; len <= 3 && !expect_valid; ++len) {
          char32_t r = 0;
          if (len == 2 && (a & 0xE0) == 0xC0 && (b & 0xC0) == 0x80) {
            r = (a & 0x1F) << 6 | (b & 0x3F);
          } else if (len == 3 && (a & 0xF0) == 0xE0 && (b & 0xC0) == 0x80 && (c & 0xC0) == 0x80) {
            r = (a & 0x0F) << 12 | (b & 0x3F) << 6 | (c & 0x3F);
          } else {
            continue;
          }
          if (r >= 0xD800 && r <= 0xDFFF) continue;
          std::string enc;
          AppendRune(enc, r);
          if (enc == s.substr(0, len)) {
            expect_valid = true;
            EXPECT_EQ(d.rune, r);
            EXPECT_EQ(d.len, len);
          }
        }
        // ASSERT stops at the first mismatch; with over a million sequences, EXPECT could bury it
        // in output.
        ASSERT_EQ(d.valid, expect_valid) << std::hex << a << " " << b << " " << c;
        if (!expect_valid) {
          ASSERT_EQ(d.len, 1);
        }
      }
    }
  }
}

TEST(Utf8Test, EveryCodePointRoundTrips) {
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    std::string s;
    int n = AppendRune(s, r);
    ASSERT_EQ(n, static_cast<int>(s.size()));
    DecodedRune d = DecodeRune(s, 0);
    if (r >= 0xD800 && r <= 0xDFFF) {
      ASSERT_EQ(d.rune, kReplacementChar) << static_cast<uint32_t>(r);  // encoded as U+FFFD
    } else {
      // At U+FFFD itself the rune equals kReplacementChar, so only the valid flag tells a real
      // character from a decoding error.
      ASSERT_TRUE(d.valid) << static_cast<uint32_t>(r);
      ASSERT_EQ(d.rune, r);
      ASSERT_EQ(d.len, n);
    }
  }
  std::string s;
  // One past the largest code point is encoded as U+FFFD, like a surrogate.
  AppendRune(s, kMaxRune + 1);
  EXPECT_EQ(s, "\xef\xbf\xbd");
}

TEST(Utf8Test, ValidPrefix) {
  struct Case {
    std::string s;
    // Counted in bytes, not characters: the accented word below has four letters but a prefix of
    // 5.
    size_t prefix;
  };
  const Case cases[] = {
      {"", 0},
      {"plain ascii text of some length", 31},
      {"caf\xc3\xa9", 5},
      {"0123456789\xff", 10},
      {"01234567\xc3", 8},           // truncated at the end
      {"\xf0\x9f\x98\x80x\x80", 5},  // stray continuation after a valid emoji
      {"abcdefgh\xed\xa0\x80", 8},   // encoded surrogate after a full word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidPrefix(c.s), c.prefix) << c.s;
    // A string is valid exactly when the prefix covers all of it, which makes the empty string
    // valid.
    EXPECT_EQ(IsValid(c.s), c.prefix == c.s.size()) << c.s;
  }
}

}  // namespace
}  // namespace kestrel::text
