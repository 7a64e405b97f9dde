#include "json/input.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrel::json::internal {

Input::Input(int fd, size_t chunk_size)
    : own_source_(std::make_unique<FdSource>(fd)), chunk_size_(chunk_size < 1 ? 1 : chunk_size) {
  source_ = own_source_.get();
}

bool Input::Refill(const char* keep) {
  kept_ = keep;
  if (source_ == nullptr || eof_ || end_ < keep) return false;
  size_t kept = static_cast<size_t>(end_ - keep);
  if (kept > cap_ || cap_ - kept < chunk_size_) {
    // The kept token fills the buffer: grow it, so that a long token is
    // scanned in ever larger pieces.
    size_t cap = std::max(cap_ * 2, kept + chunk_size_);
    std::unique_ptr<char[]> buf(new char[cap]);
    if (kept > 0) std::memcpy(buf.get(), keep, kept);
    buf_ = std::move(buf);
    cap_ = cap;
  } else if (kept > 0 && keep != buf_.get()) {
    std::memmove(buf_.get(), keep, kept);
  }
  kept_ = buf_.get();
  end_ = kept_ + kept;
  size_t got = 0;
  Error err = source_->Read(buf_.get() + kept, cap_ - kept, &got);
  if (err || got == 0) {
    if (err) {
      read_failed_ = true;
      read_error_ = std::move(err);
    }
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

}  // namespace kestrel::json::internal
