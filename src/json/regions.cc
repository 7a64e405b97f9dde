#include "json/regions.h"

#include <algorithm>

#include "base/pages.h"

namespace kestrel::json::internal {

void* Regions::AllocateInNewRegion(size_t bytes, size_t align) {
  // The rest of the old region is left unused: at most one value's worth.
  size_t size = std::min(next_region_, budget_);
  budget_ -= size;
  NewRegion(size);
  if (next_region_ < kMaxRegion) next_region_ *= 2;
  return Allocate(bytes, align);
}

char* Regions::AllocateBytesSlow(size_t bytes) {
  // Small documents, whose values take no regions, and long strings take
  // their bytes where they are.
  if (!grow_ || bytes > kStringBlock / 8) return static_cast<char*>(Allocate(bytes, 1));
  strings_ = static_cast<char*>(Allocate(kStringBlock, 8));
  strings_end_ = strings_ + kStringBlock;
  char* p = strings_;
  strings_ += bytes;
  return p;
}

void Regions::NewRegion(size_t size) {
  // A block this large comes from the arena backed by huge pages.
  char* block = static_cast<char*>(arena_.Allocate(size, 16));
  region_ = block;
  region_end_ = block + size;
}

bool Regions::ReserveFor(size_t input_size) {
  // A decoded document takes about twice its text (a Value per number, a
  // member per key). Below a few MiB the arena's own growth is as good.
  if (input_size < 2 * kHugePageSize || grow_) return false;
  // That room is taken as the values come, not before: in regions from
  // the smallest block on huge pages up, each twice the one before, until
  // they add up to what one region for the whole text would be; the
  // arena's own blocks serve after. So a document that fails early, or two
  // read side by side, hold little more address space than they use.
  grow_ = true;
  next_region_ = kHugePageMinimum;
  budget_ = std::min(2 * input_size, size_t{256} << 20) + kHugePageSize;
  return true;
}

void Regions::ReleaseSpare() {
  if (region_ != nullptr) ReleasePages(region_, static_cast<size_t>(region_end_ - region_));
  region_ = region_end_ = nullptr;
  strings_ = strings_end_ = nullptr;
  grow_ = false;
}

void Regions::Adopt(std::pair<char*, size_t> block, size_t used) {
  arena_.Adopt(block.first, block.second);
  // The room past the container was never written but for the last huge
  // page, which the kernel may have filled in whole.
  ReleasePages(block.first + used, block.second - used);
}

}  // namespace kestrel::json::internal
