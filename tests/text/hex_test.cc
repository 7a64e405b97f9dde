/*
 * Checks that HexDigit and HexValue undo each other for 0 to 15, and that HexValue gives -1 for
 * other characters.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kestrel::text {
namespace {

TEST(HexTest, DigitsReadBackInEitherCase) {
  for (unsigned v = 0; v < 16; ++v) {
    char d = HexDigit(v);
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(d))) << v;
    EXPECT_EQ(HexValue(d), static_cast<int>(v));
    EXPECT_EQ(HexValue(static_cast<char>(std::toupper(d))), static_cast<int>(v));
    EXPECT_EQ(HexDigit(v | 0xF0), d) << "only the low four bits count";
  }
}

TEST(HexTest, OnlyHexDigitsHaveValues) {
  int digits = 0;
  for (int c = 0; c < 256; ++c) digits += HexValue(static_cast<char>(c)) >= 0;
  // Ten decimal digits and six letters in each of two cases.
  EXPECT_EQ(digits, 22);
  // The first six stand directly beside the valid ranges.
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xff'}) {
    EXPECT_EQ(HexValue(c), -1) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace kestrel::text
