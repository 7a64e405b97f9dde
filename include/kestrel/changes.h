// The changes of a comparison tree: one record per difference, with its
// path as segments, its kind and the two values, borrowed from the tree.
#ifndef KESTREL_CHANGES_H_
#define KESTREL_CHANGES_H_

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "kestrel/cxx20.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// One step of a path: an array element (or stream position) by index, or
// an object member (or record field) by key. Cheap to copy; the key refers
// to the compared values (or the record's type descriptor).
struct PathSegment {
  bool is_index = false;
  // is_index: the element's index as the report names it (the left array's
  // index; for an element only the right array has, the place it takes on
  // the left).
  size_t index = 0;
  // !is_index: the key's bytes when the key is text (every key of a JSON
  // document) or a record field's name; empty for a key of another type.
  std::string_view key;
  // !is_index: the member's key as a value (a JSON key is a String); a null
  // Value for a record field.
  Value key_value;
  // is_index: the element's index in the right array; for an element only
  // the left array has, the place it takes on the right (the index of the
  // first right element after it, or the right array's length).
  size_t rhs_index = 0;
  // is_index, in an array matched by key or compared as a set (UseKey,
  // UseUnordered): that array's node, whose ElementPairs give its pairing;
  // null in every other array.
  const Differ* paired_array = nullptr;
};

enum class ChangeKind {
  kAdded,        // only the right side has it: lhs is absent
  kRemoved,      // only the left side has it: rhs is absent
  kChanged,      // two different values of one type
  kTypeChanged,  // two values of different types
  // A pair of an array matched by key (UseKey) whose place changed: off the
  // longest increasing subsequence of the pairing, so that the moves are
  // the fewest. lhs and rhs are the two elements; the path's last segment
  // names the left index and, as rhs_index, the right one. Comes before
  // the pair's own changes.
  kMoved,
};

// "added", "removed", "changed", "type changed", "moved".
std::string_view ChangeKindName(ChangeKind kind);

// One difference, valid during the callback only.
struct Change {
  // From the root: empty for a difference of the roots themselves.
  std::span<const PathSegment> path;
  // Below a caller's own Walker (a Differ of class kOther with children) the
  // segments stop at that node, and `tail` holds the path text its walk
  // gives below it (".key", "[n]"); empty everywhere else.
  std::string_view tail;
  ChangeKind kind;
  // The two values, as Differ::LHS()/RHS() give them. Absence is told by
  // `kind` alone: lhs is absent exactly for kAdded, rhs exactly for
  // kRemoved, and the absent side is a null Value. A JSON null is a null
  // Value too (Value::IsNull()), so on a side that is present a null Value
  // is a JSON null.
  Value lhs;
  Value rhs;
  // The tree's node of this difference, for a caller that renders it.
  Differ* node;
};

// Calls `fn` once per difference below and including `root`, in the order
// of the report (Report/ReportEach in report.h: one report entry per
// change): every changed leaf, missing or excess node, and node whose two
// sides differ in type, in walk order; identical subtrees are not entered.
// A pruned tree (nodes replaced by NewIgnore()) gives its pruned view:
// ignored nodes have no changes. Returns the error of a caller's own Walker
// (the engine's nodes never fail); the tree is not changed.
Error ForEachChange(Differ& root, const std::function<void(const Change&)>& fn);

// One pair of elements of an array matched by key or compared as a set.
struct ElementPair {
  size_t lhs_index = 0;
  size_t rhs_index = 0;
  // Off the longest increasing subsequence of the right indices: the pair
  // gets a ChangeKind::kMoved change. Never set in a set.
  bool moved = false;
};

// The pairs of `node` in the left array's order when it is the node of an
// array matched by key or compared as a set (UseKey, UseUnordered; the
// node a PathSegment::paired_array names); empty for every other node.
// Valid while the node lives.
std::span<const ElementPair> ElementPairs(const Differ& node);

}  // namespace kestrel::diff

#endif  // KESTREL_CHANGES_H_
