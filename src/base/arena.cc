#include "kestrel/arena.h"

#include <new>

namespace kestrel {

Arena::~Arena() {
  for (auto& [block, size] : blocks_) ::operator delete(block);
}

void* Arena::AllocateSlow(size_t bytes, size_t align) {
  // Blocks come from operator new, so that running out of memory is handled
  // as everywhere else (the new handler, then std::bad_alloc). They double
  // up to 8 MiB; an oversized request gets a block of its own so that the
  // current block keeps serving small requests.
  size_t need = bytes + align;
  if (need > next_block_ / 4) {
    char* block = static_cast<char*>(::operator new(need));
    blocks_.emplace_back(block, need);
    reserved_ += need;
    uintptr_t p = (reinterpret_cast<uintptr_t>(block) + (align - 1)) & ~(uintptr_t(align) - 1);
    return reinterpret_cast<void*>(p);
  }
  size_t size = next_block_;
  if (next_block_ < (size_t{8} << 20)) next_block_ *= 2;
  char* block = static_cast<char*>(::operator new(size));
  blocks_.emplace_back(block, size);
  reserved_ += size;
  ptr_ = block;
  end_ = block + size;
  return Allocate(bytes, align);
}

}  // namespace kestrel
