// The order of an object's members: by key bytes, the last of equal keys
// kept.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_MEMBER_ORDER_H_
#define KESTREL_JSON_MEMBER_ORDER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "kestrel/value.h"

namespace kestrel::json::internal {

// The first eight bytes of the key `rep` (a StrRep) as a big-endian word,
// zero-padded: words that differ order their keys as the bytes do, and
// only keys with equal words need a whole comparison.
inline uint64_t KeyPrefix(const char* rep) {
  std::string_view k = StrRep::View(rep);
  uint64_t w = 0;
  if (k.size() >= 8) {
    std::memcpy(&w, k.data(), 8);
  } else {
    for (size_t j = 0; j < k.size(); ++j)
      w |= uint64_t{static_cast<unsigned char>(k[j])} << (8 * j);
  }
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Returns true when the keys `keys[0..n)` (StrReps) of an object are
// strictly ascending already; otherwise fills `perm` with the member order:
// sorted by key bytes, the last of equal keys kept.
bool SortMembers(const char* const* keys, size_t n, std::vector<uint32_t>& perm);

// For a large object whose members come nearly in key order: sorts the
// members (keys[i], values[i]) of `keys[0..n)` and `values[0..n)` in
// place, by key bytes, the last of equal keys kept, sets *count to how
// many remain at the front and returns true. Returns false, changing
// nothing, when too many members are out of order for that to pay. Only
// the members out of order are copied, so the object never needs a
// second array of its size.
bool SortMembersInPlace(const char** keys, Value* values, size_t n, size_t* count);

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_MEMBER_ORDER_H_
