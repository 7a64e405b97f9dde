// Large anonymous memory backed by huge pages: the kernel then hands out and
// zeroes 2 MiB at a time instead of faulting every 4 KiB page in on its own.
#ifndef KESTREL_BASE_PAGES_H_
#define KESTREL_BASE_PAGES_H_

#include <cstddef>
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

// Makes room for at least `n` elements in `v` (like reserve), advising huge
// pages for a large buffer.
template <class T>
[[gnu::noinline]] void ReserveHuge(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  if (v.capacity() * sizeof(T) >= kHugePageMinimum) {
    AdviseHugePages(v.data(), v.capacity() * sizeof(T));
  }
}

// Makes room for one more element in `v`, growing it the way push_back
// does, with huge pages once it is large.
template <class T>
[[gnu::always_inline]] inline void GrowHuge(std::vector<T>& v) {
  if (v.size() == v.capacity()) [[unlikely]] {
    ReserveHuge(v, v.capacity() < 64 ? 64 : 2 * v.capacity());
  }
}

}  // namespace kestrel

#endif  // KESTREL_BASE_PAGES_H_
