// Where the JSON reader's bytes come from when they are not in memory: a
// file descriptor, or a source of the caller's own (a socket, a decompressor,
// a test's buffer).
#ifndef KESTREL_BYTE_SOURCE_H_
#define KESTREL_BYTE_SOURCE_H_

#include <cstddef>
#include <string>
#include <utility>

#include "kestrel/cxx20.h"
#include "kestrel/error.h"

namespace kestrel::json {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes (n > 0) into `buf` and sets *got to their number.
  // *got == 0 with no error marks the end of the input. An error means the
  // bytes cannot be read; it is not asked again afterwards.
  virtual Error Read(char* buf, size_t n, size_t* got) = 0;
};

// The bytes of a file descriptor, read with one read() per call.
class FdSource final : public ByteSource {
 public:
  // `fd` is borrowed: it stays open and owned by the caller. `name` (a path,
  // say) goes into error messages: "read NAME: <cause>"; without a name
  // they read "read error: <cause>".
  explicit FdSource(int fd, std::string name = std::string()) : fd_(fd), name_(std::move(name)) {}
  Error Read(char* buf, size_t n, size_t* got) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace kestrel::json

#endif  // KESTREL_BYTE_SOURCE_H_
