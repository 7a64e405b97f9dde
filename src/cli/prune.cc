#include "cli/prune.h"

#include "diff/scalar.h"
#include "kestrel/walk.h"

namespace kestrel::cli {

std::pair<std::unique_ptr<diff::Differ>, Error> pruneIgnore(std::unique_ptr<diff::Differ> root,
                                                            bool ignore_excess, bool ignore_values,
                                                            bool stream_ignore_excess,
                                                            const ignorePatterns& ignore) {
  // With nothing to ignore the walk would replace no node: skip it.
  if (!ignore_excess && !ignore_values && !stream_ignore_excess && ignore.Patterns().empty()) {
    return {std::move(root), Error()};
  }
  // The walk hands over each node's parent, whose path the node's extends.
  PathMatcher paths(ignore);
  diff::WalkFn prune = [&](diff::Differ* parent, diff::Differ* node,
                           std::string_view path) -> diff::WalkResult {
    bool drop = paths.Match(parent, node, path);
    if (!drop && diff::IsExcess(node)) {
      bool under_stream = parent != nullptr && parent->Class() == diff::DifferClass::kStream;
      drop = under_stream ? stream_ignore_excess : ignore_excess;
    }
    if (!drop && ignore_values) {
      drop = node->Class() == diff::DifferClass::kScalar && node->Diff() == diff::ContentDiffer;
    }
    if (drop) return {std::make_unique<diff::ignore>(), Error()};
    return {};
  };
  // Below an identical container every node is identical: replacing any of
  // them by the (identical, silent) ignore differ could change nothing that
  // is printed, so the walk does not go there. Without patterns only
  // differing nodes can be pruned, so identical ones need no visit at all.
  diff::WalkOptions options;
  options.skip_identical = true;
  options.visit_identical = !ignore.Patterns().empty();
  // This callback keeps no node, so identical members without a node of
  // their own can be shown to it as temporary ones.
  options.transient_identical = true;
  return diff::walk(nullptr, std::move(root), "", prune, options);
}

}  // namespace kestrel::cli
