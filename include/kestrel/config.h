// The options of a comparison.
#ifndef KESTREL_CONFIG_H_
#define KESTREL_CONFIG_H_

#include <functional>

#include "kestrel/cxx20.h"

namespace kestrel::diff {

// The engine's configuration, built afresh for each comparison. Its
// contents are the engine's own; a caller changes it only through the
// options that kestrel/diff.h gives (UseSliceMyers, UseSlicePositional).
struct config;

// An option of Diff: maps a configuration to a new one. Options apply in
// order, so a later one overrides an earlier one on the same setting.
using ConfigOpt = std::function<config(config)>;

}  // namespace kestrel::diff

#endif  // KESTREL_CONFIG_H_
