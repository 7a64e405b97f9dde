// Helpers for the engine's tests: decoding JSON literals and a compact
// one-line dump of a differ tree.
#ifndef KESTREL_TESTS_DIFF_TESTING_H_
#define KESTREL_TESTS_DIFF_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/differ.h"

namespace kestrel::diff::testing {

// Decodes `json` (which must be valid) into a document that lives until
// the end of the test program.
Value J(std::string_view json);

// Dumps a tree as class:classification with children in parentheses, e.g.
// map:content(a=scalar:content b=slice:identical c=mapExcess).
std::string Dump(Differ* d);

// The changes of a tree (ForEachChange) as "kind path lhs rhs", an index
// segment as [left>right] (its index and rhs_index) and a key as <key>.
std::vector<std::string> Changes(Differ& root);

// Output with the given indentation and flags.
Output Opts(std::string indent = "  ", bool json = false, bool types = false);

}  // namespace kestrel::diff::testing

#endif  // KESTREL_TESTS_DIFF_TESTING_H_
