/*
 * Turns single values into text: colored through the leaf form the options select, as a quoted
 * key, or as JSON.
 */
#include "kestrel/output.h"

#include <stdexcept>

#include "diff/layout.h"
#include "format/format.h"

namespace kestrel::diff {

void applyColor(std::string& out, const Value& v, Colorizer color, const Output& output) {
  LeafFormOf(output).Append(out, v, color);
}

std::string QuotedString(const Value& v) {
  std::string out;
  format::AppendQuotedKey(out, v);
  return out;
}

std::string jsonString(const Value& v) {
  std::string out;
  Error err = format::AppendJson(out, v);
  // A failed encoding throws, since the returned string has no room for an error.
  if (err) throw std::runtime_error("unexpected error marshaling value: " + err.Message());
  return out;
}

}  // namespace kestrel::diff
