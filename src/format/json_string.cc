#include "format/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/hex.h"
#include "text/utf8.h"

namespace kestrel::format {
namespace {

// Per byte: 0 copied as it is, 1 an ASCII byte that is escaped, 2 the first
// byte of a multi-byte character (or an invalid byte).
constexpr std::array<uint8_t, 256> kJsonByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Returns true when one of the eight bytes of `w` is not copied as it is (a
// control byte, '"', '\\', '<', '>', '&' or a byte from 0x80 on). Only the
// answer matters, so the borrows between bytes of the tests do no harm.
inline bool MayNeedEscape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | (w & kHigh) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
          has_zero(w ^ (kOnes * '<')) | has_zero(w ^ (kOnes * '>')) |
          has_zero(w ^ (kOnes * '&'))) != 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet appended
  size_t i = 0;
  while (true) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (MayNeedEscape(w)) break;
      i += 8;
    }
    while (i < n && kJsonByteClass[static_cast<uint8_t>(p[i])] == 0) ++i;
    if (i == n) break;
    uint8_t c = static_cast<uint8_t>(p[i]);
    uint8_t cls = kJsonByteClass[c];
    if (cls == 2) {
      text::DecodedRune r = text::DecodeRune(p + i, n - i);
      if (r.valid && r.rune != 0x2028 && r.rune != 0x2029) {
        i += r.len;
        continue;
      }
      out.append(p + run, i - run);
      if (r.valid) {
        out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out.append("\\ufffd");
      }
      i += r.len;
      run = i;
      continue;
    }
    out.append(p + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', text::HexDigit(c >> 4), text::HexDigit(c)};
        out.append(esc, sizeof esc);
        break;
      }
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

}  // namespace kestrel::format
