// Error values: a failure is returned beside a result, never thrown.
//
// An Error is either empty (no error) or shares an immutable detail object
// that carries the message. Callers that must recognise a particular failure
// either compare identities with Is() (for shared sentinels such as the end of
// a stream) or look at the concrete detail with As<T>().
#ifndef KESTREL_ERROR_H_
#define KESTREL_ERROR_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kestrel/cxx20.h"

namespace kestrel {

// The concrete content of an error. Subclasses add fields that callers can
// inspect through Error::As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // Returns the human-readable message.
  virtual std::string Message() const = 0;
};

class Error {
 public:
  // The empty error: no failure.
  Error() = default;

  // Returns an error whose message is `message`.
  static Error New(std::string message);

  // Returns an error holding `detail` (which must not be null).
  static Error FromDetail(std::shared_ptr<const ErrorDetail> detail) {
    Error e;
    e.rep_ = std::move(detail);
    return e;
  }

  // Returns true iff this holds no failure.
  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }

  // Returns the message; empty for the empty error.
  std::string Message() const { return rep_ ? rep_->Message() : std::string(); }

  // Returns true iff both refer to the same detail object (or both are empty).
  bool Is(const Error& other) const { return rep_ == other.rep_; }

  // Returns the detail as a T, or null when it is of another class or empty.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(rep_.get());
  }

 private:
  std::shared_ptr<const ErrorDetail> rep_;
};

}  // namespace kestrel

#endif  // KESTREL_ERROR_H_
