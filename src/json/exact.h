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

// Appends the canonical form of the JSON number `text` to `out`: "-" for a
// negative non-zero value, then its significant digits D (no leading or
// trailing zeros) and, unless the value is the integer D followed by e
// zeros with at most 21 digits in all (then written out in full), "e" and
// the exponent e such that the value is D × 10^e. Zero is "0". Two numbers
// have one form iff their values are equal; exponents of any length are
// exact. REQUIRES: `text` matches the JSON number grammar.
void AppendCanonicalNumber(std::string_view text, std::string& out);

// Returns true iff `text` matches the JSON number grammar, all of it.
bool IsJsonNumber(std::string_view text);

// The bytes an exact number of text `text` with canonical form `canonical`
// takes: the canonical StrRep, then the text's (empty when the same).
inline size_t ExactNumberSize(std::string_view text, std::string_view canonical) {
  bool same = canonical.data() == text.data() || canonical == text;
  return StrRep::SizeFor(canonical.size()) + StrRep::SizeFor(same ? 0 : text.size());
}
// Writes that storage at `rep` (ExactNumberSize bytes, any alignment) and
// returns the value.
inline Value WriteExactNumber(char* rep, std::string_view text, std::string_view canonical) {
  char* bytes = StrRep::WriteHeader(rep, canonical.size());
  std::memcpy(bytes, canonical.data(), canonical.size());
  bool same = canonical.data() == text.data() || canonical == text;
  char* text_bytes = StrRep::WriteHeader(bytes + canonical.size(), same ? 0 : text.size());
  if (!same) std::memcpy(text_bytes, text.data(), text.size());
  return Value::FromPointer(typedesc::JsonNumber(), rep);
}

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_EXACT_H_
