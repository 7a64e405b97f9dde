#include "base/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kestrel {

namespace {

// Set by SmallPagesScope.
thread_local bool small_pages = false;

}  // namespace

SmallPagesScope::SmallPagesScope() : was_(small_pages) { small_pages = true; }
SmallPagesScope::~SmallPagesScope() { small_pages = was_; }

void AdviseHugePages(void* p, size_t bytes) {
  if (small_pages) return;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  uintptr_t last = (start + bytes) & ~(kHugePageSize - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void AdviseSmallPages(void* p, size_t bytes) {
  uintptr_t first = (reinterpret_cast<uintptr_t>(p) + 4095) & ~uintptr_t{4095};
  uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t{4095};
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_NOHUGEPAGE);
}

namespace {

size_t HugeRounded(size_t bytes) { return (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1); }

// Maps `bytes` bytes (a multiple of the huge page size) on a huge page
// boundary, or returns null when the kernel refuses.
char* TryMapAligned(size_t bytes) {
  constexpr int kProt = PROT_READ | PROT_WRITE, kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  // The kernel often places a mapping this large on a huge page boundary
  // by itself.
  void* p = ::mmap(nullptr, bytes, kProt, kFlags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) % kHugePageSize == 0) return static_cast<char*>(p);
  ::munmap(p, bytes);
  // Else mapping a huge page more than asked leaves room to cut an aligned
  // block out of it; the ends that stick out are unmapped again.
  size_t span = bytes + kHugePageSize;
  p = ::mmap(nullptr, span, kProt, kFlags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  if (first > start) ::munmap(p, first - start);
  uintptr_t tail = first + bytes;
  if (start + span > tail) ::munmap(reinterpret_cast<void*>(tail), start + span - tail);
  return reinterpret_cast<char*>(first);
}

// What operator new does when memory runs out: calls the new handler and
// tries again, or throws std::bad_alloc when there is none.
void HandleNoMemory() {
  std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  handler();
}

}  // namespace

char* MapHugeBlock(size_t bytes) {
  size_t rounded = HugeRounded(bytes);
  for (;;) {
    if (char* block = TryMapAligned(rounded)) {
      if (!small_pages) ::madvise(block, rounded, MADV_HUGEPAGE);
      return block;
    }
    HandleNoMemory();
  }
}

void UnmapHugeBlock(char* block, size_t bytes) { ::munmap(block, HugeRounded(bytes)); }

char* GrowHugeBlock(char* block, size_t old_bytes, size_t new_bytes) {
  size_t old_rounded = HugeRounded(old_bytes);
  size_t new_rounded = HugeRounded(new_bytes);
  if (new_rounded <= old_rounded) return block;
  // In place, the block keeps its address and its advice.
  if (::mremap(block, old_rounded, new_rounded, 0) != MAP_FAILED) return block;
  // Else the block moves, grown, to the place of a fresh aligned one: as
  // one mapping, which can later grow in place or move again in one step.
  char* fresh = MapHugeBlock(new_rounded);
  if (::mremap(block, old_rounded, new_rounded, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) ==
      MAP_FAILED) {
    std::memcpy(fresh, block, old_rounded);
    ::munmap(block, old_rounded);
  }
  return fresh;
}

void ReleasePages(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void MoveReleasing(void* to, void* from, size_t bytes) {
  constexpr size_t kStep = kReleaseBytes;
  char* out = static_cast<char*>(to);
  char* in = static_cast<char*>(from);
  if (bytes < 2 * kStep) {
    std::memcpy(out, in, bytes);
    return;
  }
  char* released = in;  // the pages before it are released
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(kStep, bytes - done);
    std::memcpy(out + done, in + done, n);
    done += n;
    char* upto = in + done;
    ReleasePages(released, static_cast<size_t>(upto - released));
    released = std::max(
        released, reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(upto) & ~uintptr_t{4095}));
  }
}

namespace pages_internal {

GatherPlan PlanGather(const void* in, size_t size, size_t n, size_t, size_t step) {
  GatherPlan plan;
  uintptr_t start = reinterpret_cast<uintptr_t>(in);
  uintptr_t end = start + n * size;
  plan.first = (start + 4095) & ~uintptr_t{4095};
  uintptr_t last = end & ~uintptr_t{4095};
  plan.pages = last > plan.first ? (last - plan.first) >> 12 : 0;
  plan.step = step;
  plan.last_step.assign(plan.pages, 0);
  return plan;
}

void BucketPages(GatherPlan& plan, size_t count) {
  size_t steps = count == 0 ? 1 : (count - 1) / plan.step + 1;
  plan.step_start.assign(steps + 1, 0);
  for (uint32_t s : plan.last_step) ++plan.step_start[s + 1];
  for (size_t s = 0; s < steps; ++s) plan.step_start[s + 1] += plan.step_start[s];
  plan.by_step.resize(plan.pages);
  std::vector<size_t> fill(plan.step_start.begin(), plan.step_start.end() - 1);
  for (size_t p = 0; p < plan.pages; ++p) {
    plan.by_step[fill[plan.last_step[p]]++] = static_cast<uint32_t>(p);
  }
}

void ReleaseAfterStep(const GatherPlan& plan, uint32_t s) {
  size_t i = plan.step_start[s], end = plan.step_start[s + 1];
  while (i < end) {
    // A run of consecutive pages is released at once.
    size_t j = i + 1;
    while (j < end && plan.by_step[j] == plan.by_step[j - 1] + 1) ++j;
    ReleasePages(reinterpret_cast<void*>(plan.first + (uintptr_t{plan.by_step[i]} << 12)),
                 (j - i) << 12);
    i = j;
  }
}

}  // namespace pages_internal

}  // namespace kestrel
