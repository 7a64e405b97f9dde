/*
 * Makes type descriptors and keeps them in one registry, so that a type is identified by its
 * descriptor's address. Plain types are made once each, on first use. Composite types are looked
 * up by their parts, so asking again for the same parts gives the same pointer. A Declare function
 * makes a new type at every call, even for a label used before.
 */
#include "kestrel/type.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "kestrel/value.h"

namespace kestrel {

// Relies on the order of the enumerators: a kind placed between Int and Int64 would count as
// signed.
bool IsSignedKind(ValueKind kind) { return kind >= ValueKind::Int && kind <= ValueKind::Int64; }

bool IsUnsignedKind(ValueKind kind) {
  return kind >= ValueKind::Uint && kind <= ValueKind::Uintptr;
}

namespace typedesc {
namespace {

// Every descriptor ever made, owned for the life of the process, and the
// intern table of the composite ones. Descriptors are never changed once
// handed out, so only making them needs the lock.
class Registry {
 public:
  static Registry& Get() {
    // Never deleted, so descriptors stay valid while static objects are destroyed at exit.
    static Registry* registry = new Registry();
    return *registry;
  }

  // Parts are compared by address, so equal parts must already share one descriptor. The label is
  // built from theirs: a map from String() to ArrayOf(Int()) is labelled map[string][]int. `elem`
  // must not be null, nor `key` for a map.
  const TypeDescriptor* Composite(ValueKind kind, const TypeDescriptor* elem,
                                  const TypeDescriptor* key, size_t length) {
    // Held from lookup to insertion, or two threads could both miss and make the same type twice.
    std::lock_guard<std::mutex> lock(mu_);
    auto k = std::make_tuple(kind, elem, key, length);
    auto it = interned_.find(k);
    if (it != interned_.end()) return it->second;
    auto d = std::make_unique<TypeDescriptor>();
    d->kind = kind;
    d->elem = elem;
    d->key = key;
    d->length = length;
    switch (kind) {
      case ValueKind::Array:
        d->label = "[]" + elem->label;
        break;
      case ValueKind::FixedArray:
        d->label = "[" + std::to_string(length) + "]" + elem->label;
        break;
      case ValueKind::Object:
        d->label = "map[" + key->label + "]" + elem->label;
        break;
      default:
        d->label = "*" + elem->label;
        break;
    }
    const TypeDescriptor* result = d.get();
    interned_.emplace(k, result);
    owned_.push_back(std::move(d));
    return result;
  }

  // Takes ownership without interning. The descriptor stays put when owned_ grows, as only the
  // owning pointers move.
  TypeDescriptor* Adopt(std::unique_ptr<TypeDescriptor> d) {
    std::lock_guard<std::mutex> lock(mu_);
    TypeDescriptor* result = d.get();
    owned_.push_back(std::move(d));
    return result;
  }

 private:
  std::mutex mu_;
  std::map<std::tuple<ValueKind, const TypeDescriptor*, const TypeDescriptor*, size_t>,
           const TypeDescriptor*>
      interned_;
  std::vector<std::unique_ptr<TypeDescriptor>> owned_;
};

const TypeDescriptor* Plain(ValueKind kind, const char* label) {
  auto d = std::make_unique<TypeDescriptor>();
  d->kind = kind;
  d->label = label;
  return Registry::Get().Adopt(std::move(d));
}

TypeDescriptor* Declared(ValueKind kind, std::string label, TextConversion text) {
  auto d = std::make_unique<TypeDescriptor>();
  d->kind = kind;
  d->label = std::move(label);
  d->text = std::move(text);
  return Registry::Get().Adopt(std::move(d));
}

}  // namespace

// A function-local static is initialized once even when threads race, so each function returns one
// fixed address.
#define KESTREL_PLAIN_TYPE(Name, kind, label)            \
  const TypeDescriptor* Name() {                         \
    static const TypeDescriptor* t = Plain(kind, label); \
    return t;                                            \
  }
KESTREL_PLAIN_TYPE(Bool, ValueKind::Bool, "bool")
KESTREL_PLAIN_TYPE(Int, ValueKind::Int, "int")
KESTREL_PLAIN_TYPE(Int8, ValueKind::Int8, "int8")
KESTREL_PLAIN_TYPE(Int16, ValueKind::Int16, "int16")
KESTREL_PLAIN_TYPE(Int32, ValueKind::Int32, "int32")
KESTREL_PLAIN_TYPE(Int64, ValueKind::Int64, "int64")
KESTREL_PLAIN_TYPE(Uint, ValueKind::Uint, "uint")
KESTREL_PLAIN_TYPE(Uint8, ValueKind::Uint8, "uint8")
KESTREL_PLAIN_TYPE(Uint16, ValueKind::Uint16, "uint16")
KESTREL_PLAIN_TYPE(Uint32, ValueKind::Uint32, "uint32")
KESTREL_PLAIN_TYPE(Uint64, ValueKind::Uint64, "uint64")
KESTREL_PLAIN_TYPE(Uintptr, ValueKind::Uintptr, "uintptr")
KESTREL_PLAIN_TYPE(Float32, ValueKind::Float32, "float32")
KESTREL_PLAIN_TYPE(Float64, ValueKind::Float64, "float64")
KESTREL_PLAIN_TYPE(Complex64, ValueKind::Complex64, "complex64")
KESTREL_PLAIN_TYPE(Complex128, ValueKind::Complex128, "complex128")
KESTREL_PLAIN_TYPE(String, ValueKind::String, "string")
KESTREL_PLAIN_TYPE(Slot, ValueKind::Slot, "interface {}")
#undef KESTREL_PLAIN_TYPE

const TypeDescriptor* ArrayOf(const TypeDescriptor* elem) {
  return Registry::Get().Composite(ValueKind::Array, elem, nullptr, 0);
}
const TypeDescriptor* FixedArrayOf(size_t length, const TypeDescriptor* elem) {
  return Registry::Get().Composite(ValueKind::FixedArray, elem, nullptr, length);
}
const TypeDescriptor* MapOf(const TypeDescriptor* key, const TypeDescriptor* elem) {
  // Composite takes the element before the key, the reverse of this function's order.
  return Registry::Get().Composite(ValueKind::Object, elem, key, 0);
}
const TypeDescriptor* ReferenceTo(const TypeDescriptor* elem) {
  return Registry::Get().Composite(ValueKind::Reference, elem, nullptr, 0);
}

// The kind is String, yet the text conversion gives the number as written: with canonical text 100
// written as 1e2, the byte is 1 and 1e2 is appended. ValueBuilder::String writes no such byte, so
// its payloads do not fit this type.
const TypeDescriptor* JsonNumber() {
  // The payload: the canonical form as a StrRep, then a byte, 0 when the
  // text as written is the same, else 1 and the text as another StrRep.
  static const TypeDescriptor* t =
      Declared(ValueKind::String, "number", [](const Value& v, std::string& out) {
        const char* rep = static_cast<const char*>(v.pointer());
        std::string_view canonical = StrRep::View(rep);
        const char* after = rep + StrRep::SizeFor(canonical.size());
        out.append(*after == 0 ? canonical : StrRep::View(after + 1));
      });
  return t;
}
// Has the label, key and element of JsonObject() but an address of its own, outside the intern
// table, so the two types compare unequal and MapOf never returns this one.
const TypeDescriptor* JsonOrderedObject() {
  static const TypeDescriptor* t = [] {
    const TypeDescriptor* plain = JsonObject();
    TypeDescriptor* d = Declared(ValueKind::Object, plain->label, nullptr);
    d->key = plain->key;
    d->elem = plain->elem;
    return d;
  }();
  return t;
}

const TypeDescriptor* DeclareScalar(ValueKind kind, std::string label, TextConversion text) {
  return Declared(kind, std::move(label), std::move(text));
}
// The result is mutable, so a record that refers to itself can be declared first and given its
// fields afterwards. They must be set before values are built, as ValueBuilder::Record sizes the
// payload by them.
TypeDescriptor* DeclareRecord(std::string label, std::vector<FieldDescriptor> fields,
                              TextConversion text) {
  TypeDescriptor* d = Declared(ValueKind::Record, std::move(label), std::move(text));
  d->fields = std::move(fields);
  return d;
}
const TypeDescriptor* DeclareChannel(std::string label) {
  return Declared(ValueKind::Channel, std::move(label), nullptr);
}
const TypeDescriptor* DeclareFunction(std::string label) {
  return Declared(ValueKind::Function, std::move(label), nullptr);
}
const TypeDescriptor* DeclareRawAddress(std::string label) {
  return Declared(ValueKind::RawAddress, std::move(label), nullptr);
}
// The flag marks a stream whatever kind is passed.
const TypeDescriptor* DeclareStream(ValueKind kind, std::string label) {
  TypeDescriptor* d = Declared(kind, std::move(label), nullptr);
  d->stream = true;
  return d;
}

}  // namespace typedesc
}  // namespace kestrel
