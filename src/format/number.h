// The number rules of the text forms, for 64-bit and 32-bit floating point,
// and the decimal text of integers.
//
// The plain rule writes the shortest digits that read back as the same
// number; the JSON rule writes the same digits and differs only in when it
// switches to exponent notation. The 32-bit variants use the shortest digits
// that read back as the same float and compare the thresholds in 32-bit
// precision.
#ifndef KESTREL_FORMAT_NUMBER_H_
#define KESTREL_FORMAT_NUMBER_H_

#include <charconv>
#include <string>
#include <type_traits>

namespace kestrel::format {

// The plain number rule: shortest digits, exponent notation ("1e+06",
// "1.5e-05") when the decimal exponent is below -4 or at least 6, fixed
// notation otherwise; "-0" for negative zero; "NaN", "+Inf", "-Inf".
void AppendPlainNumber(std::string& out, double d);
// The JSON number rule: fixed notation for magnitudes from 1e-6 up to (not
// including) 1e21, otherwise exponent notation with a one-digit negative
// exponent unpadded ("1e-7", "1e+21"). REQUIRES: `d` is finite (a
// non-finite number, which has no JSON form, is written as by the plain rule).
void AppendJsonNumber(std::string& out, double d);
// The same two rules for 32-bit floats: the shortest digits that read back
// as the same float, thresholds compared in 32-bit precision.
void AppendPlainNumber32(std::string& out, float f);
void AppendJsonNumber32(std::string& out, float f);

// Appends the decimal text of an integer ("-12", "0", "18446744073709551615").
template <class I>
requires std::is_integral_v<I>
inline void AppendDecimal(std::string& out, I x) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr - buf);
}

}  // namespace kestrel::format

#endif  // KESTREL_FORMAT_NUMBER_H_
