// Growth of the reader's hash tables: open addressing with linear probing
// over a power-of-two number of slots.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_OPEN_TABLE_H_
#define KESTREL_JSON_OPEN_TABLE_H_

#include <cstddef>
#include <vector>

namespace kestrel::json::internal {

// Doubles `slots`, putting each slot that is not `empty` back by its
// `hash`.
template <class Slot, class Empty, class Hash>
void DoubleTable(std::vector<Slot>& slots, const Empty& empty, const Hash& hash) {
  std::vector<Slot> old(slots.size() * 2, Slot{});
  old.swap(slots);
  size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (empty(slot)) continue;
    size_t j = hash(slot) & mask;
    while (!empty(slots[j])) j = (j + 1) & mask;
    slots[j] = slot;
  }
}

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_OPEN_TABLE_H_
