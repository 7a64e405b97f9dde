// Traversal of a differ tree: pre-order, with in-place replacement.
#ifndef KESTREL_WALK_H_
#define KESTREL_WALK_H_

#include <memory>
#include <string_view>

#include "kestrel/cxx20.h"
#include "kestrel/differ.h"

namespace kestrel::diff {

// One traversal step: calls fn(parent, node, path); a replacement it gives
// stands in the node's place for the rest of the step; the node (or the
// replacement) is then walked into when it is a Walker. Returns the node
// that now stands here (the one received, or its replacement) and the
// error. When fn itself fails, the node received comes back unchanged.
WalkResult walk(Differ* parent, std::unique_ptr<Differ> node, std::string_view path,
                const WalkFn& fn, WalkOptions options = {});

// The same for a node the caller keeps: returns fn's replacement for it (null
// when none) and the error; the caller decides whether to store it.
WalkResult WalkStep(WalkState& state, Differ* parent, Differ* node);

// Returns a new ignore node (class kIgnore): Identical, with null LHS() and
// RHS(), and nothing to render, list or report. As a walk's replacement it
// drops a node from the tree's output: the rendering leaves out its line
// (and a separator) and the report lists nothing for it, and a container
// whose differing children are all replaced so becomes Identical.
std::unique_ptr<Differ> NewIgnore();

// Returns true exactly for the excess classes: mapExcess, sliceExcess,
// streamExcess. False for every other node and for null.
bool IsExcess(const Differ* differ);

}  // namespace kestrel::diff

#endif  // KESTREL_WALK_H_
