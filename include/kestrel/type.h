// Type descriptors of the dynamic values that the engine compares.
//
// A TypeDescriptor names the kind of a value and its type label ("float64",
// "[]interface {}", "main.Celsius", ...). Type identity is descriptor
// identity: composite descriptors built from the same parts are interned, so
// two calls of ArrayOf(Slot()) return the same pointer, while every Declare*
// call makes a new, distinct type. Descriptors are immutable and live for the
// rest of the process; they may be shared freely, also between threads.
#ifndef KESTREL_TYPE_H_
#define KESTREL_TYPE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/cxx20.h"

namespace kestrel {

class Value;

enum class ValueKind : uint8_t {
  Null,
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex64,
  Complex128,
  String,
  Slot,
  RawAddress,
  FixedArray,
  Array,
  Object,
  Record,
  Reference,
  Channel,
  Function,
};

// Returns true for the kinds compared as leaves by equality: Bool through
// String, Slot and RawAddress.
constexpr bool IsScalarKind(ValueKind kind) {
  return (kind >= ValueKind::Bool && kind <= ValueKind::Slot) || kind == ValueKind::RawAddress;
}
// Returns true for the signed integer kinds.
bool IsSignedKind(ValueKind kind);
// Returns true for the unsigned integer kinds, Uintptr included.
bool IsUnsignedKind(ValueKind kind);

struct TypeDescriptor;

// One field of a record type.
struct FieldDescriptor {
  std::string name;
  bool exported = true;
  const TypeDescriptor* type = nullptr;
};

// Appends a value's own text (its plain form) to `out`.
using TextConversion = std::function<void(const Value& value, std::string& out)>;

struct TypeDescriptor {
  ValueKind kind = ValueKind::Null;
  std::string label;
  // Element type of a fixed array, array or object; target of a reference.
  const TypeDescriptor* elem = nullptr;
  // Key type of an object.
  const TypeDescriptor* key = nullptr;
  // Length of a fixed array.
  size_t length = 0;
  // Fields of a record, in declaration order.
  std::vector<FieldDescriptor> fields;
  // When set, the plain form of a value of this type is this text.
  TextConversion text;
  // Set for types whose values are streams (the payload is a Stream*).
  bool stream = false;
};

// The type descriptors: the built-in types, and the makers of composite and
// declared ones.
namespace typedesc {

// The plain type of each scalar kind, and Slot ("interface {}").
const TypeDescriptor* Bool();
const TypeDescriptor* Int();
const TypeDescriptor* Int8();
const TypeDescriptor* Int16();
const TypeDescriptor* Int32();
const TypeDescriptor* Int64();
const TypeDescriptor* Uint();
const TypeDescriptor* Uint8();
const TypeDescriptor* Uint16();
const TypeDescriptor* Uint32();
const TypeDescriptor* Uint64();
const TypeDescriptor* Uintptr();
const TypeDescriptor* Float32();
const TypeDescriptor* Float64();
const TypeDescriptor* Complex64();
const TypeDescriptor* Complex128();
const TypeDescriptor* String();
const TypeDescriptor* Slot();

// Interned composite types. Labels: "[]" + elem, "[N]" + elem,
// "map[" + key + "]" + elem, "*" + elem.
const TypeDescriptor* ArrayOf(const TypeDescriptor* elem);
const TypeDescriptor* FixedArrayOf(size_t length, const TypeDescriptor* elem);
const TypeDescriptor* MapOf(const TypeDescriptor* key, const TypeDescriptor* elem);
const TypeDescriptor* ReferenceTo(const TypeDescriptor* elem);

// The types that JSON decoding yields for arrays and objects.
inline const TypeDescriptor* JsonArray() { return ArrayOf(Slot()); }
inline const TypeDescriptor* JsonObject() { return MapOf(String(), Slot()); }
// The types that decoding with exact values (json.h) yields for numbers and
// objects. JsonNumber() is a declared scalar of kind String labelled
// "number": its bytes (Value::AsString) are the canonical form of the
// number's decimal value, so that two exact numbers are equal (ScalarEqual,
// and so to the engine) iff their values are: 1, 1.0, 1e0 and 10e-1 are one
// number, -0 is 0, 9007199254740993 is not 9007199254740992, and 1e400 is a
// number like any other; its plain form is the text as written. Its
// payload points at the canonical form as a StrRep (value.h), followed by
// one byte: 0 when the text as written is the same, else 1 and the text as
// another StrRep.
// JsonOrderedObject() is an object type with String keys and elements of
// any type, labelled like JsonObject() but a type of its own: its members
// are sorted by key bytes as every object's are, and its storage also
// records the order they were written in (json::DocumentOrder).
const TypeDescriptor* JsonNumber();
const TypeDescriptor* JsonOrderedObject();

// Declared types: each call returns a new type, distinct from every other.
// `label` is the qualified name, such as "main.Celsius".
// REQUIRES: `kind` is a scalar kind other than Slot (Bool ... String, RawAddress).
const TypeDescriptor* DeclareScalar(ValueKind kind, std::string label,
                                    TextConversion text = nullptr);
// A record type is returned writable so that a caller can add a field that
// refers back to the record (a reference to itself) before making values.
TypeDescriptor* DeclareRecord(std::string label, std::vector<FieldDescriptor> fields,
                              TextConversion text = nullptr);
const TypeDescriptor* DeclareChannel(std::string label);
const TypeDescriptor* DeclareFunction(std::string label);
const TypeDescriptor* DeclareRawAddress(std::string label);
// A type whose values are streams; `kind` is what the value is otherwise
// (a Reference for a pointer to the caller's stream object, typically).
// Beside a value that is not a stream, a stream of a container kind (array,
// fixed array, object, record) is a pair of different types: its payload is
// never read as that kind.
const TypeDescriptor* DeclareStream(ValueKind kind, std::string label);

}  // namespace typedesc

}  // namespace kestrel

#endif  // KESTREL_TYPE_H_
