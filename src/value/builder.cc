/*
 * Lays out the payloads of values in the builder's arena and pairs each with its type, in a Value
 * that holds either packed bits or a pointer to the payload. Elements and members are copied one
 * level deep, so what they point to is shared and must outlive the result. Maps have two layouts,
 * chosen by the kind of the key type, and SetMemberValue must tell them apart the same way Object
 * does.
 */
#include "kestrel/builder.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "text/bytes.h"

namespace kestrel {

Value ValueBuilder::Complex(double re, double im, const TypeDescriptor* type) {
  // A complex64 fits in the bits themselves, the real part in the low half: 1 and 2 give
  // 0x3F800000 and 0x40000000, packed as 0x400000003F800000.
  if (type->kind == ValueKind::Complex64) {
    uint64_t lo = std::bit_cast<uint32_t>(static_cast<float>(re));
    uint64_t hi = std::bit_cast<uint32_t>(static_cast<float>(im));
    return Value::FromBits(type, lo | (hi << 32));
  }
  double* parts = arena_.AllocateArray<double>(2);
  parts[0] = re;
  parts[1] = im;
  return Value::FromPointer(type, parts);
}

Value ValueBuilder::String(std::string_view s, const TypeDescriptor* type) {
  char* rep = static_cast<char*>(arena_.Allocate(StrRep::SizeFor(s.size()), 1));
  char* bytes = StrRep::WriteHeader(rep, s.size());
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
  return Value::FromPointer(type, rep);
}

Value ValueBuilder::NewArray(const TypeDescriptor* type, size_t n) {
  char* rep = static_cast<char*>(arena_.Allocate(sizeof(size_t) + n * sizeof(Value), 8));
  std::memcpy(rep, &n, sizeof n);
  Value* elems = reinterpret_cast<Value*>(rep + sizeof(size_t));
  // Default values make the array readable before its elements are set.
  for (size_t i = 0; i < n; ++i) new (&elems[i]) Value();
  return Value::FromPointer(type, rep);
}

Value ValueBuilder::Array(const TypeDescriptor* type, std::span<const Value> elements) {
  Value array = NewArray(type, elements.size());
  if (!elements.empty()) {
    std::memcpy(const_cast<Value*>(array.Elements()), elements.data(),
                elements.size() * sizeof(Value));
  }
  return array;
}

// Among equal keys the last value wins in both layouts, but the order differs. String keys b, a, b
// with values 1, 2, 3 become a:2, b:3, sorted; integer keys 2, 1, 2 with the same values become
// 2:3, 1:2, each key at its first place.
Value ValueBuilder::Object(const TypeDescriptor* type,
                           std::span<const std::pair<Value, Value>> members) {
  if (type->key->kind == ValueKind::String) {
    // Sort by key bytes, keeping the input order among equal keys so that
    // the last of them can win.
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return text::CompareBytes(members[x].first.AsString(), members[y].first.AsString()) < 0;
    });
    std::vector<size_t> kept;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() &&
          members[order[i]].first.AsString() == members[order[i + 1]].first.AsString()) {
        continue;
      }
      kept.push_back(order[i]);
    }
    // The keys' address, the values, then the keys themselves with their
    // count.
    size_t n = kept.size();
    size_t values_at = sizeof(const char*);
    size_t keys_at = values_at + n * sizeof(Value);
    char* rep = static_cast<char*>(arena_.Allocate(keys_at + KeysRep::SizeFor(n), 8));
    const char** keys = KeysRep::Init(rep + keys_at, n);
    std::memcpy(rep, &keys, sizeof keys);
    auto* values = reinterpret_cast<Value*>(rep + values_at);
    for (size_t i = 0; i < n; ++i) {
      const auto& [key, value] = members[kept[i]];
      // Only the address of the key's StrRep is kept, so the map shares the key's bytes.
      keys[i] = static_cast<const char*>(key.pointer());
      new (&values[i]) Value(value);
    }
    return Value::FromPointer(type, rep);
  }
  std::vector<std::pair<Value, Value>> unique;
  unique.reserve(members.size());
  std::unordered_map<Value, size_t, KeyHasher, KeyEqualTo> place;
  place.reserve(members.size());
  for (const auto& m : members) {
    auto [it, added] = place.emplace(m.first, unique.size());
    if (added) {
      unique.push_back(m);
    } else {
      unique[it->second].second = m.second;
    }
  }
  size_t n = unique.size();
  char* rep = static_cast<char*>(arena_.Allocate(sizeof(size_t) + n * sizeof(ValueMember), 8));
  std::memcpy(rep, &n, sizeof n);
  auto* out = reinterpret_cast<ValueMember*>(rep + sizeof(size_t));
  for (size_t i = 0; i < n; ++i) new (&out[i]) ValueMember{unique[i].first, unique[i].second};
  return Value::FromPointer(type, rep);
}

// The index counts stored members, after sorting and the removal of duplicates, not those of the
// input. Keys stay as they are, so the sorted order holds.
void ValueBuilder::SetMemberValue(const Value& object, size_t i, const Value& v) {
  if (object.HasStringKeys()) {
    const_cast<Value*>(object.StringValues())[i] = v;
  } else {
    const_cast<ValueMember*>(object.ValueMembers())[i].value = v;
  }
}

// Fields go by position: missing ones become default values and surplus ones are dropped. No count
// is stored with them; it comes from the type, whose fields must be complete by now.
Value ValueBuilder::Record(const TypeDescriptor* type, std::span<const Value> fields) {
  size_t n = type->fields.size();
  Value* rep = arena_.AllocateArray<Value>(n == 0 ? 1 : n);
  for (size_t i = 0; i < n; ++i) new (&rep[i]) Value(i < fields.size() ? fields[i] : Value());
  return Value::FromPointer(type, rep);
}

Value* ValueBuilder::Cell(const Value& v) {
  Value* cell = arena_.AllocateArray<Value>(1);
  new (cell) Value(v);
  return cell;
}

}  // namespace kestrel
