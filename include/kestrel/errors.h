// The errors of the comparison engine. They are returned beside a result,
// never thrown.
#ifndef KESTREL_ERRORS_H_
#define KESTREL_ERRORS_H_

#include <string>

#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// A pair of one kind that no differ handles (two channels, two functions,
// two references to references). Recognise it with err.As<ErrUnsupported>().
class ErrUnsupported final : public ErrorDetail {
 public:
  ErrUnsupported(const TypeDescriptor* lhs, const TypeDescriptor* rhs) : LHS(lhs), RHS(rhs) {}
  // "unsupported types: " + label of LHS + ", " + label of RHS.
  std::string Message() const override;

  const TypeDescriptor* LHS;
  const TypeDescriptor* RHS;
};

// A container differ handed a null side.
class errInvalidType final : public ErrorDetail {
 public:
  errInvalidType(const Value& value, std::string_view for_what) : value_(value), for_(for_what) {}
  // "%T is not a valid type for %s".
  std::string Message() const override;

 private:
  Value value_;
  std::string for_;
};

// The stream differ handed a value that is not a stream.
class errInvalidStream final : public ErrorDetail {
 public:
  explicit errInvalidStream(const Value& value) : value_(value) {}
  // "%T does not implement the Stream interface".
  std::string Message() const override;

 private:
  Value value_;
};

// Returns a new error for an unsupported pair of types.
Error NewErrUnsupported(const TypeDescriptor* lhs, const TypeDescriptor* rhs);
// Returns a new errInvalidType error.
Error NewErrInvalidType(const Value& value, std::string_view for_what);
// Returns a new errInvalidStream error.
Error NewErrInvalidStream(const Value& value);
// Returns the one shared "circular references not supported" error.
const Error& errCircular();

}  // namespace kestrel::diff

#endif  // KESTREL_ERRORS_H_
