// Pruning: the nodes the user asked to ignore are replaced by the ignore
// differ, which is identical and renders nothing.
#ifndef KESTREL_CLI_PRUNE_H_
#define KESTREL_CLI_PRUNE_H_

#include <memory>
#include <utility>

#include "cli/patterns.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"

namespace kestrel::cli {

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
