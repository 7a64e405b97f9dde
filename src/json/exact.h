// Exact numbers and ordered objects: the values of decoding with exact
// values (DecodeOptions::exact).
//
// Internal to the json layer; see json.h and type.h for the interface.
#ifndef KESTREL_JSON_EXACT_H_
#define KESTREL_JSON_EXACT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kestrel/type.h"
#include "kestrel/value.h"

namespace kestrel::json::internal {

// Appends the canonical form of the JSON number `text` to `out`. With D its
// significant digits (no leading or trailing zeros) and x the exponent of
// its leading digit: for -7 <= x < 21 the plain decimal ("-0.001",
// "3.991", "120", "123456789012345678901"), otherwise the scientific form
// with one digit before the point and no "+" ("4.590419423389447e-15",
// "1e21", "1e400"). Zero is "0". Common texts are their own canonical form,
// so that most numbers are stored once. Two numbers have one form iff
// their values are equal; exponents of any length are exact.
// REQUIRES: `text` matches the JSON number grammar.
void AppendCanonicalNumber(std::string_view text, std::string& out);

// Writes the canonical form of the value D × 10^e, negated when `negative`,
// where D is the `k` digits at `d` (no leading or trailing zeros, k > 0),
// to `out`, which has room for k + kCanonicalSlack bytes. Returns the end.
inline constexpr size_t kCanonicalSlack = 32;
char* WriteCanonical(char* out, bool negative, const char* d, size_t k, int64_t e);

// Returns true iff `text` matches the JSON number grammar, all of it.
bool IsJsonNumber(std::string_view text);

// The bytes an exact number of text `text` with canonical form `canonical`
// takes: the canonical StrRep, a byte that tells whether the text differs,
// and then, if it does, the text's StrRep.
inline size_t ExactNumberSize(std::string_view text, std::string_view canonical) {
  bool same = canonical.data() == text.data() || canonical == text;
  return StrRep::SizeFor(canonical.size()) + 1 + (same ? 0 : StrRep::SizeFor(text.size()));
}
// Writes that storage at `rep` (ExactNumberSize bytes, any alignment) and
// returns the value.
inline Value WriteExactNumber(char* rep, std::string_view text, std::string_view canonical) {
  char* bytes = StrRep::WriteHeader(rep, canonical.size());
  std::memcpy(bytes, canonical.data(), canonical.size());
  bool same = canonical.data() == text.data() || canonical == text;
  char* after = bytes + canonical.size();
  *after = same ? 0 : 1;
  if (!same) std::memcpy(StrRep::WriteHeader(after + 1, text.size()), text.data(), text.size());
  return Value::FromPointer(typedesc::JsonNumber(), rep);
}

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_EXACT_H_
