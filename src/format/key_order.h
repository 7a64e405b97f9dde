// The order in which the text forms write the members of an object.
//
// Text keys sort by text::CompareBytes (text/bytes.h): bytes compared as
// unsigned values, the first difference decides, a prefix sorts first.
// Other keys sort numerically (false before true, NaN first), text by
// text::CompareBytes, addresses by value, fixed arrays and records element
// by element; keys of different types (in an object whose key type is a
// slot) are grouped by kind, then type label.
#ifndef KESTREL_FORMAT_KEY_ORDER_H_
#define KESTREL_FORMAT_KEY_ORDER_H_

#include "kestrel/value.h"

namespace kestrel::format {

// Compares two object keys of any type in key order: negative when `a`
// sorts first, positive when `b` does, 0 when neither does. Composite keys
// are compared to a bounded nesting depth, below which they count as equal,
// so that a key that holds itself is compared in bounded time.
int CompareKeys(const Value& a, const Value& b);

}  // namespace kestrel::format

#endif  // KESTREL_FORMAT_KEY_ORDER_H_
