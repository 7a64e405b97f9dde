// The list that holds a container's children.
#ifndef KESTREL_DIFF_ENTRY_LIST_H_
#define KESTREL_DIFF_ENTRY_LIST_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "base/pages.h"

namespace kestrel::diff {

// A vector of entries that keeps its size and capacity in 32 bits each:
// 16 bytes instead of 24 in every container node, of which a tree holds
// one per differing object or array. Room for a large list is advised
// huge pages. REQUIRES: no list holds 2^32 - 1
// entries or more (the container kinds refuse what would).
template <class T>
class EntryList {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  EntryList() = default;
  EntryList(EntryList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  EntryList& operator=(EntryList&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~EntryList() { Free(); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void push_back(T&& v) {
    if (size_ == capacity_) [[unlikely]] {
      reserve(capacity_ == 0 ? 4 : 2 * size_t{capacity_});
    }
    ::new (static_cast<void*>(data_ + size_)) T(std::move(v));
    ++size_;
  }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    n = std::min<size_t>(n, UINT32_MAX);
    T* data = static_cast<T*>(::operator new(n * sizeof(T)));
    std::uninitialized_move(begin(), end(), data);
    std::destroy(begin(), end());
    ::operator delete(data_);
    data_ = data;
    capacity_ = static_cast<uint32_t>(n);
    if (n * sizeof(T) >= kHugePageMinimum) AdviseHugePages(data_, n * sizeof(T));
  }

  // Puts `v` before entry `pos` (size() for the end). REQUIRES: pos <= size().
  void Insert(size_t pos, T&& v) {
    push_back(std::move(v));
    std::rotate(begin() + pos, end() - 1, end());
  }

  void clear() { Truncate(0); }

  // Destroys the entries from `n` on. REQUIRES: n <= size().
  void Truncate(size_t n) {
    std::destroy(begin() + n, end());
    size_ = static_cast<uint32_t>(n);
  }

  // Moves the entries into a list with room for exactly them; this list
  // is left empty and keeps its room.
  EntryList Fitted() {
    EntryList out;
    out.reserve(size_);
    for (T& e : *this) out.push_back(std::move(e));
    clear();
    return out;
  }

 private:
  void Free() {
    clear();
    ::operator delete(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_ENTRY_LIST_H_
