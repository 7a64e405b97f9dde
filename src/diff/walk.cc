/*
 * Walks a differ tree from the top down, calling the callback on a node before its children and
 * letting it put another node in that place.
 */
#include "kestrel/walk.h"

#include "diff/scalar.h"

namespace kestrel::diff {

WalkResult WalkStep(WalkState& state, Differ* parent, Differ* node) {
  auto [replacement, err] = state.fn(parent, node, state.path);
  if (err) return {nullptr, err};
  // A replacement's children are walked, not those of the node it replaces.
  Differ* current = replacement ? replacement.get() : node;
  Walker* walker = current->AsWalker();
  if (walker != nullptr && state.options.Descends(*current)) err = walker->WalkChildren(state);
  return {std::move(replacement), err};
}

WalkResult walk(Differ* parent, std::unique_ptr<Differ> node, std::string_view path,
                const WalkFn& fn, WalkOptions options) {
  WalkState state{std::string(path), fn, options};
  auto [replacement, err] = WalkStep(state, parent, node.get());
  // The caller gets a root back even on an error: the replacement if there is one, else the
  // original node.
  if (replacement) return {std::move(replacement), err};
  return {std::move(node), err};
}

std::unique_ptr<Differ> NewIgnore() { return std::make_unique<ignore>(); }

bool IsExcess(const Differ* differ) {
  if (differ == nullptr) return false;
  switch (differ->Class()) {
    case DifferClass::kMapExcess:
    case DifferClass::kSliceExcess:
    case DifferClass::kStreamExcess:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel::diff
