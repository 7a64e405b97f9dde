/*
 * Measures the valid UTF-8 prefix of a text and encodes code points, with unencodable values
 * stored as the replacement character.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestrel::text {
size_t ValidPrefix(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A high bit set in any of the eight bytes means non-ASCII, whatever the byte order; the
      // single steps below then reach it.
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

// `dst` needs room for up to four bytes; no terminator is written.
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
  // Replaced before the length is chosen, since the replacement takes three bytes: 0xD800 and
  // 0x110000 both become EF BF BD.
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
