// Building values. Scalars need no storage; everything else is placed in the
// Arena the builder was made with, which must outlive every value built.
//
// Containers can be made first and filled afterwards (Set*), so that a
// caller can build an array that holds itself or a record that refers to
// itself through a reference.
#ifndef KESTREL_BUILDER_H_
#define KESTREL_BUILDER_H_

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "kestrel/arena.h"
#include "kestrel/cxx20.h"
#include "kestrel/value.h"

namespace kestrel {

class ValueBuilder {
 public:
  explicit ValueBuilder(Arena& arena) : arena_(arena) {}

  // Scalars. `type` must be of the matching kind (a declared type is fine).
  static Value Bool(bool b, const TypeDescriptor* type = typedesc::Bool()) {
    return Value::FromBits(type, b ? 1 : 0);
  }
  static Value Int(int64_t v, const TypeDescriptor* type = typedesc::Int()) {
    return Value::FromBits(type, static_cast<uint64_t>(v));
  }
  static Value Uint(uint64_t v, const TypeDescriptor* type = typedesc::Uint()) {
    return Value::FromBits(type, v);
  }
  static Value Float64(double v, const TypeDescriptor* type = typedesc::Float64()) {
    return Value::FromBits(type, std::bit_cast<uint64_t>(v));
  }
  static Value Float32(float v, const TypeDescriptor* type = typedesc::Float32()) {
    return Value::FromBits(type, std::bit_cast<uint32_t>(v));
  }
  // Channels, functions and raw addresses: opaque identities.
  static Value Opaque(const TypeDescriptor* type, uint64_t identity) {
    return Value::FromBits(type, identity);
  }
  // A value of a stream type (typedesc::DeclareStream); the stream is borrowed.
  static Value StreamValue(const TypeDescriptor* type, Stream* stream) {
    return Value::FromPointer(type, stream);
  }
  // A null reference of reference type `type`.
  static Value NullReference(const TypeDescriptor* type) { return Value::FromBits(type, 0); }

  Value Complex(double re, double im, const TypeDescriptor* type);
  Value String(std::string_view s, const TypeDescriptor* type = typedesc::String());

  // An array (or fixed array) of `type` holding `elements`.
  Value Array(const TypeDescriptor* type, std::span<const Value> elements);
  // An array of `n` null elements, to be filled with SetElement.
  Value NewArray(const TypeDescriptor* type, size_t n);
  static void SetElement(const Value& array, size_t i, const Value& v) {
    const_cast<Value*>(array.Elements())[i] = v;
  }

  // An object of `type` with the given members. Keys of a String-kind key
  // type are sorted by their bytes; when a key occurs twice the later member
  // wins. Other keys keep their order (a repeated key: the later value wins,
  // in the earlier place).
  Value Object(const TypeDescriptor* type, std::span<const std::pair<Value, Value>> members);
  static void SetMemberValue(const Value& object, size_t i, const Value& v);

  // A record of record type `type`, one value per field in declaration order.
  Value Record(const TypeDescriptor* type, std::span<const Value> fields);
  static void SetField(const Value& record, size_t i, const Value& v) {
    const_cast<Value*>(&record.Field(i))[0] = v;
  }

  // A fresh cell holding `v`; a reference built on it sees later changes.
  Value* Cell(const Value& v = Value());
  // A reference of reference type `type` to `cell`.
  static Value ReferenceToCell(const TypeDescriptor* type, Value* cell) {
    return Value::FromPointer(type, cell);
  }
  // A reference of type `type` to a new cell holding `target`.
  Value Reference(const TypeDescriptor* type, const Value& target) {
    return ReferenceToCell(type, Cell(target));
  }

  Arena& arena() { return arena_; }

 private:
  Arena& arena_;
};

// A decoded document: its values and the arena that holds them, freed at once.
struct Document {
  std::unique_ptr<Arena> arena;
  Value root;
};

}  // namespace kestrel

#endif  // KESTREL_BUILDER_H_
