/*
 * Looks up members and compares JSON values, where either side may be a plain Value or a mutable
 * overlay node. ShapeOf and the small readers after it hide that difference, so a node and a plain
 * container with the same contents compare equal. ValuesEqual keeps the pairs still to compare on
 * its own stack and gives up at the first difference.
 */
#include "patch/values.h"

#include <utility>
#include <vector>

#include "patch/overlay.h"

namespace kestrel::patch {

// Reads the object's sorted keys directly, so it must not be given a mutable node; Member sends
// those to Find.
const Value* FindMember(const Value& object, std::string_view key) {
  size_t lo = 0;
  size_t hi = object.ObjectSize();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = object.StringKey(mid).compare(key);
    if (c == 0) return &object.StringValues()[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

namespace {

enum class Shape { kScalar, kArray, kObject };

Shape ShapeOf(const Value& v) {
  if (IsMutableArray(v) || v.kind() == ValueKind::Array) return Shape::kArray;
  if (IsMutableObject(v) || (v.kind() == ValueKind::Object && v.HasStringKeys())) {
    return Shape::kObject;
  }
  return Shape::kScalar;
}

size_t ArraySize(const Value& v) { return IsMutableArray(v) ? AsMutableArray(v)->size() : v.Len(); }

size_t ObjectSize(const Value& v) {
  return IsMutableObject(v) ? AsMutableObject(v)->size() : v.ObjectSize();
}

const Value* Member(const Value& object, std::string_view key) {
  if (IsMutableObject(object)) return AsMutableObject(object)->Find(key);
  return FindMember(object, key);
}

// Calls f(key, value) for every member of `object`.
template <class F>
void ForEachMember(const Value& object, F f) {
  if (IsMutableObject(object)) {
    for (const auto& m : AsMutableObject(object)->members()) {
      // Removed members stay in the list as gaps, which size() does not count either.
      if (m.live) f(m.key, m.value);
    }
    return;
  }
  for (size_t i = 0; i < object.ObjectSize(); ++i) f(object.StringKey(i), object.StringValues()[i]);
}

// Calls f(element) for every element of `array`.
template <class F>
void ForEachElement(const Value& array, F f) {
  if (IsMutableArray(array)) {
    for (const auto& chunk : AsMutableArray(array)->chunks()) {
      for (const Value& v : chunk) f(v);
    }
    return;
  }
  for (size_t i = 0; i < array.Len(); ++i) f(array.Element(i));
}

}  // namespace

bool ValuesEqual(const Value& a, const Value& b) {
  std::vector<std::pair<Value, Value>> pending{{a, b}};
  std::vector<Value> right;
  while (!pending.empty()) {
    // Named copies, not a structured binding: clang before 16 cannot
    // capture a binding in a lambda.
    const Value x = pending.back().first;
    const Value y = pending.back().second;
    pending.pop_back();
    Shape shape = ShapeOf(x);
    if (shape != ShapeOf(y)) return false;
    switch (shape) {
      case Shape::kScalar:
        if (!ScalarEqual(x, y)) return false;
        break;
      case Shape::kArray: {
        if (ArraySize(x) != ArraySize(y)) return false;
        right.clear();
        // The elements of y are copied out first because the two sides may be chunked differently,
        // or only one be a node; those of x are then paired with them by index.
        ForEachElement(y, [&](const Value& v) { right.push_back(v); });
        size_t i = 0;
        ForEachElement(x, [&](const Value& v) { pending.emplace_back(v, right[i++]); });
        break;
      }
      case Shape::kObject: {
        // With equal counts and no repeated keys, finding each key of x in y is enough: {a, b}
        // against {a, c} fails at b.
        if (ObjectSize(x) != ObjectSize(y)) return false;
        bool same = true;
        ForEachMember(x, [&](std::string_view key, const Value& v) {
          // ForEachMember has no early exit, so the remaining calls return at once.
          if (!same) return;
          const Value* w = Member(y, key);
          if (w == nullptr) {
            same = false;
          } else {
            pending.emplace_back(v, *w);
          }
        });
        if (!same) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace kestrel::patch
