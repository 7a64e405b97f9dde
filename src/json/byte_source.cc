/*
 * Reads from a file descriptor, retrying interrupted calls and turning other failures into an
 * Error that carries the source's name if it has one.
 */
#include "kestrel/byte_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::json {

Error FdSource::Read(char* buf, size_t n, size_t* got) {
  ssize_t r;
  do {
    r = ::read(fd_, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    *got = 0;
    std::string message = name_.empty() ? std::string("read error: ") : "read " + name_ + ": ";
    return Error::New(message + std::strerror(errno));
  }
  *got = static_cast<size_t>(r);
  // End of file also arrives here, as success with *got at 0.
  return Error();
}

}  // namespace kestrel::json
