// The dynamic value that the engine compares.
//
// A Value is a 16-byte handle: a type descriptor (null for the null value)
// and an 8-byte payload. Scalars live in the payload; strings, arrays,
// objects, records, references and wide complex numbers point at storage
// owned by an Arena (see builder.h), so copying a Value never copies data and
// the addresses of containers stay stable for as long as their arena lives.
//
// Storage layouts, all reached through the payload pointer:
//   string      StrRep: the length in one byte (254: a 4-byte length
//               follows, 255: an 8-byte one) and the bytes, unaligned.
//   array       ArrayRep: element count, then the elements as Values.
//   object      ObjectRep. When the key kind is String: a pointer to the
//               keys (a KeysRep: StrRep pointers sorted by key bytes,
//               unique, with their count in front), then the values in key
//               order. Objects of one key sequence may share one keys
//               array, count included, so a document of many like records
//               stores its keys and their number once. Otherwise the member
//               count, then {Value key, Value} pairs in the order the
//               builder gave.
//   record      one Value per field of the record type, in declaration order.
//   reference   a pointer to the Value cell it refers to; null when empty.
#ifndef KESTREL_VALUE_H_
#define KESTREL_VALUE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kestrel/cxx20.h"
#include "kestrel/type.h"

namespace kestrel {

class Stream;

// A length-prefixed byte string in an arena. Most strings are short, so the
// length takes one byte below 254; 254 leads a 4-byte length and 255 an
// 8-byte one.
struct StrRep {
  static constexpr unsigned char kMid = 0xfe;
  static constexpr unsigned char kLong = 0xff;
  static constexpr size_t kShortMax = kMid - 1;

  // Returns the bytes of the string whose header starts at `rep`.
  static std::string_view View(const char* rep) {
    unsigned char b = static_cast<unsigned char>(*rep);
    if (b < kMid) return {rep + 1, b};
    return LongView(rep);
  }
  // Returns the bytes needed to store a string of `n` bytes.
  static size_t SizeFor(size_t n) {
    return n <= kShortMax ? 1 + n : n <= UINT32_MAX ? 5 + n : 9 + n;
  }
  // Writes the header for `n` bytes at `rep` and returns where the bytes go.
  static char* WriteHeader(char* rep, size_t n) {
    if (n <= kShortMax) {
      *rep = static_cast<char>(n);
      return rep + 1;
    }
    if (n <= UINT32_MAX) {
      uint32_t m = static_cast<uint32_t>(n);
      *rep = static_cast<char>(kMid);
      std::memcpy(rep + 1, &m, 4);
      return rep + 5;
    }
    uint64_t big = n;
    *rep = static_cast<char>(kLong);
    std::memcpy(rep + 1, &big, 8);
    return rep + 9;
  }

 private:
  static std::string_view LongView(const char* rep) {
    if (static_cast<unsigned char>(*rep) == kMid) {
      uint32_t m;
      std::memcpy(&m, rep + 1, 4);
      return {rep + 5, m};
    }
    uint64_t big;
    std::memcpy(&big, rep + 1, 8);
    return {rep + 9, static_cast<size_t>(big)};
  }
};

// The keys of string-keyed objects: the count, then that many StrRep
// pointers. An object points at the first key, so the count sits just in
// front of what it points at.
struct KeysRep {
  // Returns the bytes needed for `n` keys and their count.
  static constexpr size_t SizeFor(size_t n) { return (n + 1) * sizeof(const char*); }
  // Writes the count `n` at `block` (SizeFor(n) bytes, aligned as a
  // pointer) and returns where the keys go.
  static const char** Init(void* block, size_t n) {
    std::memcpy(block, &n, sizeof n);
    return reinterpret_cast<const char**>(static_cast<char*>(block) + sizeof n);
  }
  // Returns the count of the keys that start at `keys`.
  static size_t Count(const char* const* keys) {
    size_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(keys) - sizeof n, sizeof n);
    return n;
  }
  // Returns a keys array of no keys, shared by every empty object.
  static const char* const* None() { return reinterpret_cast<const char* const*>(&kNone[1]); }

 private:
  alignas(const char*) static constexpr size_t kNone[2] = {0, 0};
};

class Value;

struct ValueMember;

class Value {
 public:
  // The null value.
  constexpr Value() = default;

  // Low-level constructor used by builders and decoders.
  static Value FromBits(const TypeDescriptor* type, uint64_t bits) {
    Value v;
    v.type_ = type;
    v.bits_ = bits;
    return v;
  }
  static Value FromPointer(const TypeDescriptor* type, const void* p) {
    Value v;
    v.type_ = type;
    v.bits_ = reinterpret_cast<uintptr_t>(p);
    return v;
  }

  // Returns the type descriptor; null for the null value.
  const TypeDescriptor* type() const { return type_; }
  // Returns the kind; ValueKind::Null for the null value.
  ValueKind kind() const { return type_ ? type_->kind : ValueKind::Null; }
  bool IsNull() const { return type_ == nullptr; }
  // Returns the type label; "<nil>" for the null value.
  std::string_view TypeLabel() const;

  // The raw payload.
  uint64_t bits() const { return bits_; }
  const void* pointer() const { return reinterpret_cast<const void*>(bits_); }

  // Scalars. REQUIRES: the kind matches.
  bool AsBool() const { return bits_ != 0; }
  int64_t AsInt() const { return static_cast<int64_t>(bits_); }      // signed kinds
  uint64_t AsUint() const { return bits_; }                          // unsigned kinds
  double AsFloat64() const { return std::bit_cast<double>(bits_); }  // Float64
  float AsFloat32() const { return std::bit_cast<float>(static_cast<uint32_t>(bits_)); }
  // Complex64 and Complex128: the real and imaginary parts.
  double Real() const;
  double Imag() const;
  // String: the bytes.
  std::string_view AsString() const { return StrRep::View(static_cast<const char*>(pointer())); }

  // Array and FixedArray.
  size_t Len() const { return *static_cast<const size_t*>(pointer()); }
  const Value* Elements() const {
    return reinterpret_cast<const Value*>(static_cast<const char*>(pointer()) + sizeof(size_t));
  }
  const Value& Element(size_t i) const { return Elements()[i]; }

  // Object.
  size_t ObjectSize() const {
    if (HasStringKeys()) return KeysRep::Count(StringKeys());
    return *static_cast<const size_t*>(pointer());
  }
  // True when the key kind is String (members sorted by key bytes, unique).
  bool HasStringKeys() const { return type_->key->kind == ValueKind::String; }
  // REQUIRES: HasStringKeys(). The keys (StrRep pointers) and the values,
  // both in key order; StringKey(i) is key i's bytes.
  const char* const* StringKeys() const;
  const Value* StringValues() const;
  std::string_view StringKey(size_t i) const { return StrRep::View(StringKeys()[i]); }
  const ValueMember* ValueMembers() const;  // REQUIRES: !HasStringKeys()
  // Returns member i's key as a Value of the object's key type (or, for Slot
  // keys, of its own type) and its value.
  Value MemberKey(size_t i) const;
  const Value& MemberValue(size_t i) const;

  // Record: field i's value. REQUIRES: i < type()->fields.size().
  const Value& Field(size_t i) const { return static_cast<const Value*>(pointer())[i]; }

  // Reference: the target cell, or null for a null reference.
  const Value* Target() const { return static_cast<const Value*>(pointer()); }

  // Streams (type()->stream): the stream object.
  Stream* AsStream() const { return reinterpret_cast<Stream*>(bits_); }
  bool IsStream() const { return type_ != nullptr && type_->stream; }

 private:
  const TypeDescriptor* type_ = nullptr;
  uint64_t bits_ = 0;
};

static_assert(sizeof(Value) == 16);

// A member of an object with keys of any other kind.
struct ValueMember {
  Value key;
  Value value;
};

// The string-keyed ObjectRep: {const char* const* keys; Value
// values[count]}, the count in front of the keys (KeysRep).
inline const char* const* Value::StringKeys() const {
  const char* const* keys;
  std::memcpy(&keys, pointer(), sizeof keys);
  return keys;
}
inline const Value* Value::StringValues() const {
  return reinterpret_cast<const Value*>(static_cast<const char*>(pointer()) + sizeof(const char*));
}
inline const ValueMember* Value::ValueMembers() const {
  return reinterpret_cast<const ValueMember*>(static_cast<const char*>(pointer()) + sizeof(size_t));
}
inline const Value& Value::MemberValue(size_t i) const {
  return HasStringKeys() ? StringValues()[i] : ValueMembers()[i].value;
}
inline Value Value::MemberKey(size_t i) const {
  if (HasStringKeys()) return FromPointer(type_->key, StringKeys()[i]);
  return ValueMembers()[i].key;
}

// Returns true iff `a` and `b` are of the same type and equal as scalars:
// numbers by numeric value (NaN equals nothing, -0 equals 0), strings byte
// for byte, the rest by payload. Two nulls are equal; so are two null
// references of one type. For a pair that is not scalar the answer is
// whether both are the same storage.
bool ScalarEqual(const Value& a, const Value& b);

// The identity of object keys: two keys are the same key when they are of
// the same type and equal. Scalars are equal as ScalarEqual says, so -0
// and 0 are one key and a NaN key equals no key, itself included; fixed
// arrays compare element by element and records field by field, hidden
// fields included, at any depth; every other kind (references, arrays,
// objects, channels, ...) by its payload, that is by identity. A key that
// holds itself equals another when the two unfold alike; the comparison
// ends either way.
bool KeyEqual(const Value& a, const Value& b);
// A hash consistent with KeyEqual: equal keys hash alike. A fixed array or
// record key is hashed by its first few hundred parts in order, which keeps
// the cost bounded for wide keys and keys that hold themselves.
size_t KeyHash(const Value& key);

// KeyEqual and KeyHash as function objects, for hash containers of keys.
struct KeyEqualTo {
  bool operator()(const Value& a, const Value& b) const { return KeyEqual(a, b); }
};
struct KeyHasher {
  size_t operator()(const Value& key) const { return KeyHash(key); }
};

}  // namespace kestrel

#endif  // KESTREL_VALUE_H_
