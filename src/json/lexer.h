// The reader's lexer: white space, literals, numbers and strings, scanned
// from the input window that the state machine keeps in locals. A token cut
// off by the end of the window is scanned again, or resumed, after reading
// more.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_LEXER_H_
#define KESTREL_JSON_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/input.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrel::json::internal {

// Where and why a token is malformed. A null `at`: the input ended inside
// the token, or reading it failed (the Input tells which).
struct LexFailure {
  const char* at = nullptr;
  const char* context = nullptr;
};

enum CharClass : uint8_t {
  kSpace = 1,  // space, tab, CR, LF
  kPlain = 2,  // a string byte that needs no attention: ASCII, no control, " or backslash
};

inline constexpr auto kClass = [] {
  struct Table {
    uint8_t c[256] = {};
  } t;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t.c[c] = kSpace;
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') t.c[c] |= kPlain;
  }
  return t;
}();

inline bool IsSpace(char c) { return kClass.c[static_cast<unsigned char>(c)] & kSpace; }
inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// Returns the first byte at or after `q` that ends a run of plain string
// bytes (a quote, a backslash, a control or a non-ASCII byte), or `end`.
inline const char* SkipPlain(const char* q, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Signed compare: controls and bytes >= 0x80 are both below 0x20.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmplt_epi8(x, space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  while (q < end && (kClass.c[static_cast<unsigned char>(*q)] & kPlain)) ++q;
  return q;
}

// Skips white space from `p` on in the window ending at `end`, reading more
// input as needed. Returns false at the end of the input.
__attribute__((always_inline)) inline bool SkipSpace(Input& in, const char*& p, const char*& end) {
  for (;;) {
    // Compact input has no white space between tokens.
    if (p<end&& static_cast<unsigned char>(*p)> ' ') return true;
    while (p < end && IsSpace(*p)) ++p;
    if (p < end) return true;
    if (!in.Extend(p, end)) return false;
  }
}

// Contexts of the literal letters, by the letter's position in its word.
inline constexpr const char* kTrueContexts[] = {nullptr, "in literal true (expecting 'r')",
                                                "in literal true (expecting 'u')",
                                                "in literal true (expecting 'e')"};
inline constexpr const char* kFalseContexts[] = {
    nullptr, "in literal false (expecting 'a')", "in literal false (expecting 'l')",
    "in literal false (expecting 's')", "in literal false (expecting 'e')"};
inline constexpr const char* kNullContexts[] = {nullptr, "in literal null (expecting 'u')",
                                                "in literal null (expecting 'l')",
                                                "in literal null (expecting 'l')"};

// Scans the literal true, false or null whose first letter is at `p`,
// moving `p` past it. Returns false on failure, with *fail set.
__attribute__((always_inline)) inline bool ScanLiteral(Input& in, const char*& p, const char*& end,
                                                       LexFailure* fail) {
  char c = *p;
  const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  const char* const* contexts = c == 't'   ? kTrueContexts
                                : c == 'f' ? kFalseContexts
                                           : kNullContexts;
  size_t len = c == 'f' ? 5 : 4;
  while (static_cast<size_t>(end - p) < len && in.Extend(p, end)) {
  }
  for (size_t i = 1; i < len; ++i) {
    if (p + i >= end) {
      *fail = LexFailure();
      return false;
    }
    if (p[i] != word[i]) {
      *fail = LexFailure{p + i, contexts[i]};
      return false;
    }
  }
  p += len;
  return true;
}

// The parts of a number that the exact conversion needs.
struct NumberParts {
  uint64_t mant = 0;  // all digits, integer and fraction (wraps beyond 19)
  int digits = 0;
  int frac = 0;     // digits after the decimal point
  int64_t exp = 0;  // the explicit exponent (saturated)
  bool neg = false;
};

enum class NumberScan { kDone, kBad, kMore };

// Scans the number starting at `p` (a '-' or a digit) in one pass, checking
// its grammar. kDone: the number ends at *stop. kBad: the byte at *stop (or
// the end of input, when *stop == end) breaks the grammar, in `*context`.
// kMore: the window ends before the number does and more input may come.
inline NumberScan ScanNumber(const char* p, const char* end, bool eof, NumberParts* n,
                             const char** stop, const char** context);

// Scans the number token starting at `p` (a '-' or a digit), reading more
// input as needed. Returns false on failure, with *fail set; otherwise the
// number is [p, *stop).
__attribute__((always_inline)) inline bool ScanNumberToken(Input& in, const char*& p,
                                                           const char*& end, NumberParts* parts,
                                                           const char** stop, LexFailure* fail) {
  const char* context = nullptr;
  NumberScan scan;
  // A number cut off by the end of the window is scanned again after
  // reading more; numbers are short.
  while ((scan = ScanNumber(p, end, in.eof(), parts, stop, &context)) == NumberScan::kMore) {
    in.Extend(p, end);
    *parts = NumberParts();
  }
  if (scan == NumberScan::kBad) {
    *fail = *stop == end ? LexFailure() : LexFailure{*stop, context};
    return false;
  }
  if (in.read_failed() && *stop == end) {
    *fail = LexFailure();
    return false;
  }
  return true;
}

// Converts exactly when the digits and the power of ten are both exact in
// binary64: one multiplication or division is then correctly rounded.
inline bool ExactNumber(const NumberParts& n, double* out) {
  // Powers of ten that binary64 holds exactly.
  static constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n.digits > 19 || n.mant > (uint64_t{1} << 53)) return false;
  int64_t e10 = n.exp - n.frac;
  if (e10 < -22 || e10 > 22) return false;
  double d = static_cast<double>(n.mant);
  if (e10 > 0) {
    d *= kExactPow10[e10];
  } else if (e10 < 0) {
    d /= kExactPow10[-e10];
  }
  *out = n.neg ? -d : d;
  return true;
}

// Scans string tokens, decoding escapes and replacing invalid UTF-8.
class StringLexer {
 public:
  explicit StringLexer(Input& input) : input_(input) {}
  StringLexer(const StringLexer&) = delete;
  StringLexer& operator=(const StringLexer&) = delete;

  // Scans the string token whose opening quote is at `p` in the window
  // ending at `end`. Returns the position after the closing quote and sets
  // `*text` to the decoded bytes, valid until the next refill or scan;
  // returns null on failure, with failure() set. Leaves the window's
  // (possibly refilled) end in the Input.
  const char* Scan(const char* p, const char* end, std::string_view* text);

  const LexFailure& failure() const { return failure_; }
  // True when `text`, from the last Scan, was decoded into the lexer's own
  // buffer (it had escapes or invalid bytes) rather than lying in the input.
  bool Decoded(std::string_view text) const { return text.data() == scratch_.data(); }

 private:
  // Decodes the escape at `q` (a backslash) of which `avail` bytes are in
  // the window. Returns its length, with its character in *rune; 0 when
  // the window ends too soon to tell; -1 on failure, with failure_ set.
  int Escape(const char* q, size_t avail, char32_t* rune);
  // Decodes the \u escape at `q`, of which `avail` bytes are in the window,
  // and a low surrogate escape after a high one; as Escape.
  int UnicodeEscape(const char* q, size_t avail, char32_t* rune);

  Input& input_;
  std::string scratch_;  // the decoded text of a string with escapes or invalid bytes
  LexFailure failure_;
};

inline NumberScan ScanNumber(const char* p, const char* end, bool eof, NumberParts* n,
                             const char** stop, const char** context) {
  const char* s = p;
  uint64_t m = 0;
  int digits = 0;
  int frac = 0;
  if (*s == '-') {
    n->neg = true;
    ++s;
  }
  if (s == end) {
    if (!eof) return NumberScan::kMore;
    *stop = s;
    *context = "in numeric literal";
    return NumberScan::kBad;
  }
  if (*s == '0') {
    ++s;
    digits = 1;
  } else if (IsDigit(*s)) {
    do {
      m = m * 10 + static_cast<uint64_t>(*s - '0');
      ++s;
      ++digits;
    } while (s < end && IsDigit(*s));
  } else {
    *stop = s;
    *context = "in numeric literal";
    return NumberScan::kBad;
  }
  if (s < end && *s == '.') {
    ++s;
    if (s == end && !eof) return NumberScan::kMore;
    if (s == end || !IsDigit(*s)) {
      *stop = s;
      *context = "after decimal point in numeric literal";
      return NumberScan::kBad;
    }
    do {
      m = m * 10 + static_cast<uint64_t>(*s - '0');
      ++s;
      ++frac;
    } while (s < end && IsDigit(*s));
    digits += frac;
  }
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-')) neg = *s++ == '-';
    if (s == end && !eof) return NumberScan::kMore;
    if (s == end || !IsDigit(*s)) {
      *stop = s;
      *context = "in exponent of numeric literal";
      return NumberScan::kBad;
    }
    int64_t e = 0;
    do {
      if (e < 100000000) e = e * 10 + (*s - '0');
      ++s;
    } while (s < end && IsDigit(*s));
    n->exp = neg ? -e : e;
  }
  if (s == end && !eof) return NumberScan::kMore;
  n->mant = m;
  n->digits = digits;
  n->frac = frac;
  *stop = s;
  return NumberScan::kDone;
}

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_LEXER_H_
