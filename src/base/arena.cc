#include "kestrel/arena.h"

#include "base/pages.h"

namespace kestrel {

// Returns a block of `size` bytes. A large block is mapped on its own,
// starting on a huge page boundary and backed by huge pages, so that
// filling it costs a fault per 2 MiB instead of one per 4 KiB, and so that
// a scratch stack can grow it without a copy (see GrowHugeBlock). Running
// out of memory is handled as everywhere else: small blocks come from
// operator new, and large ones fail as operator new does (the new handler,
// then std::bad_alloc).
char* Arena::NewBlock(size_t size) {
  if (size >= kHugePageMinimum) return MapHugeBlock(size);
  return static_cast<char*>(::operator new(size));
}

void Arena::DeleteBlock(char* block, size_t size) {
  if (size >= kHugePageMinimum) {
    UnmapHugeBlock(block, size);
  } else {
    ::operator delete(block);
  }
}

Arena::~Arena() {
  for (auto& [block, size] : blocks_) DeleteBlock(block, size);
}

void Arena::Absorb(Arena& other) {
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  reserved_ += other.reserved_;
  other.blocks_.clear();
  other.reserved_ = 0;
  other.ptr_ = other.end_ = nullptr;
}

void* Arena::AllocateSlow(size_t bytes, size_t align) {
  // Blocks double up to 8 MiB; an oversized request gets a block of its own
  // so that the current block keeps serving small requests. A large block
  // starts on a huge page, aligned enough for any request: padding it would
  // cost a huge page of address space more.
  size_t need = bytes + align;
  if (need > next_block_ / 4) {
    if (bytes >= kHugePageMinimum) need = bytes;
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
