// Internal: the patterns that select arrays to match by key or to compare
// as sets (UseKey, UseUnordered), and where their warnings go.
#ifndef KESTREL_DIFF_RULES_H_
#define KESTREL_DIFF_RULES_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "kestrel/diff.h"
#include "kestrel/error.h"

namespace kestrel::diff {

struct ArrayRule {
  glob::Pattern matcher;
  std::string pattern;  // as given
  std::string field;    // UseKey: the member; empty for UseUnordered
  bool keyed = false;
};

// Shared by the copies of one configuration; an option copies it before
// it changes it.
struct ArrayRules {
  std::vector<ArrayRule> rules;  // in the order given
  // The first malformed pattern's compile error.
  Error error;
  std::function<void(const ArrayWarning&)> warn;
};

// What the rules say of an array: the key rule that decides (null: none)
// and the unordered rule that matched (null: none).
struct ArrayChoice {
  const ArrayRule* key = nullptr;
  const ArrayRule* unordered = nullptr;
  bool any() const { return key != nullptr || unordered != nullptr; }
};

// Matches the array at `stripped`, a tree path with its indices stripped.
ArrayChoice ChooseFor(const ArrayRules& rules, std::string_view stripped);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_RULES_H_
