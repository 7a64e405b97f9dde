// The order of an object's members: by key bytes, the last of equal keys
// kept.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_MEMBER_ORDER_H_
#define KESTREL_JSON_MEMBER_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::json::internal {

// Returns true when the keys `keys[0..n)` (StrReps) of an object are
// strictly ascending already; otherwise fills `perm` with the member order:
// sorted by key bytes, the last of equal keys kept.
bool SortMembers(const char* const* keys, size_t n, std::vector<uint32_t>& perm);

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_MEMBER_ORDER_H_
