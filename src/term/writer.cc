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

void Writer::Write(std::string_view data) {
  if (buffer_.empty() && data.size() >= kCapacity) {
    // Large pieces go out directly instead of being copied first.
    if (!WriteAll(fd_, data)) failed_ = true;
    return;
  }
  buffer_.append(data);
  if (buffer_.size() >= kCapacity) Flush();
}

bool Writer::Flush() {
  if (!buffer_.empty()) {
    if (!WriteAll(fd_, buffer_)) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

}  // namespace kestrel::term
