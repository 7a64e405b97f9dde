// Large anonymous memory backed by huge pages: the kernel then hands out and
// zeroes 2 MiB at a time instead of faulting every 4 KiB page in on its own.
#ifndef KESTREL_BASE_PAGES_H_
#define KESTREL_BASE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Below this size a buffer is not worth advising: its huge pages would be
// mostly empty.
inline constexpr size_t kHugePageMinimum = 2 * kHugePageSize;

// Advises the kernel to back the whole huge pages within [p, p + bytes)
// with huge pages. The kernel may ignore the advice; nothing changes but
// the speed of first touches.
void AdviseHugePages(void* p, size_t bytes);
// Advises the kernel to fault the whole 4 KiB pages within [p, p + bytes),
// not written yet, in one small page at a time: for memory that threads
// fill side by side, each first write of which would otherwise fault in a
// whole huge page ahead of its use.
void AdviseSmallPages(void* p, size_t bytes);

// While one lives, the large blocks and advice of the thread that made it
// stay on small pages: for buffers that grow on many threads side by side,
// where each thread's first write into a huge page would fault in the rest
// of it ahead of its use.
class SmallPagesScope {
 public:
  SmallPagesScope();
  ~SmallPagesScope();
  SmallPagesScope(const SmallPagesScope&) = delete;
  SmallPagesScope& operator=(const SmallPagesScope&) = delete;

 private:
  bool was_;
};

// Large blocks mapped from the kernel on their own, each starting on a huge
// page boundary and advised for huge pages, so that one can grow by moving
// its pages instead of copying them. Sizes are rounded up to whole huge
// pages alike by all three. Out of memory, MapHugeBlock and GrowHugeBlock
// behave as operator new does: they call the new handler, then throw
// std::bad_alloc.
char* MapHugeBlock(size_t bytes);
void UnmapHugeBlock(char* block, size_t bytes);
// Makes the block [block, block + old_bytes) from MapHugeBlock one of
// `new_bytes` bytes with the same contents and returns where it lies now:
// in place when the address space after it is free, else at a new place
// that its pages move to, which costs neither a copy nor a fault.
char* GrowHugeBlock(char* block, size_t old_bytes, size_t new_bytes);

// Hands the whole 4 KiB pages within [p, p + bytes) back to the kernel:
// they read as zeros when next touched. For scratch memory whose contents
// are no longer needed.
void ReleasePages(void* p, size_t bytes);

// Copies `bytes` bytes from `from` to `to` (which do not overlap), front to
// back, releasing the pages of `from` as they are read, so that a large
// copy out of scratch memory never holds both copies in full.
void MoveReleasing(void* to, void* from, size_t bytes);

// Sets out[i] = in[order[i]] for every i < count, where `order` holds
// distinct indices below `n` (null: in order, out[i] = in[i]), and
// releases each page lying wholly within in[0..n) once its last read is
// done. Nearly ordered reads then free the scratch copy as the gather
// goes; scattered ones free it at the end.
template <class T>
void GatherReleasing(T* out, T* in, const uint32_t* order, size_t count, size_t n);

namespace pages_internal {

// The pages of [in, in + n * size) as GatherReleasing sees them.
struct GatherPlan {
  uintptr_t first = 0;              // the first whole page
  size_t pages = 0;                 // whole pages in the range
  size_t step = 0;                  // output elements per release point
  std::vector<uint32_t> last_step;  // per page: the step of its last read
  // Filled by BucketPages: the pages in the order of their last step, and
  // where each step's pages start in it.
  std::vector<uint32_t> by_step;
  std::vector<size_t> step_start;
};
GatherPlan PlanGather(const void* in, size_t size, size_t n, size_t count, size_t step);
void BucketPages(GatherPlan& plan, size_t count);
// Releases the pages whose last read falls in step `s`.
void ReleaseAfterStep(const GatherPlan& plan, uint32_t s);
// Records that output element i reads the element at byte address `at`.
inline void NoteRead(GatherPlan& plan, uintptr_t at, size_t size, size_t i) {
  uintptr_t page = (at - plan.first) >> 12;
  uint32_t s = static_cast<uint32_t>(i / plan.step);
  if (at >= plan.first && page < plan.pages) plan.last_step[page] = s;
  uintptr_t end = at + size - 1;
  uintptr_t end_page = (end - plan.first) >> 12;
  if (end >= plan.first && end_page < plan.pages) plan.last_step[end_page] = s;
}

}  // namespace pages_internal

// The copies above release what they have read every this many bytes
// written, and copies of less than twice this are plain copies. Many of
// them may run side by side (the pieces of a file), so the step is small.
inline constexpr size_t kReleaseBytes = size_t{256} << 10;

template <class T>
void GatherReleasing(T* out, T* in, const uint32_t* order, size_t count, size_t n) {
  constexpr size_t kStep = kReleaseBytes / sizeof(T);
  if (order == nullptr) {
    if (count > 0) MoveReleasing(out, in, count * sizeof(T));
    return;
  }
  if (n * sizeof(T) < 2 * kReleaseBytes) {
    for (size_t i = 0; i < count; ++i) out[i] = in[order[i]];
    return;
  }
  pages_internal::GatherPlan plan = pages_internal::PlanGather(in, sizeof(T), n, count, kStep);
  // Reads come in output order, so a page's last read is the latest one.
  for (size_t i = 0; i < count; ++i) {
    pages_internal::NoteRead(plan, reinterpret_cast<uintptr_t>(&in[order[i]]), sizeof(T), i);
  }
  pages_internal::BucketPages(plan, count);
  for (size_t i = 0; i < count;) {
    size_t end = i + kStep < count ? i + kStep : count;
    for (; i < end; ++i) out[i] = in[order[i]];
    pages_internal::ReleaseAfterStep(plan, static_cast<uint32_t>((end - 1) / kStep));
  }
}

}  // namespace kestrel

#endif  // KESTREL_BASE_PAGES_H_
