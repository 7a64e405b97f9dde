// The errors of the comparison engine. They are returned beside a result,
// never thrown.
#ifndef KESTREL_ERRORS_H_
#define KESTREL_ERRORS_H_

#include <string>

#include "kestrel/cxx20.h"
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

// A container differ handed a null side. Recognise it with
// err.As<errInvalidType>(), which gives read-only access to the fields.
class errInvalidType final : public ErrorDetail {
 public:
  errInvalidType(const kestrel::Value& value, std::string_view for_what)
      : Value(value), For(for_what) {}
  // "%T is not a valid type for %s", with the type label of Value and For.
  std::string Message() const override;

  kestrel::Value Value;  // the offending side
  std::string For;       // the differ that refused it: "map", "slice" or "struct"
};

// The stream differ handed a value that is not a stream. Recognise it with
// err.As<errInvalidStream>().
class errInvalidStream final : public ErrorDetail {
 public:
  explicit errInvalidStream(const kestrel::Value& value) : Value(value) {}
  // "%T does not implement the Stream interface", with the type label of Value.
  std::string Message() const override;

  kestrel::Value Value;  // the offending value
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
