#include "text/controls.h"

#include <string_view>

#include "text/hex.h"

namespace kestrel::text {
namespace {

// Returns the byte length of the control that starts at s[i] and sets *r to
// it, or returns 0 when none starts there.
inline size_t ControlAt(std::string_view s, size_t i, char32_t* r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) {
    if (c == '\t' || c == '\n') return 0;
    *r = c;
    return 1;
  }
  if (c < 0x7F) return 0;
  if (c == 0x7F) {
    *r = c;
    return 1;
  }
  size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2) {
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 >= 0x80 && c1 <= 0x9F) {
      *r = c1;  // U+0080 to U+009F are encoded as C2 80 to C2 9F
      return 2;
    }
  } else if (c == 0xE2 && left >= 3) {
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
    // U+202A to U+202E: E2 80 AA to AE; U+2066 to U+2069: E2 81 A6 to A9.
    if ((c1 == 0x80 && c2 >= 0xAA && c2 <= 0xAE) || (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9)) {
      *r = 0x2000 | (c1 & 0x3F) << 6 | (c2 & 0x3F);
      return 3;
    }
  }
  return 0;
}

void AppendEscape(std::string& out, char32_t r, ControlEscapes style) {
  if (r < 0x80 && style == ControlEscapes::kPlain) {
    char esc[4] = {'\\', 'x', HexDigit(r >> 4), HexDigit(r)};
    out.append(esc, sizeof esc);
    return;
  }
  char esc[6] = {'\\', 'u', HexDigit(r >> 12), HexDigit(r >> 8), HexDigit(r >> 4), HexDigit(r)};
  out.append(esc, sizeof esc);
}

}  // namespace

void EscapeControls(std::string& s, size_t from, ControlEscapes style) {
  const size_t n = s.size();
  char32_t r = 0;
  size_t first = from;
  while (first < n && ControlAt(s, first, &r) == 0) ++first;
  if (first == n) return;
  std::string tail;
  tail.reserve(n - first + 16);
  size_t run = first;  // start of the bytes not yet copied to `tail`
  for (size_t i = first; i < n;) {
    size_t len = ControlAt(s, i, &r);
    if (len == 0) {
      ++i;
      continue;
    }
    tail.append(s, run, i - run);
    AppendEscape(tail, r, style);
    i += len;
    run = i;
  }
  tail.append(s, run, n - run);
  s.resize(first);
  s.append(tail);
}

}  // namespace kestrel::text
