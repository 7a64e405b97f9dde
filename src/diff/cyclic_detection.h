// The path stacks that guard a comparison against cyclic values.
#ifndef KESTREL_DIFF_CYCLIC_DETECTION_H_
#define KESTREL_DIFF_CYCLIC_DETECTION_H_

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace kestrel::diff {

// One stack of addresses: those of the identity-bearing values whose
// comparison is under way on the path from the root to the current pair.
// Membership is a linear search while the stack is shallow; deeper entries
// are also kept in a hash set so that very deep documents stay linear.
class AddressStack {
 public:
  // Returns true iff `p` is on the stack.
  bool Contains(const void* p) const {
    size_t shallow = stack_.size() < kLinear ? stack_.size() : kLinear;
    for (size_t i = 0; i < shallow; ++i) {
      if (stack_[i] == p) return true;
    }
    return stack_.size() > kLinear && deep_.count(p) != 0;
  }
  void Push(const void* p) {
    if (stack_.size() >= kLinear) deep_.insert(p);
    stack_.push_back(p);
  }
  // REQUIRES: the stack is not empty.
  void Pop() {
    if (stack_.size() > kLinear) deep_.erase(deep_.find(stack_.back()));
    stack_.pop_back();
  }
  // Empties the stack, keeping its room.
  void Clear() {
    stack_.clear();
    deep_.clear();
  }

 private:
  static constexpr size_t kLinear = 64;
  std::vector<const void*> stack_;
  std::unordered_multiset<const void*> deep_;
};

// The pair of path stacks of one comparison, one per side. `lhs_refs` and
// `rhs_refs` hold the targets of references followed on the path, which
// catches cycles through references to records (records carry no identity
// of their own).
struct visited {
  AddressStack lhs;
  AddressStack rhs;
  AddressStack lhs_refs;
  AddressStack rhs_refs;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_CYCLIC_DETECTION_H_
