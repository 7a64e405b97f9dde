#include "text/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::text {
namespace {

TEST(CompareBytesTest, Table) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"abcdefgh", "abcdefgh", 0},
      {"abcdefgh", "abcdefghi", -1},  // prefix of a whole word
      {"abcdefghijklmnop", "abcdefghijklmnoq", -1},
      {"b", "abcdefghij", 1},                    // the first byte decides, not the length
      {"\x01\x02zzzzzz", "\x02\x01zzzzzz", -1},  // first byte in memory weighs most
      {"zzzzzz\x02\x01", "zzzzzz\x01\x02", 1},
      {"\x80", "a", 1},  // bytes are unsigned
      {"\xff", "\x7f", 1},
      {"aaaaaaa\xff", "aaaaaaa\x7f", 1},  // also inside a word
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {std::string("a\0", 2), "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBytes(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(CompareBytes(c.b, c.a), -c.want) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(CompareBytesTest, FirstDifferenceAtEveryPosition) {
  // Words are compared eight bytes at a time and the rest one by one; a
  // difference must decide wherever it stands, whatever follows it.
  const char pairs[][2] = {{'a', 'b'}, {'\x7f', '\x80'}, {'\x00', '\xff'}};
  for (const auto& [lo, hi] : pairs) {
    for (size_t len = 1; len <= 20; ++len) {
      for (size_t at = 0; at < len; ++at) {
        std::string a(len, 'm'), b(len, 'm');
        a[at] = lo;
        b[at] = hi;
        for (size_t k = at + 1; k < len; ++k) {
          a[k] = '\xff';
          b[k] = '\x00';
        }
        EXPECT_EQ(CompareBytes(a, b), -1) << "len " << len << " at " << at;
        EXPECT_EQ(CompareBytes(b, a), 1) << "len " << len << " at " << at;
        EXPECT_EQ(CompareBytes(a, a), 0);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::text
