// Hexadecimal digits: writing them (lower case) and reading them (either
// case).
#ifndef KESTREL_TEXT_HEX_H_
#define KESTREL_TEXT_HEX_H_

namespace kestrel::text {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Returns the lower-case hex digit of the low four bits of `v`.
constexpr char HexDigit(unsigned v) { return kHexDigits[v & 0xF]; }

// Returns the value of the hex digit `c` ('0'-'9', 'a'-'f', 'A'-'F'), or -1
// when `c` is no hex digit.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_HEX_H_
