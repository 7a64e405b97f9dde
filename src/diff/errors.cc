/*
 * Creates the comparison's errors and words their messages. The NewErr functions hand a shared
 * detail object to Error, and that object's Message composes the text from the stored types or
 * value.
 */
#include "kestrel/errors.h"

#include <memory>

namespace kestrel::diff {
namespace {

// A null descriptor gets a placeholder, so a message can still name a side without a type.
std::string_view Label(const TypeDescriptor* t) {
  return t ? std::string_view(t->label) : std::string_view("<nil>");
}

}  // namespace

std::string ErrUnsupported::Message() const {
  std::string m = "unsupported types: ";
  m += Label(LHS);
  m += ", ";
  m += Label(RHS);
  return m;
}

std::string errInvalidType::Message() const {
  std::string m(Value.TypeLabel());
  m += " is not a valid type for ";
  m += For;
  return m;
}

std::string errInvalidStream::Message() const {
  std::string m(Value.TypeLabel());
  m += " does not implement the Stream interface";
  return m;
}

Error NewErrUnsupported(const TypeDescriptor* lhs, const TypeDescriptor* rhs) {
  return Error::FromDetail(std::make_shared<ErrUnsupported>(lhs, rhs));
}

Error NewErrInvalidType(const Value& value, std::string_view for_what) {
  return Error::FromDetail(std::make_shared<errInvalidType>(value, for_what));
}

Error NewErrInvalidStream(const Value& value) {
  return Error::FromDetail(std::make_shared<errInvalidStream>(value));
}

const Error& errCircular() {
  // Built on first use and never deleted, so the reference stays valid even during static
  // destruction at exit.
  static const Error* err = new Error(Error::New("circular references not supported"));
  return *err;
}

}  // namespace kestrel::diff
