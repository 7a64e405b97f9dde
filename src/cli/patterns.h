// The --ignore patterns of the tool: glob patterns matched against the paths
// of differ nodes after their index segments are reduced to "[]".
#ifndef KESTREL_CLI_PATTERNS_H_
#define KESTREL_CLI_PATTERNS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "glob/set.h"
#include "kestrel/error.h"

namespace kestrel::cli {

// One compiled --ignore value.
struct ignorePattern {
  glob::Pattern matcher;
  std::string s;  // the source text, exactly as given on the command line

  // Returns true iff all of `text` matches the pattern.
  bool Match(std::string_view text) const { return matcher.Match(text); }
};

// The ordered list of --ignore values, in command-line order; starts empty.
// The patterns are also compiled together, so that a path is matched against
// all of them at once. Matching uses scratch space inside the list, so one
// list must not be matched from two threads at once.
class ignorePatterns {
 public:
  // Called by the option parser once per --ignore value. Compiles `value`
  // as a glob pattern and appends it; on failure appends nothing and returns
  // the compile error unchanged.
  Error UnmarshalFlag(std::string_view value);

  // Returns true iff some pattern matches the whole of `path` after its
  // index segments are stripped ([12] becomes [], outside quoted keys). An
  // empty list matches nothing.
  bool Match(std::string_view path) const;

  // Returns the patterns, in order.
  const std::vector<ignorePattern>& Patterns() const { return patterns_; }
  // Returns all the patterns compiled together.
  const glob::PatternSet& Set() const { return set_; }

  // Returns the source texts, in order.
  std::vector<std::string> Sources() const;

 private:
  std::vector<ignorePattern> patterns_;
  glob::PatternSet set_;
  mutable std::optional<glob::SetMatcher> matcher_;  // made by the first Match
};

// Index stripping one piece of a path at a time: the scan of
// jpath::StripIndices, with what it knows at the end of a piece kept for
// the next one.
struct StripState {
  bool quoted = false;
  bool bracket = false;
  char last = '\0';

  // Whether the scan stands outside quotes and brackets, where a piece
  // without quotes and brackets comes out unchanged.
  bool Plain() const { return !quoted && !bracket; }
};
// Writes `piece` stripped to `out` (room for piece.size() bytes), carrying
// `state` on; returns the number of bytes written.
size_t StripPiece(std::string_view piece, StripState& state, char* out);

// Matches the paths of one pre-order walk (parents before children, a
// child's path its parent's path extended) against a list of patterns. The
// work done on a node's path is kept while the walk is below the node, and
// carried on for its children's paths, so that each path costs about the
// length of its last segment instead of its whole length.
class PathMatcher {
 public:
  explicit PathMatcher(const ignorePatterns& patterns);

  // Returns patterns.Match(path) for the path of `node`. `parent` is the
  // node whose path `path` extends, null for the first node of the walk.
  // Nodes are told apart by their addresses only, so a parent must be a
  // node given here before (it is found again by its address) and still in
  // place; any other node is matched from its whole path.
  bool Match(const void* parent, const void* node, std::string_view path);

 private:
  // One node on the way from the walk's first node down to the current one.
  struct Level {
    const void* node;
    size_t path_size;
    StripState strip;
  };

  bool empty_;
  glob::SetMatcher matcher_;  // its stack holds one piece per level
  std::vector<Level> levels_;
  std::string stripped_;
};

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_PATTERNS_H_
