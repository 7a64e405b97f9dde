// Paths name the nodes of a differ tree: empty for the root, "." and the
// escaped key for an object member or record field, "[" index "]" for an
// array element or stream value, e.g. .a.b[2]."c.d".
#ifndef KESTREL_JPATH_H_
#define KESTREL_JPATH_H_

#include <string>
#include <string_view>

#include "kestrel/cxx20.h"
#include "kestrel/value.h"

namespace kestrel::jpath {

// Returns the path segment (without the leading ".") for an object key or a
// field name. A key of the plain text type is returned as it is when it is
// not empty and holds none of '[', ']', '.', '"'; otherwise in its quoted
// form. Keys of every other type (declared text types included) give their
// plain form.
std::string EscapeKey(const Value& key);
// Appends EscapeKey(key) to `out`.
void AppendEscapedKey(std::string& out, const Value& key);
// The same for a text key of the plain text type.
void AppendEscapedText(std::string& out, std::string_view key);

// Returns `path` with the contents of its index brackets removed: outside
// quoted keys every [n] becomes []; quoted keys pass whole; a '[' that is
// never closed drops the rest. Accepts any text.
std::string StripIndices(std::string_view path);
// The same, written to `out`, which must have room for path.size() bytes;
// returns the length of the result (never longer than the path).
size_t StripIndicesInto(std::string_view path, char* out);

}  // namespace kestrel::jpath

#endif  // KESTREL_JPATH_H_
