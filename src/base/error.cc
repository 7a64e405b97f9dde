/*
 * Builds an Error from plain text: New moves the message into a shared detail object, whose
 * Message() returns a copy.
 */
#include "kestrel/error.h"

namespace kestrel {
namespace {

class TextError final : public ErrorDetail {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace

Error Error::New(std::string message) {
  return FromDetail(std::make_shared<TextError>(std::move(message)));
}

}  // namespace kestrel
