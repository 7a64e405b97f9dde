#include "json/number.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kestrel::json {
namespace {

// Powers of ten that binary64 holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// Returns the decimal exponent of the leading significant digit of the
// number text, or a very negative value when every digit is zero. Only the
// sign of the result matters to the caller, so huge exponents saturate.
int64_t LeadingExponent(const char* p, const char* end) {
  if (*p == '-') ++p;
  int64_t lead = 0;
  bool found = false;
  int64_t int_digits = 0;
  while (p < end && IsDigit(*p)) {
    if (!found && *p != '0') {
      found = true;
      lead = 0;
    }
    if (found) ++int_digits;
    ++p;
  }
  if (found) lead = int_digits - 1;
  if (p < end && *p == '.') {
    ++p;
    int64_t zeros = 0;
    while (p < end && IsDigit(*p)) {
      if (!found) {
        if (*p != '0') {
          found = true;
          lead = -(zeros + 1);
        } else {
          ++zeros;
        }
      }
      ++p;
    }
  }
  if (!found) return std::numeric_limits<int32_t>::min();
  int64_t exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (p < end && IsDigit(*p)) {
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  return lead + exp;
}

}  // namespace

bool ParseNumber(const char* p, size_t n, double* out) {
  const char* end = p + n;
  const char* s = p;
  bool neg = *s == '-';
  if (neg) ++s;
  // Exact path: at most 19 significant digits whose value and power of ten
  // binary64 both hold exactly; one multiplication or division is then
  // correctly rounded.
  uint64_t mant = 0;
  int digits = 0;
  const char* q = s;
  while (q < end && IsDigit(*q)) {
    mant = mant * 10 + static_cast<uint64_t>(*q - '0');
    ++q;
    ++digits;
  }
  int frac = 0;
  if (q < end && *q == '.') {
    ++q;
    while (q < end && IsDigit(*q)) {
      mant = mant * 10 + static_cast<uint64_t>(*q - '0');
      ++q;
      ++frac;
    }
    digits += frac;
  }
  if (q == end && digits <= 19 && mant <= (uint64_t{1} << 53) && frac <= 22) {
    double d = static_cast<double>(mant);
    if (frac > 0) d /= kExactPow10[frac];
    *out = neg ? -d : d;
    return true;
  }
  double d = 0;
  auto r = std::from_chars(p, end, d);
  if (r.ec == std::errc()) {
    *out = d;
    return true;
  }
  // Out of range: either too large (an error) or too small (rounds to zero).
  if (LeadingExponent(p, end) > 0) {
    *out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return false;
  }
  *out = neg ? -0.0 : 0.0;
  return true;
}

}  // namespace kestrel::json
