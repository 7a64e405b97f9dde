// A growable stack of trivially copyable values in arena blocks, so that
// its buffer can be handed to an arena once it holds what the arena should
// keep: a wide container read into the stack then becomes arena memory
// without a second copy. A large buffer grows by moving its pages (see
// GrowHugeBlock), so that growing step by step neither copies it nor
// faults it in again.
#ifndef KESTREL_BASE_SCRATCH_STACK_H_
#define KESTREL_BASE_SCRATCH_STACK_H_

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/pages.h"
#include "kestrel/arena.h"

namespace kestrel {

template <class T>
class ScratchStack {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);

 public:
  ScratchStack() = default;
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  ~ScratchStack() {
    if (data_ != nullptr) Arena::DeleteBlock(reinterpret_cast<char*>(data_), cap_ * sizeof(T));
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }

  void push_back(const T& v) {
    if (size_ == cap_) [[unlikely]]
      Grow(cap_ < first_cap_ ? first_cap_ : 2 * cap_);
    data_[size_++] = v;
  }
  // Drops the values from `n` on. REQUIRES: n <= size().
  void resize(size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  // Makes room for `n` values. Room never written costs no memory.
  void reserve(size_t n) {
    if (n > cap_) Grow(n);
  }
  // Makes the first buffer, when the first value comes, one of room for
  // `n` values (at least 64): for a stack that is known to get large, so
  // that it skips the small steps.
  void set_first_capacity(size_t n) { first_cap_ = n < 64 ? 64 : n; }

  // Hands the buffer over: returns it and its size in bytes (an arena
  // block, for Arena::Adopt) and leaves the stack empty. REQUIRES: a buffer.
  std::pair<char*, size_t> Detach() {
    std::pair<char*, size_t> block{reinterpret_cast<char*>(data_), cap_ * sizeof(T)};
    data_ = nullptr;
    size_ = cap_ = 0;
    return block;
  }

 private:
  void Grow(size_t cap) {
    if (cap_ * sizeof(T) >= kHugePageMinimum) {
      // Arena::NewBlock mapped this buffer with MapHugeBlock.
      data_ = reinterpret_cast<T*>(
          GrowHugeBlock(reinterpret_cast<char*>(data_), cap_ * sizeof(T), cap * sizeof(T)));
      cap_ = cap;
      return;
    }
    T* fresh = reinterpret_cast<T*>(Arena::NewBlock(cap * sizeof(T)));
    if (size_ > 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
    if (data_ != nullptr) Arena::DeleteBlock(reinterpret_cast<char*>(data_), cap_ * sizeof(T));
    data_ = fresh;
    cap_ = cap;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t first_cap_ = 64;
};

}  // namespace kestrel

#endif  // KESTREL_BASE_SCRATCH_STACK_H_
