// Internal: the machinery shared by the constructors while a tree is built.
//
// Building is bottom-up: a pair found identical comes back without a node
// (Built::node null, no error), so an identical subtree costs no allocation
// at all. A container that turns out to differ makes nodes for its identical
// children then, and those nodes are lazy: they know they are identical and
// build their own children only if a walk asks for them.
#ifndef KESTREL_DIFF_BUILD_H_
#define KESTREL_DIFF_BUILD_H_

#include <memory>
#include <vector>

#include "base/error.h"
#include "diff/config.h"
#include "diff/cyclic_detection.h"
#include "diff/differ.h"
#include "value/value.h"

namespace kestrel::diff {

struct Built {
  std::unique_ptr<Differ> node;  // null with no error: identical, not built
  Error err;
};

// A child waiting for its container to decide whether it differs.
struct Pending {
  enum What : unsigned char { kBoth, kMissing, kExcess };
  Value key;  // for objects and records (a field's name as a string)
  const Value* lhs = nullptr;
  const Value* rhs = nullptr;
  std::unique_ptr<Differ> node;  // null for an identical pair
  What what = kBoth;
  size_t index = 0;  // array position or field position
};

class Builder {
 public:
  Builder(const config& c, visited& v);

  // The recursive comparison of one pair.
  Built Diff(const Value& lhs, const Value& rhs);

  const config& cfg;
  visited& vis;
  // False when the caller replaced the array constructor with one of its own:
  // then every node is built in full, since a lazy node could not rebuild
  // its arrays without the configuration.
  bool lazy_ok;
  // Children of the containers under construction, used as a stack.
  std::vector<Pending> pending;
};

// Returns the node that the comparison of an identical pair yields: a
// scalar, or a lazy container of the pair's kind.
std::unique_ptr<Differ> IdenticalNode(const Value& lhs, const Value& rhs);

// Makes the node of a pending child.
std::unique_ptr<Differ> MakePendingNode(Pending& p, DifferClass missing, DifferClass excess);

// The container constructors, internal form.
Built buildMap(Builder& b, const Value& lhs, const Value& rhs);
Built buildSlice(Builder& b, const Value& lhs, const Value& rhs);
Built buildStruct(Builder& b, const Value& lhs, const Value& rhs);

// The dispatched value: what the comparison sees of an input value.
struct Dispatched {
  Value value;      // handed to the differ
  ValueKind kind;   // what the kind tests see (Slot for a reference to a slot)
  const void* ref;  // the target of a reference followed, or null
};
Dispatched indirectValueOf(const Value& v);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_BUILD_H_
