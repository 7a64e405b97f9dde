#include "kestrel/arena.h"

#include <new>

#include "base/pages.h"

namespace kestrel {

// Returns a block of `size` bytes. A large block starts on a huge page
// boundary and is backed by huge pages, so that filling it costs a fault
// per 2 MiB instead of one per 4 KiB. Blocks come from operator new, so that
// running out of memory is handled as everywhere else (the new handler,
// then std::bad_alloc).
char* Arena::NewBlock(size_t size) {
  if (size >= kHugePageMinimum) {
    size_t rounded = (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
    void* block = ::operator new(rounded, std::align_val_t(kHugePageSize));
    AdviseHugePages(block, rounded);
    return static_cast<char*>(block);
  }
  return static_cast<char*>(::operator new(size));
}

void Arena::DeleteBlock(char* block, size_t size) {
  if (size >= kHugePageMinimum) {
    ::operator delete(block, std::align_val_t(kHugePageSize));
  } else {
    ::operator delete(block);
  }
}

Arena::~Arena() {
  for (auto& [block, size] : blocks_) DeleteBlock(block, size);
}

void* Arena::AllocateSlow(size_t bytes, size_t align) {
  // Blocks double up to 8 MiB; an oversized request gets a block of its own
  // so that the current block keeps serving small requests.
  size_t need = bytes + align;
  if (need > next_block_ / 4) {
    char* block = NewBlock(need);
    blocks_.emplace_back(block, need);
    reserved_ += need;
    uintptr_t p = (reinterpret_cast<uintptr_t>(block) + (align - 1)) & ~(uintptr_t(align) - 1);
    return reinterpret_cast<void*>(p);
  }
  size_t size = next_block_;
  if (next_block_ < (size_t{8} << 20)) next_block_ *= 2;
  char* block = NewBlock(size);
  blocks_.emplace_back(block, size);
  reserved_ += size;
  ptr_ = block;
  end_ = block + size;
  return Allocate(bytes, align);
}

}  // namespace kestrel
