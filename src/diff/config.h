// Internal: the engine's configuration, the shape of its constructors and
// the recursive step they share.
#ifndef KESTREL_DIFF_CONFIG_H_
#define KESTREL_DIFF_CONFIG_H_

#include <memory>
#include <utility>

#include "diff/cyclic_detection.h"
#include "kestrel/config.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// The shape of the engine's constructors: compare `lhs` with `rhs` and return
// the node (always) and an error or none.
using diffFn = std::pair<std::unique_ptr<Differ>, Error> (*)(const config& c, const Value& lhs,
                                                             const Value& rhs, visited& v);

struct ArrayRules;

// Built afresh for each comparison.
struct config {
  // The constructor for a pair of arrays: newSlice (by position) by default.
  diffFn sliceFn;
  // The arrays matched by key or compared as sets, or null: none.
  std::shared_ptr<const ArrayRules> rules = nullptr;
};

// The recursive step: dereferences references once, settles nulls, guards
// against cycles with `v` and hands the pair to the differ of its kind.
std::pair<std::unique_ptr<Differ>, Error> diff(const config& c, const Value& lhs, const Value& rhs,
                                               visited& v);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_CONFIG_H_
