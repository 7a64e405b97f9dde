/*
 * Holds the stack operations, which together keep deep_ equal to the entries at index 64 and
 * above.
 */
#include "diff/cyclic_detection.h"

#include <algorithm>

namespace kestrel::diff {

bool AddressStack::Contains(const void* p) const {
  size_t shallow = std::min(stack_.size(), kLinear);
  for (size_t i = 0; i < shallow; ++i) {
    if (stack_[i] == p) return true;
  }
  return stack_.size() > kLinear && deep_.count(p) != 0;
}

void AddressStack::Push(const void* p) {
  if (stack_.size() >= kLinear) deep_.insert(p);
  stack_.push_back(p);
}

void AddressStack::Pop() {
  // Erasing through an iterator removes one occurrence; erasing by value would also drop
  // duplicates still on the stack.
  if (stack_.size() > kLinear) deep_.erase(deep_.find(stack_.back()));
  stack_.pop_back();
}

}  // namespace kestrel::diff
