#include "kestrel/value.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace kestrel {

std::string_view Value::TypeLabel() const {
  return type_ ? std::string_view(type_->label) : std::string_view("<nil>");
}

double Value::Real() const {
  if (kind() == ValueKind::Complex64) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits_));
  }
  return static_cast<const double*>(pointer())[0];
}

double Value::Imag() const {
  if (kind() == ValueKind::Complex64) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits_ >> 32));
  }
  return static_cast<const double*>(pointer())[1];
}

bool ScalarEqual(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.IsNull()) return true;
  switch (a.kind()) {
    case ValueKind::Float64:
      return a.AsFloat64() == b.AsFloat64();
    case ValueKind::Float32:
      return a.AsFloat32() == b.AsFloat32();
    case ValueKind::Complex64:
    case ValueKind::Complex128:
      return a.Real() == b.Real() && a.Imag() == b.Imag();
    case ValueKind::String:
      return a.AsString() == b.AsString();
    case ValueKind::Bool:
      return a.AsBool() == b.AsBool();
    default:
      return a.bits() == b.bits();
  }
}

namespace {

// Fixed arrays and records: the keys that are compared by their parts.
bool IsComposite(const Value& v) {
  ValueKind k = v.kind();
  return k == ValueKind::FixedArray || k == ValueKind::Record;
}
size_t PartCount(const Value& v) {
  return v.kind() == ValueKind::FixedArray ? v.Len() : v.type()->fields.size();
}
const Value& Part(const Value& v, size_t i) {
  return v.kind() == ValueKind::FixedArray ? v.Element(i) : v.Field(i);
}

// The bits of a number with the sign of zero dropped, as equality does.
uint64_t ZeroFolded(double x) { return x == 0 ? 0 : std::bit_cast<uint64_t>(x); }

uint64_t Mix(uint64_t h, uint64_t x) {
  return h ^ (x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// The hash of a value's own level: its type and what ScalarEqual compares
// (for a composite, only its part count).
uint64_t LevelHash(const Value& v) {
  uint64_t x;
  switch (v.kind()) {
    case ValueKind::Null:
      x = 0;
      break;
    case ValueKind::String:
      x = std::hash<std::string_view>()(v.AsString());
      break;
    case ValueKind::Float64:
      x = ZeroFolded(v.AsFloat64());
      break;
    case ValueKind::Float32:
      x = ZeroFolded(v.AsFloat32());
      break;
    case ValueKind::Complex64:
    case ValueKind::Complex128:
      x = Mix(ZeroFolded(v.Real()), ZeroFolded(v.Imag()));
      break;
    case ValueKind::Bool:
      x = v.AsBool();
      break;
    case ValueKind::FixedArray:
    case ValueKind::Record:
      x = PartCount(v);
      break;
    default:
      x = v.bits();
      break;
  }
  return Mix(std::hash<const void*>()(v.type()), x);
}

// How many parts of a composite key are hashed (the key itself, its parts,
// their parts, ...): the first ones in pre-order, which equal keys share
// because they unfold alike.
constexpr size_t kHashedParts = 256;
// How many composite pairs KeyEqual compares before it starts recording
// the pairs it has entered (so that a key that holds itself cannot keep it
// going); small keys never need the record.
constexpr size_t kUnrecordedPairs = 256;

}  // namespace

size_t KeyHash(const Value& key) {
  if (!IsComposite(key)) return LevelHash(key);
  std::vector<const Value*> todo{&key};
  uint64_t h = 0;
  for (size_t hashed = 0; !todo.empty() && hashed < kHashedParts; ++hashed) {
    const Value& v = *todo.back();
    todo.pop_back();
    h = Mix(h, LevelHash(v));
    if (!IsComposite(v)) continue;
    // Part i comes at least i places later in pre-order: those past the
    // budget are never reached.
    size_t n = std::min(PartCount(v), kHashedParts - hashed);
    for (size_t i = n; i-- > 0;) todo.push_back(&Part(v, i));
  }
  return h;
}

bool KeyEqual(const Value& a, const Value& b) {
  if (!IsComposite(a)) return ScalarEqual(a, b);
  std::vector<std::pair<const Value*, const Value*>> todo{{&a, &b}};
  std::set<std::tuple<const void*, const void*, const void*>> entered;
  size_t composites = 0;
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (!IsComposite(*x) || x->type() != y->type()) {
      if (!ScalarEqual(*x, *y)) return false;
      continue;
    }
    if (x->pointer() == y->pointer()) continue;
    size_t n = PartCount(*x);
    if (n != PartCount(*y)) return false;
    // A pair entered before is settled by that visit: its parts are
    // compared there.
    if (++composites > kUnrecordedPairs &&
        !entered.emplace(x->type(), x->pointer(), y->pointer()).second) {
      continue;
    }
    for (size_t i = n; i-- > 0;) todo.push_back({&Part(*x, i), &Part(*y, i)});
  }
  return true;
}

}  // namespace kestrel
