#include "base/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestrel {

void AdviseHugePages(void* p, size_t bytes) {
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  uintptr_t last = (start + bytes) & ~(kHugePageSize - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kestrel
