// The --ignore patterns of the tool: glob patterns matched against the paths
// of differ nodes after their index segments are reduced to "[]".
#ifndef KESTREL_CLI_PATTERNS_H_
#define KESTREL_CLI_PATTERNS_H_

#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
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
// Matching uses scratch space inside the compiled patterns, so one list must
// not be matched from two threads at once.
class ignorePatterns {
 public:
  // Called by the option parser once per --ignore value. Compiles `value`
  // as a glob pattern and appends it; on failure appends nothing and returns
  // the compile error unchanged.
  Error UnmarshalFlag(std::string_view value);

  // Returns true iff some pattern matches the whole of `path` after its
  // index segments are stripped ([12] becomes [], outside quoted keys).
  // Patterns are tried in order; an empty list matches nothing.
  bool Match(std::string_view path) const;

  // Returns the patterns, in order.
  const std::vector<ignorePattern>& Patterns() const { return patterns_; }

  // Returns the source texts, in order.
  std::vector<std::string> Sources() const;

 private:
  std::vector<ignorePattern> patterns_;
};

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_PATTERNS_H_
