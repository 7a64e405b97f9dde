// The comparison engine's entry points.
//
//   auto [root, err] = diff::Diff(lhs, rhs, {});
//   if (err) ...;                        // root is the partial tree
//   std::string text = root->StringIndent("", "", output);
//   bool same = root->Diff() == diff::Identical;
//
// The values must outlive the tree, which refers to them.
//
// Arrays may be matched by an identifier or compared as multisets, chosen
// by their paths:
//
//   auto [root, err] = diff::Diff(lhs, rhs, {diff::UseKey(".users", "id"),
//                                            diff::UseUnordered(R"(.users\[].tags)")});
#ifndef KESTREL_DIFF_H_
#define KESTREL_DIFF_H_

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/cxx20.h"
#include "kestrel/differ.h"
#include "kestrel/errors.h"
#include "kestrel/output.h"
#include "kestrel/value.h"
#include "kestrel/walk.h"

namespace kestrel::diff {

// Compares `lhs` with `rhs` under the options applied in order. Returns the
// root of the comparison tree and an error or none; the root is returned
// also with an error, as the tree built up to the failure. The one
// exception is a malformed pattern of UseKey or UseUnordered: then nothing
// is compared, the root is null and the error is the one
// glob::Pattern::Compile gives for the first such pattern, unchanged
// (as the tool's --ignore reports it).
std::pair<std::unique_ptr<Differ>, Error> Diff(const Value& lhs, const Value& rhs,
                                               const std::vector<ConfigOpt>& opts = {});

// The option that aligns arrays by a shortest edit script instead of by
// position, at every depth: identical elements pair up, the others show as
// removed and added whole.
ConfigOpt UseSliceMyers();

// The option that aligns arrays as UseSliceMyers does and then, within each
// change, pairs the removed elements with the added ones front to back:
// each pair is compared (a changed scalar, a change of type, or the
// comparison of two containers of one kind), and only the surplus of the
// longer side shows as removed or added. The alignment that patches are
// made from.
ConfigOpt UseSliceMyersPairing();

// The option that aligns arrays by position, at every depth: element i of
// one side is compared with element i of the other, and the longer side's
// tail shows as missing or excess. It is the default; given after
// UseSliceMyers it restores it.
ConfigOpt UseSlicePositional();

// Arrays matched by key and compared as sets.
//
// A pattern has the syntax of the tool's --ignore patterns (glob: * ? [..]
// {..,..}, backslash escapes) and is matched against the whole path of an
// array as the tree names it (".users", ".orders[3].lines", "" for the
// root) with the contents of its index brackets removed: ".orders[].lines",
// which the pattern ".orders\[].lines" matches (a "[" of the path is
// escaped, as in --ignore). Every array is a candidate, at any depth, under
// any alignment.
//
// The trees these options build render, report, walk and list their
// changes like every other tree: the children of such an array are its
// left elements in the left's order (a pair, or a removal), then the
// additions in the right's order; a path step names the element's index on
// its own side (PathSegment::index is the left index, rhs_index the right
// one; an addition's index is the left array's length, a removal's
// rhs_index the right index of the next pair after it, or the right
// array's length). ElementPairs (changes.h) gives the pairing of such a
// node.

// Arrays whose path matches `pattern` pair their elements by the value of
// their member `field`, compared exactly as the comparison compares JSON
// values (any JSON value can be a key; 1 and 1.0 are one key). Pairs are
// compared recursively; a left element without a partner is removed, a
// right one added. A pair off a longest increasing subsequence of the
// pairing (the right indices in the left's order) has moved: the moves are
// the fewest that put the pairs in the right's order, each reported as a
// change of kind ChangeKind::kMoved before the pair's own changes, and an
// array whose only difference is such a move differs.
//
// When an element of either array is not an object, lacks the member, has
// a key that is not a JSON value, or two elements of one array share a key,
// the array cannot be keyed: it is compared by the alignment in force
// (UseSlicePositional, UseSliceMyers, ...) and the reason goes to the
// callback of UseArrayWarnings. An array is never paired wrongly.
//
// When several UseKey patterns match an array, the one given last decides.
ConfigOpt UseKey(std::string_view pattern, std::string_view field);

// Arrays whose path matches `pattern` are compared as multisets: order
// never counts. Elements equal as the comparison sees JSON values pair up,
// the rest are removed or added, and no pair moves. An array that also
// matches a UseKey pattern is a keyed set: its elements pair by key (and
// are compared recursively) with order ignored. An array holding a value
// that is not JSON is compared by the alignment in force, with a warning.
//
// (Elements are equal as JSON values: inside them, arrays count their
// order, whatever the patterns say about those inner arrays.)
ConfigOpt UseUnordered(std::string_view pattern);

// Why an array that a pattern selected was compared the ordinary way.
// Valid during the callback only.
struct ArrayWarning {
  // The array's path as the tree names it: ".users", ".orders[3].lines".
  std::string_view path;
  // The pattern (as given) and, for UseKey, the member that selected it.
  std::string_view pattern;
  std::string_view field;
  // E.g. "element 2 of the left array is not an object", "element 0 of the
  // right array has no member \"id\"", "elements 1 and 4 of the left array
  // share the key 7".
  std::string_view reason;
};

// Calls `fn` once for every array that a UseKey or UseUnordered pattern
// selected but that could not be compared so, during the comparison (in
// the order the arrays are compared). Without it, such arrays are compared
// the ordinary way in silence.
ConfigOpt UseArrayWarnings(std::function<void(const ArrayWarning&)> fn);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_H_
