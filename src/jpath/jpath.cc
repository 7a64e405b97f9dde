/*
 * Writes keys as path segments, quoting text that would be ambiguous bare, and empties the
 * brackets of finished paths so that paths differing only in an index become equal.
 */
#include "kestrel/jpath.h"

#include "format/format.h"
#include "text/quote.h"

namespace kestrel::jpath {

void AppendEscapedText(std::string& out, std::string_view key) {
  // An empty key is quoted too, since bare it would leave no trace in the path.
  if (!key.empty() && key.find_first_of("[].\"") == std::string_view::npos) {
    out.append(key);
    return;
  }
  text::AppendQuoted(out, key);
}

void AppendEscapedKey(std::string& out, const Value& key) {
  if (key.type() == typedesc::String()) {
    AppendEscapedText(out, key.AsString());
    return;
  }
  format::AppendPlain(out, key);
}

std::string EscapeKey(const Value& key) {
  std::string out;
  AppendEscapedKey(out, key);
  return out;
}

// At most one byte is written per byte read, so `out` needs room for path.size() bytes. Both
// brackets stay: a[12].b gives a[].b.
size_t StripIndicesInto(std::string_view path, char* out) {
  size_t n = 0;
  bool quoted = false;
  bool bracket = false;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (quoted && c == '"' && path[i - 1] != '\\') {
      quoted = false;  // the closing quote is handled like any byte below
    } else if (c == '"') {
      quoted = true;
    }
    if (quoted) {
      out[n++] = c;
      continue;
    }
    if (bracket && c == ']') bracket = false;
    if (!bracket) out[n++] = c;
    if (c == '[') bracket = true;
  }
  return n;
}

std::string StripIndices(std::string_view path) {
  std::string out(path.size(), '\0');
  out.resize(StripIndicesInto(path, out.data()));
  return out;
}

}  // namespace kestrel::jpath
