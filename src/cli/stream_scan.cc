#include "cli/stream_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/bits.h"

namespace kestrel::cli {

namespace {

struct Masks {
  uint64_t quote, backslash, open, close;
};

#if defined(__SSE2__)
inline uint64_t Mask16(__m128i v, __m128i c) {
  return static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
}

inline Masks MasksOf(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);
  // '[' and '{' differ in the bit 0x20 alone, as do ']' and '}'.
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  Masks m{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i folded = _mm_or_si128(v, lower);
    int shift = 16 * i;
    m.quote |= Mask16(v, quote) << shift;
    m.backslash |= Mask16(v, backslash) << shift;
    m.open |= Mask16(folded, open) << shift;
    m.close |= Mask16(folded, close) << shift;
  }
  return m;
}

inline uint64_t SpaceMask(const char* p) {
  uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i s = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(s))) << (16 * i);
  }
  return m;
}
#else
// Eight bytes at a time: a byte of `x` equal to `c` leaves its high bit in
// the result (exact, without the carries of the usual zero-byte trick).
inline uint64_t Equal8(uint64_t x, unsigned char c) {
  uint64_t y = x ^ (0x0101010101010101ULL * c);
  uint64_t t = ((y & 0x7f7f7f7f7f7f7f7fULL) + 0x7f7f7f7f7f7f7f7fULL) | y;
  return ~t & 0x8080808080808080ULL;
}
// The high bits of the eight bytes gathered into eight bits.
inline uint64_t Gather8(uint64_t high) { return (high >> 7) * 0x0102040810204080ULL >> 56; }

inline Masks MasksOf(const char* p) {
  Masks m{0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    uint64_t x;
    std::memcpy(&x, p + 8 * i, 8);
    uint64_t folded = x | 0x2020202020202020ULL;
    int shift = 8 * i;
    m.quote |= Gather8(Equal8(x, '"')) << shift;
    m.backslash |= Gather8(Equal8(x, '\\')) << shift;
    m.open |= Gather8(Equal8(folded, '{')) << shift;
    m.close |= Gather8(Equal8(folded, '}')) << shift;
  }
  return m;
}

inline uint64_t SpaceMask(const char* p) {
  uint64_t m = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t x;
    std::memcpy(&x, p + 8 * i, 8);
    uint64_t s = Equal8(x, ' ') | Equal8(x, '\t') | Equal8(x, '\n') | Equal8(x, '\r');
    m |= Gather8(s) << (8 * i);
  }
  return m;
}
#endif

// Bits [a, 63].
inline uint64_t From(unsigned a) { return a >= 64 ? 0 : ~uint64_t{0} << a; }

}  // namespace

__attribute__((always_inline)) inline void StreamScanner::Word(const char* p, size_t valid,
                                                               size_t base, size_t piece,
                                                               size_t& target,
                                                               std::vector<size_t>* cuts) {
  Masks m = MasksOf(p);
  const uint64_t real = valid >= 64 ? ~uint64_t{0} : (uint64_t{1} << valid) - 1;
  // The bytes that an odd run of backslashes escapes.
  uint64_t escaped = 0;
  if ((m.backslash | escape_) != 0) {
    uint64_t b = m.backslash & real;
    if (escape_ != 0) {
      escaped = 1;
      b &= ~uint64_t{1};
    }
    escape_ = 0;
    while (b != 0) {
      unsigned i = static_cast<unsigned>(__builtin_ctzll(b));
      if (i == 63) {
        escape_ = 1;
        break;
      }
      escaped |= uint64_t{2} << i;
      b &= ~(uint64_t{3} << i);
    }
  }
  const uint64_t quotes = m.quote & ~escaped & real;
  // Set from an opening quote up to (not with) its closing quote.
  const uint64_t in_str = quotes == 0 ? in_string_ : text::PrefixXor(quotes) ^ in_string_;
  in_string_ = static_cast<uint64_t>(static_cast<int64_t>(in_str) >> 63);
  const uint64_t open = m.open & ~in_str & real;
  const uint64_t close = m.close & ~in_str & real;
  if (base + 64 <= target) {
    // No cut is wanted here: only the depth counts.
    depth_ += __builtin_popcountll(open) - __builtin_popcountll(close);
    if (depth_ < 0) broken_ = true;
    return;
  }
  // The positions at depth 0, and the closers that return to it.
  uint64_t zero = 0;
  uint64_t closed = 0;
  unsigned pos = 0;
  int64_t d = depth_;
  for (uint64_t br = open | close; br != 0; br &= br - 1) {
    unsigned i = static_cast<unsigned>(__builtin_ctzll(br));
    if (d == 0) zero |= From(pos) & ~From(i + 1);
    if ((open >> i) & 1) {
      ++d;
    } else if (--d == 0) {
      closed |= uint64_t{1} << i;
    } else if (d < 0) {
      broken_ = true;
      zero &= ~From(i);
      closed &= ~From(i);
      break;
    }
    pos = i + 1;
  }
  if (!broken_ && d == 0) zero |= From(pos);
  depth_ = d;
  const uint64_t ends = closed | (quotes & ~in_str & zero);
  uint64_t cand = (SpaceMask(p) & ~in_str & zero & real) | (ends << 1);
  bool past = (ends >> 63) != 0;  // a cut right after this word
  while (target < base + 64) {
    uint64_t at = cand & From(target > base ? static_cast<unsigned>(target - base) : 0);
    size_t cut;
    if (at != 0) {
      cut = base + static_cast<size_t>(__builtin_ctzll(at));
    } else if (past) {
      cut = base + 64;
      past = false;
    } else {
      return;
    }
    cuts->push_back(cut);
    target = cut + piece;
  }
}

void StreamScanner::Scan(const char* data, size_t from, size_t size, size_t piece,
                         std::vector<size_t>* cuts) {
  if (piece == 0) piece = 1;
  // The state in locals, so that it stays in registers through the loop.
  StreamScanner s = *this;
  size_t target = piece;
  size_t at = from;
  for (; at + 64 <= size && !s.broken_; at += 64) s.Word(data + at, 64, at, piece, target, cuts);
  if (at < size && !s.broken_) {
    char tail[64];
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, data + at, size - at);
    s.Word(tail, size - at, at, piece, target, cuts);
  }
  *this = s;
}

}  // namespace kestrel::cli
