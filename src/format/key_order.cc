/*
 * Orders two object keys by a three-way comparison that looks at types first and at values only
 * when the types match. CompareKeys starts CompareNested at depth 0, which picks a comparison by
 * kind and calls itself for the parts of composite keys, where the first nonzero result decides.
 */
#include "format/key_order.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "text/bytes.h"

namespace kestrel::format {
namespace {

int CompareTypes(const TypeDescriptor* a, const TypeDescriptor* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
  if (int c = text::CompareBytes(a->label, b->label); c != 0) return c;
  // Distinct descriptors with equal kind and label still need an order; std::less gives a total
  // one even for unrelated pointers, where a bare < need not.
  return std::less<const TypeDescriptor*>()(a, b) ? -1 : 1;
}

template <class T>
int Compare3(T a, T b) {
  // Comparing instead of subtracting avoids overflow and unsigned wraparound.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN sorts before every other number.
template <class F>
int CompareFloat(F a, F b) {
  // A NaN fails all three tests, so the isnan step is reached only when at least one side is NaN;
  // -0 and 0 compare equal.
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  bool na = std::isnan(a), nb = std::isnan(b);
  return na == nb ? 0 : (na ? -1 : 1);
}

// Composite keys (fixed arrays, records) are compared element by element;
// past this nesting they count as equal, so a key that holds itself cannot
// loop.
constexpr int kMaxKeyNesting = 64;

int CompareNested(const Value& a, const Value& b, int nesting) {
  if (a.type() != b.type()) return CompareTypes(a.type(), b.type());
  if (a.IsNull()) return 0;
  ValueKind kind = a.kind();
  if (IsSignedKind(kind)) return Compare3(a.AsInt(), b.AsInt());
  if (IsUnsignedKind(kind)) return Compare3(a.AsUint(), b.AsUint());
  switch (kind) {
    case ValueKind::Bool:
      return Compare3(a.AsBool(), b.AsBool());
    case ValueKind::Float32:
      return CompareFloat(a.AsFloat32(), b.AsFloat32());
    case ValueKind::Float64:
      return CompareFloat(a.AsFloat64(), b.AsFloat64());
    case ValueKind::Complex64:
    case ValueKind::Complex128:
      if (int c = CompareFloat(a.Real(), b.Real()); c != 0) return c;
      return CompareFloat(a.Imag(), b.Imag());
    case ValueKind::String:
      return text::CompareBytes(a.AsString(), b.AsString());
    case ValueKind::FixedArray:
    case ValueKind::Record: {
      if (nesting >= kMaxKeyNesting || a.pointer() == b.pointer()) return 0;
      bool array = kind == ValueKind::FixedArray;
      // Both records share one type here, so one field count serves both.
      size_t n = array ? std::min(a.Len(), b.Len()) : a.type()->fields.size();
      for (size_t i = 0; i < n; ++i) {
        const Value& x = array ? a.Element(i) : a.Field(i);
        const Value& y = array ? b.Element(i) : b.Field(i);
        if (int c = CompareNested(x, y, nesting + 1); c != 0) return c;
      }
      // With a common prefix the shorter array sorts first: [1 2] against [1 2 0] compares two
      // elements, then 2 < 3 gives -1.
      return array ? Compare3(a.Len(), b.Len()) : 0;
    }
    default:  // addresses and identities
      return Compare3(a.bits(), b.bits());
  }
}

}  // namespace

int CompareKeys(const Value& a, const Value& b) { return CompareNested(a, b, 0); }

}  // namespace kestrel::format
