// One node of a comparison tree, its classification and traversal.
//
// A comparison (Diff in diff.h) yields a tree of Differ nodes that mirrors the
// shape of the compared values. Containers own their children; nodes refer to
// the compared values and never copy them, so the values must outlive the
// tree. Nodes do not change after construction, except that a walk may
// replace a container's child in place.
#ifndef KESTREL_DIFFER_H_
#define KESTREL_DIFFER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/cxx20.h"
#include "kestrel/error.h"
#include "kestrel/output.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// The classification of a node.
struct Type {
  int value = 0;
  friend constexpr bool operator==(Type, Type) = default;
  // "types differ", "content differ", "identical"; "invalid type" for every
  // other value.
  std::string_view String() const;
};
inline constexpr Type TypesDiffer{0};
inline constexpr Type ContentDiffer{1};
inline constexpr Type Identical{2};
// What a container reports when the check of its own pair failed.
inline constexpr Type InvalidType{3};

// The class of a node, for callers that must tell them apart.
enum class DifferClass {
  kScalar,
  kTypes,
  kIgnore,
  kMap,
  kMapMissing,
  kMapExcess,
  kSlice,
  kSliceMissing,
  kSliceExcess,
  kStream,
  kStreamMissing,
  kStreamExcess,
  kStruct,
  kOther,  // a caller's own Differ
};

class Walker;

// Where a rendering goes as it is made, in pieces: a caller's file, socket
// or buffer.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes the next piece of the rendering. Returns false when it could not
  // be written; nothing more is handed over then.
  virtual bool Write(std::string_view data) = 0;
};

class Differ {
 public:
  Differ() = default;
  Differ(const Differ&) = delete;
  Differ& operator=(const Differ&) = delete;
  virtual ~Differ() = default;

  // Returns the node's classification.
  virtual Type Diff() const = 0;

  // Returns the indented rendering: every line starts with a marker ("-",
  // "+" or " "), then `prefix`, then on the first line `key`; lines are joined
  // by "\n" (",\n" between entries in JSON-style output); no final line feed.
  virtual std::string StringIndent(std::string_view key, std::string_view prefix,
                                   const Output& output) const = 0;

  // Returns the compact listing, one text per line, without colour.
  virtual std::vector<std::string> Strings() const = 0;

  // The two values this node compares, as the comparison handed them to it
  // (a reference already followed once): for a container the two
  // containers, for a leaf the two leaves, for a stream the two stream
  // values. A side the node does not hold is a null Value: the right side
  // of a missing node (kMapMissing, kSliceMissing, kStreamMissing), the
  // left side of an excess node, both sides of an ignore node and, unless
  // it overrides them, of a caller's own Differ. The values are the
  // caller's, which the tree refers to: valid while they live.
  virtual const Value& LHS() const;
  virtual const Value& RHS() const;

  // Returns this node as a Walker when it has children to walk, else null.
  virtual Walker* AsWalker() { return nullptr; }
  // Returns the node's class. A caller's own Differ keeps kOther: the
  // engine takes a node of any other class for one of its own, and renders
  // and walks it through its own interface.
  virtual DifferClass Class() const { return DifferClass::kOther; }
};

// Writes the rendering of `d` (as StringIndent(key, prefix, output) gives
// it) to `sink` in pieces of about a mebibyte, so that a large rendering is
// never held whole. Returns false iff a write failed; the rendering stops
// soon after that write.
bool WriteIndent(Sink& sink, const Differ& d, std::string_view key, std::string_view prefix,
                 const Output& output);

// A walk callback's answer: a replacement for the node (null: keep it) and
// an error (which stops the walk).
using WalkResult = std::pair<std::unique_ptr<Differ>, Error>;

// Called for every node before its children, with the node's parent (null
// for the root), the node and its path (valid during the call only).
using WalkFn = std::function<WalkResult(Differ* parent, Differ* node, std::string_view path)>;

// How far a walk descends.
struct WalkOptions {
  // When set, identical containers are handed to the callback but their
  // children are not visited. Every node below an identical container is
  // itself identical, so walks that only care about differences lose nothing.
  bool skip_identical = false;
  // When clear, identical nodes below the starting node are not handed to
  // the callback at all (nor walked into), for walks that only act on
  // differences.
  bool visit_identical = true;
  // With skip_identical: an identical child that has no node yet is handed
  // to the callback as a temporary node, dropped again unless the callback
  // replaces it. Only for callbacks that keep no pointer to the nodes they
  // are shown.
  bool transient_identical = false;

  // Returns true iff a walk goes on into the children of `node` (a Walker).
  bool Descends(const Differ& node) const {
    return (!skip_identical && visit_identical) || node.Diff() != Identical;
  }
};

// What one walk shares across its levels: the current path (extended for a
// child and cut back after it), the callback and the options.
struct WalkState {
  std::string path;
  const WalkFn& fn;
  WalkOptions options;
};

// A node with children: walks them in its own order.
class Walker {
 public:
  virtual ~Walker() = default;
  // Visits every child (pre-order) with `path` as this node's path; a
  // replacement given by `fn` takes the child's place. Returns the first
  // error, after which nothing more is visited.
  Error Walk(std::string_view path, const WalkFn& fn, WalkOptions options = {});
  // The walk with its state shared by the whole traversal.
  virtual Error WalkChildren(WalkState& state) = 0;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFFER_H_
