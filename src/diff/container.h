// The common base of the container differs (objects, arrays, streams,
// records): their cached classification and how a replacement below them
// reaches every ancestor.
#ifndef KESTREL_DIFF_CONTAINER_H_
#define KESTREL_DIFF_CONTAINER_H_

#include <memory>

#include "diff/differ.h"

namespace kestrel::diff {

class Container : public Differ, public Walker {
 public:
  // Returns the classification, computed from the current children and
  // kept until a child below is replaced.
  Type Diff() const final {
    if (cached_ < 0) cached_ = static_cast<signed char>(Classify().value);
    return Type{cached_};
  }
  Walker* AsWalker() final { return this; }

 protected:
  // Computes the classification from the node's pair and its children.
  virtual Type Classify() const = 0;

  // Makes this container the parent of `child` (which may be null).
  void Adopt(Differ* child) {
    if (child != nullptr) child->parent_ = this;
  }

  // Called after a child was replaced: forgets the cached classification of
  // this container and of every ancestor that still holds one. An ancestor
  // without one never consulted the part below, so the walk up stops there.
  void ChildReplaced() {
    for (Container* c = this; c != nullptr && c->cached_ >= 0; c = c->parent_) c->cached_ = -1;
  }

  // Stores `replacement` in `slot` and tells the ancestors.
  void Replace(std::unique_ptr<Differ>& slot, std::unique_ptr<Differ> replacement) {
    Adopt(replacement.get());
    slot = std::move(replacement);
    ChildReplaced();
  }

  // Marks the node as built with a known classification.
  void SetClassification(Type t) { cached_ = static_cast<signed char>(t.value); }

  mutable signed char cached_ = -1;
  // Set while an identical node has not built its children yet; they are
  // made from the two values when a walk first asks for them.
  bool lazy_ = false;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_CONTAINER_H_
