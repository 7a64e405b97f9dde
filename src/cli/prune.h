// Pruning: the nodes the user asked to ignore are replaced by the ignore
// differ, which is identical and renders nothing.
#ifndef KESTREL_CLI_PRUNE_H_
#define KESTREL_CLI_PRUNE_H_

#include <cstddef>
#include <memory>
#include <utility>

#include "cli/patterns.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"

namespace kestrel::cli {

// Internal: how the walk splits the work on a wide object. The keys of the
// identical members of an object pair of at least `plan_least` children
// are matched ahead of the walk, in ranges of `scan_piece` children on
// several threads (base/parallel.h). Tests shrink the sizes so that small
// trees take that path too; they may change them between walks only.
struct PruneSizes {
  size_t plan_least = 1024;
  size_t scan_piece = size_t{1} << 15;
};
PruneSizes& PruneSplits();

// Walks the tree from `root` (path "", no parent) and replaces, parent
// before children, every node whose path matches a pattern of `ignore`;
// every excess node when its governing flag is set (`stream_ignore_excess`
// for a value directly inside a stream comparison, `ignore_excess`
// elsewhere and at the root); and, with `ignore_values`, every scalar pair
// whose content differs. Returns the root that now stands (the one given,
// or its replacement) and the walk's error.
std::pair<std::unique_ptr<diff::Differ>, Error> pruneIgnore(std::unique_ptr<diff::Differ> root,
                                                            bool ignore_excess, bool ignore_values,
                                                            bool stream_ignore_excess,
                                                            const ignorePatterns& ignore);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_PRUNE_H_
