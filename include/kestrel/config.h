// The engine's configuration and its options.
#ifndef KESTREL_CONFIG_H_
#define KESTREL_CONFIG_H_

#include <functional>
#include <memory>
#include <utility>

#include "kestrel/differ.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::diff {

struct config;
struct visited;

// The shape of the engine's constructors: compare `lhs` with `rhs` and return
// the node (always) and an error or none.
using diffFn = std::pair<std::unique_ptr<Differ>, Error> (*)(const config& c, const Value& lhs,
                                                             const Value& rhs, visited& v);

// Built afresh for each comparison.
struct config {
  // The constructor for a pair of arrays: newSlice (by position) by default.
  diffFn sliceFn;
};

// An option of Diff: maps a configuration to a new one.
using ConfigOpt = std::function<config(config)>;

}  // namespace kestrel::diff

#endif  // KESTREL_CONFIG_H_
