// Fast 64-bit hashing of byte strings for in-memory tables (not for
// anything that is stored or must resist an adversary).
#ifndef KESTREL_TEXT_HASH_H_
#define KESTREL_TEXT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrel::text {

// A bijective finalizer: every input bit affects every output bit.
inline uint64_t Mix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Returns the hash of the `n` bytes at `s`, a word at a time.
inline uint64_t HashBytes(const char* s, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    s += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, s, n);
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  return Mix64(h);
}

inline uint64_t HashBytes(std::string_view s) { return HashBytes(s.data(), s.size()); }

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_HASH_H_
