// Reading and comparing the values of documents and patches, mutable nodes
// of an overlay (patch/overlay.h) included.
#ifndef KESTREL_PATCH_VALUES_H_
#define KESTREL_PATCH_VALUES_H_

#include <string_view>

#include "kestrel/value.h"

namespace kestrel::patch {

// The value of member `key` of the string-keyed object `object`, found by
// bisection of its sorted keys; null when there is none.
const Value* FindMember(const Value& object, std::string_view key);

// Whether `a` and `b` are the same JSON value: exact numbers by their
// decimal value (their canonical bytes), other scalars as ScalarEqual
// says, arrays element by element, objects member by member whatever
// their order. Either side may hold mutable nodes. Any depth, without
// recursion on the call stack.
bool ValuesEqual(const Value& a, const Value& b);

}  // namespace kestrel::patch

#endif  // KESTREL_PATCH_VALUES_H_
