// The byte order of texts, which is the order of object keys everywhere:
// members sorted as documents are decoded or built, merged by the differ
// and written by the text forms.
#ifndef KESTREL_TEXT_BYTES_H_
#define KESTREL_TEXT_BYTES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrel::text {

// Compares byte strings as unsigned bytes: negative when `a` sorts first,
// positive when `b` does, 0 when they are equal. The first difference
// decides; a prefix sorts first.
inline int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // Object keys are short: compare a word at a time, then the bytes left.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) {
      // The first byte in memory must weigh most.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_BYTES_H_
