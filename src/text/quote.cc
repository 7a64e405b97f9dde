#include "text/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/hex.h"
#include "text/utf8.h"

namespace kestrel::text {
namespace {

struct RuneRange {
  uint32_t first;
  uint32_t last;
};

constexpr RuneRange kPrintable[] = {
#include "text/unicode_printable.inc"
};

// Plain ASCII bytes that stand for themselves whatever the delimiter.
inline bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\';
}

void AppendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HexDigit(v >> shift);
}

// Appends the escaped form of the valid character `r` (not the delimiter
// handling of '"' and '\'', which the callers do).
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20) {
    AppendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    AppendHex(out, "\\u", r, 4);
  } else {
    AppendHex(out, "\\U", r, 8);
  }
}

}  // namespace

bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const RuneRange* end = std::end(kPrintable);
  const RuneRange* it =
      std::upper_bound(std::begin(kPrintable), end, static_cast<uint32_t>(r),
                       [](uint32_t v, const RuneRange& range) { return v < range.first; });
  return it != std::begin(kPrintable) && r <= (it - 1)->last;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && IsPlainAscii(static_cast<unsigned char>(p[run]))) ++run;
    if (run > i) {
      out.append(p + i, run - i);
      i = run;
      if (i == n) break;
    }
    DecodedRune d = DecodeRune(p + i, n - i);
    if (!d.valid) {
      AppendHex(out, "\\x", static_cast<unsigned char>(p[i]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"');
    }
    i += d.len;
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, char32_t r, char quote) {
  // A value that is no code point at all is shown as the replacement
  // character, as an encoder would store it.
  if (r > kMaxRune) r = kReplacementChar;
  out += quote;
  AppendEscapedRune(out, r, quote);
  out += quote;
}

}  // namespace kestrel::text
