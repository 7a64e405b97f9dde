// A bump allocator: memory is handed out from large blocks and released all
// at once when the arena is destroyed. Nothing allocated here has its
// destructor run, so only trivially destructible objects belong in it.
#ifndef KESTREL_ARENA_H_
#define KESTREL_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/cxx20.h"

namespace kestrel {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Returns `bytes` bytes aligned to `align` (a power of two, at most 16).
  // The memory lives until the arena is destroyed. Out of memory, behaves as
  // operator new does: calls the new handler, then throws std::bad_alloc.
  void* Allocate(size_t bytes, size_t align = alignof(std::max_align_t)) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(ptr_) + (align - 1)) & ~(uintptr_t(align) - 1);
    if (p + bytes <= reinterpret_cast<uintptr_t>(end_) && ptr_ != nullptr) {
      ptr_ = reinterpret_cast<char*>(p + bytes);
      return reinterpret_cast<void*>(p);
    }
    return AllocateSlow(bytes, align);
  }

  // Returns uninitialised storage for `n` objects of type T.
  template <class T>
  T* AllocateArray(size_t n) {
    return static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));
  }

  // Large buffers filled elsewhere and then handed to an arena, which frees
  // them with its own blocks, become arena memory without a copy.
  // NewBlock returns `size` bytes (aligned to 16, and on huge pages when
  // large); DeleteBlock frees a block that was not handed over; Adopt makes
  // the arena the owner of one.
  static char* NewBlock(size_t size);
  static void DeleteBlock(char* block, size_t size);
  void Adopt(char* block, size_t size) {
    blocks_.emplace_back(block, size);
    reserved_ += size;
  }

  // Takes over all of `other`'s memory, which then lives as long as this
  // arena; `other` is left empty.
  void Absorb(Arena& other);

  // Returns the number of bytes reserved from the system so far.
  size_t BytesReserved() const { return reserved_; }

 private:
  void* AllocateSlow(size_t bytes, size_t align);

  char* ptr_ = nullptr;
  char* end_ = nullptr;
  size_t reserved_ = 0;
  size_t next_block_ = 64 * 1024;
  std::vector<std::pair<char*, size_t>> blocks_;
};

}  // namespace kestrel

#endif  // KESTREL_ARENA_H_
