// Bit tricks shared by the byte scanners that find the structure of JSON
// text a 64-byte block at a time (the pre-scans of large files and of
// streams).
#ifndef KESTREL_TEXT_BITS_H_
#define KESTREL_TEXT_BITS_H_

#include <cstdint>

namespace kestrel::text {

// Each bit i of the result is the parity of bits 0..i of `x`: given the
// bits of a block's unescaped quotes, the bits inside strings (a string
// opened before the block flips them all).
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_BITS_H_
