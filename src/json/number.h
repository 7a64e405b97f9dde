// Conversion of JSON number text to binary64.
#ifndef KESTREL_JSON_NUMBER_H_
#define KESTREL_JSON_NUMBER_H_

#include <cstddef>

namespace kestrel::json {

// Converts the JSON number text [p, p + n) to the nearest binary64 value
// (round half to even). Returns false when the magnitude is beyond the
// largest finite binary64 value (*out is then an infinity); a value too
// small to represent becomes a (signed) zero or subnormal and is no error.
// REQUIRES: the text matches the JSON number grammar.
bool ParseNumber(const char* p, size_t n, double* out);

}  // namespace kestrel::json

#endif  // KESTREL_JSON_NUMBER_H_
