#include "format/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kestrel::format {
namespace {

template <class F>
struct NumberLimits;
template <>
struct NumberLimits<double> {
  static constexpr double kPlainFixedMax = 1e6;            // integers below it need no exponent
  static constexpr double kExactMax = 9007199254740992.0;  // 2^53: integers below are exact
  static constexpr double kJsonMin = 1e-6;
  static constexpr double kJsonMax = 1e21;
};
template <>
struct NumberLimits<float> {
  static constexpr float kPlainFixedMax = 1e6f;
  static constexpr float kExactMax = 16777216.0f;  // 2^24
  static constexpr float kJsonMin = 1e-6f;
  static constexpr float kJsonMax = 1e21f;
};

// Powers of ten that binary64 holds exactly.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// Numbers written with a few decimals (prices, scores, coordinates) are
// common and need no general shortest-digits search: when the magnitude
// `mag` of `x` is m / 10^k for an integer m below 10^15 and k <= 6, the
// digits of m are its shortest digits, since no two decimals of at most 15
// significant digits are the same binary64 number. For such a number in
// [1e-4, 1e6), where both rules use fixed notation, appends that notation
// and returns true; returns false for every other number.
bool AppendShortDecimal(std::string& out, double x, double mag) {
  if (!(mag >= 1e-4 && mag < 1e6)) return false;
  for (int k = 1; k <= 6; ++k) {
    double s = mag * kPow10[k];
    if (s >= 1e15) return false;
    double r = std::nearbyint(s);
    // Dividing the exact integer by the exact power is correctly rounded,
    // so this holds iff the decimal m / 10^k reads back as `mag`.
    if (r / kPow10[k] != mag) continue;
    uint64_t m = static_cast<uint64_t>(r);
    while (m % 10 == 0) {
      m /= 10;
      --k;
    }
    char digits[24];
    int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    char buf[48];
    char* p = buf;
    if (x < 0) *p++ = '-';
    if (n > k) {
      std::memcpy(p, digits, n - k);
      p += n - k;
      *p++ = '.';
      std::memcpy(p, digits + n - k, k);
      p += k;
    } else {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', k - n);
      p += k - n;
      std::memcpy(p, digits, n);
      p += n;
    }
    out.append(buf, p - buf);
    return true;
  }
  return false;
}

// Writes a finite number by the plain (json == false) or JSON number rule.
// The shortest digits come from to_chars in scientific form ("d.ddde±XX",
// exponent at least two digits), which is already the plain rule's exponent
// notation; fixed notation is laid out from its digits and exponent.
template <class F>
void AppendFinite(std::string& out, F x, bool json) {
  using L = NumberLimits<F>;
  if (x == 0) {
    out.append(std::signbit(x) ? "-0" : "0");
    return;
  }
  F mag = std::fabs(x);
  // Integers whose digits need no rounding: the shortest digits are the
  // integer's own, so fixed notation is its decimal text.
  if (mag < (json ? L::kExactMax : L::kPlainFixedMax) && mag == std::trunc(mag)) {
    AppendDecimal(out, static_cast<int64_t>(x));
    return;
  }
  if constexpr (std::is_same_v<F, double>) {
    if (AppendShortDecimal(out, x, mag)) return;
  }
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, mag, std::chars_format::scientific).ptr;
  // The exponent ends the text: 'e', its sign and two or three digits.
  const char* e = end[-4] == 'e' ? end - 4 : end - 5;
  int exp = (e[2] - '0') * 10 + (e[3] - '0');
  if (end - e == 5) exp = exp * 10 + (e[4] - '0');
  if (e[1] == '-') exp = -exp;

  // The text is composed here and appended at once.
  char buf[64];
  char* p = buf;
  if (x < 0) *p++ = '-';
  bool exponent_form = json ? (mag < L::kJsonMin || mag >= L::kJsonMax) : (exp < -4 || exp >= 6);
  if (exponent_form) {
    std::memcpy(p, sci, end - sci);
    p += end - sci;
    if (json && end - e == 4 && e[1] == '-' && e[2] == '0') {
      p[-2] = p[-1];  // "e-07" loses its padding zero: "e-7"
      --p;
    }
    out.append(buf, p - buf);
    return;
  }
  char digits[24];
  int n = 0;
  digits[n++] = sci[0];
  for (const char* q = sci + 2; q < e; ++q) digits[n++] = *q;
  if (exp >= 0) {
    int whole = exp + 1;
    if (n <= whole) {
      std::memcpy(p, digits, n);
      std::memset(p + n, '0', whole - n);
      p += whole;
    } else {
      std::memcpy(p, digits, whole);
      p[whole] = '.';
      std::memcpy(p + whole + 1, digits + whole, n - whole);
      p += n + 1;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', -exp - 1);
    p += -exp - 1;
    std::memcpy(p, digits, n);
    p += n;
  }
  out.append(buf, p - buf);
}

template <class F>
void AppendNumber(std::string& out, F x, bool json) {
  if (std::isnan(x)) {
    out.append("NaN");
  } else if (std::isinf(x)) {
    out.append(x > 0 ? "+Inf" : "-Inf");
  } else {
    AppendFinite(out, x, json);
  }
}

}  // namespace

void AppendPlainNumber(std::string& out, double d) { AppendNumber(out, d, false); }
void AppendJsonNumber(std::string& out, double d) { AppendNumber(out, d, true); }
void AppendPlainNumber32(std::string& out, float f) { AppendNumber(out, f, false); }
void AppendJsonNumber32(std::string& out, float f) { AppendNumber(out, f, true); }

}  // namespace kestrel::format
