#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestrel::text {
namespace {

constexpr DecodedRune kInvalid{kReplacementChar, 1, false};

inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(const char* p, size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  unsigned char c0 = s[0];
  if (c0 < 0x80) return {c0, 1, true};
  // The ranges for the second byte exclude overlong forms (E0 80..9F,
  // F0 80..8F), surrogates (ED A0..BF) and code points past U+10FFFF
  // (F4 90..BF); lead bytes C0, C1 and F5..FF never start a sequence.
  if (c0 < 0xC2) return kInvalid;
  if (c0 < 0xE0) {
    if (n < 2 || !IsCont(s[1])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (s[1] & 0x3F)), 2, true};
  }
  if (c0 < 0xF0) {
    if (n < 3) return kInvalid;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
    if (s[1] < lo || s[1] > hi || !IsCont(s[2])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F)), 3, true};
  }
  if (c0 < 0xF5) {
    if (n < 4) return kInvalid;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
    if (s[1] < lo || s[1] > hi || !IsCont(s[2]) || !IsCont(s[3])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 |
                                  (s[3] & 0x3F)),
            4, true};
  }
  return kInvalid;
}

size_t ValidPrefix(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(p + i, n - i);
    if (!d.valid) return i;
    i += d.len;
  }
  return n;
}

int EncodeRune(char* dst, char32_t r) {
  if (r < 0x80) {
    dst[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    dst[0] = static_cast<char>(0xC0 | (r >> 6));
    dst[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if ((r >= 0xD800 && r <= 0xDFFF) || r > kMaxRune) r = kReplacementChar;
  if (r < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | (r >> 12));
    dst[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | (r >> 18));
  dst[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  dst[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  dst[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

int AppendRune(std::string& out, char32_t r) {
  char buf[4];
  int n = EncodeRune(buf, r);
  out.append(buf, n);
  return n;
}

}  // namespace kestrel::text
