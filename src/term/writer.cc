#include "term/writer.h"

#include <errno.h>
#include <unistd.h>

namespace kestrel::term {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Writer::Send(std::string_view data) {
  // errno 0 after a failed write(2) cannot happen; EIO keeps error() set
  // all the same.
  if (!WriteAll(fd_, data)) error_ = errno != 0 ? errno : EIO;
}

void Writer::Write(std::string_view data) {
  if (error_ != 0) return;
  if (buffer_.empty() && data.size() >= kCapacity) {
    // Large pieces go out directly instead of being copied first.
    Send(data);
    return;
  }
  buffer_.append(data);
  if (buffer_.size() >= kCapacity) Flush();
}

bool Writer::Flush() {
  if (!buffer_.empty()) {
    if (error_ == 0) Send(buffer_);
    buffer_.clear();
  }
  return error_ == 0;
}

}  // namespace kestrel::term
