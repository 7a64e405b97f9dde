// Internal: building a comparison tree.
//
// Building is bottom-up and iterative: the pairs under comparison form an
// explicit stack (documents nest 10000 levels deep and more), and a pair
// found identical comes back without a node (Built::node null, no error),
// so an identical subtree costs no allocation at all. A container that
// turns out to differ records its identical children without nodes too
// (their values are enough to render them); a walk that asks for one gets
// a lazy node, which knows it is identical and makes its own children only
// when walked in turn.
//
// The builder knows containers only through ContainerKind and
// ContainerStep: each kind of container (objects, arrays, records) defines
// both beside its differ class, and ContainerKindOf maps a value kind to
// its container kind.
#ifndef KESTREL_DIFF_BUILD_H_
#define KESTREL_DIFF_BUILD_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pages.h"
#include "diff/config.h"
#include "diff/container.h"
#include "diff/cyclic_detection.h"
#include "diff/scalar.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::diff {

struct Built {
  std::unique_ptr<Differ> node;  // null with no error: identical, not built
  Error err;
  // Set when `node` stands for an identical pair. Such a node comes back
  // only when the pair could not be left to a lazy node: a consumed stream,
  // every node built in full, or a caller's own array differ's node.
  bool identical = false;
};

class Builder;
class ContainerStep;

// What the builder needs of one kind of container. Each kind has one
// constant instance (MapKind(), SliceKind(), StructKind()).
class ContainerKind {
 public:
  // True iff a pair of this kind surely passes the kind's type check: the
  // quick test that nearly every pair takes.
  virtual bool SameTypes(const Value& lhs, const Value& rhs) const = 0;
  // The kind's own type check: (true, error) when a side is null, else
  // whether the types differ.
  virtual std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) const = 0;
  // Returns the node of a pair that failed the type check, classified `t`.
  virtual std::unique_ptr<Differ> Mismatched(const Value& lhs, const Value& rhs, Type t) const = 0;
  // Returns the node of an identical pair, which makes its children when
  // a walk asks for them.
  virtual std::unique_ptr<Differ> Lazy(const Value& lhs, const Value& rhs) const = 0;
  // Returns a step for comparing pairs of this kind.
  virtual std::unique_ptr<ContainerStep> NewStep() const = 0;

 protected:
  ~ContainerKind() = default;
};

// The container kind that compares values of kind `k` under `c` (arrays by
// the differ c.sliceFn names, when it is one of the engine's own), or null
// for every other kind.
const ContainerKind* ContainerKindOf(ValueKind k, const config& c);

// The kinds, each defined beside its differ class.
const ContainerKind& MapKind();
const ContainerKind& SliceKind();
const ContainerKind& MyersSliceKind();
const ContainerKind& StructKind();

// The comparison of one container pair under way. The builder asks it for
// one child pair after another (it settles plain leaves itself), hands back
// each child's result, and finally has it make the node, which takes the
// recorded entries. A step is reused for the next pair of its kind at the
// same depth.
class ContainerStep {
 public:
  virtual ~ContainerStep() = default;

  // Starts on a pair that passed the kind's type check. With `lazy_ok`
  // clear every child is recorded (none may be left to a lazy node).
  virtual void Start(const Value& lhs, const Value& rhs, bool lazy_ok) = 0;
  // Gives the next child pair that needs a full comparison; returns false
  // when none is left.
  virtual bool Next(const Value*& lhs, const Value*& rhs) = 0;
  // Takes the result of the pair given last. Returns true when the child
  // failed: its error is moved to `err` and the container stops there.
  virtual bool Deliver(Built child, Error& err) = 0;
  // Makes the node from the recorded children, classified `t` (negative:
  // computed when asked).
  virtual std::unique_ptr<Differ> Finish(Type t) = 0;

  // Whether some child differs (set by the step).
  bool any = false;
  // Whether some identical child came with a node that must be kept.
  bool keep = false;
  // An error of the step's own work (not of a child it handed out), which
  // comes back beside its node (set by the step, cleared by the builder).
  Error error;
  // Set by the builder: the kind, the builder itself (whose configuration
  // and path stacks a step may use) and the path-stack entries to pop.
  const ContainerKind* kind = nullptr;
  Builder* builder = nullptr;
  int lpushed = 0, rpushed = 0;
};

// A step that records its children as a list of `Entry`s (a struct with
// at least `child`). `Derived` provides
//   void Record(std::unique_ptr<Differ> node): records the child given last
//       (node null: identical).
// Next keeps what Record needs of the pair it gives.
//
// Objects and arrays whose children come in index order on both sides
// count their identical pairs (Hold) instead of recording them, and list
// only the other children (List), each with its child index: the runs
// between, before and after them go without entries. Their entries are
// IndexedEntry (objects) or SliceEntry (arrays). Such a `Derived` also
// provides
//   size_t MostListed() const: how many entries the list may get at most,
//       asked when it gets its first (after the leading run, children_
//       pairs).
template <class Derived, class Entry>
class EntryStep : public ContainerStep {
 public:
  bool Deliver(Built child, Error& err) final {
    Derived& self = static_cast<Derived&>(*this);
    if (child.node != nullptr || child.err) {
      // An identical child that came with a node keeps it.
      (!child.err && child.identical ? keep : any) = true;
      self.Record(std::move(child.node));
      err = std::move(child.err);
      return static_cast<bool>(err);
    }
    self.Record(nullptr);
    return false;
  }

 protected:
  // Begins a new pair.
  void Reset(const Value& lhs, const Value& rhs) {
    lhs_ = lhs;
    rhs_ = rhs;
    any = false;
    keep = false;
    i_ = 0;
    children_ = 0;
    entries_.clear();
    // The list is reused while it is short (see TakeEntries); a long one
    // is let go, so that a node taking it over never holds pages that an
    // earlier pair touched.
    if (entries_.capacity() * sizeof(Entry) >= kHugePageSize) entries_ = EntryList<Entry>();
  }

  // Indexed kinds: one more identical pair in the current run.
  void Hold() { ++children_; }

  // Indexed kinds: the next child, `node` with its member indices `index`
  // (none for arrays), held in the run when it is null, else listed.
  template <class... Index>
  void HoldOrList(std::unique_ptr<Differ> node, Index... index) {
    if (node == nullptr) {
      Hold();
    } else {
      List({std::move(node), index...});
    }
  }

  // Indexed kinds: lists `e` as the next child.
  void List(Entry e) {
    if (entries_.empty()) {
      // Room never touched costs nothing: a list that may grow long gets
      // room for all it may need, instead of briefly holding two copies as
      // it grows. A shorter one grows in the reused list.
      size_t most = static_cast<Derived&>(*this).MostListed();
      if (most * sizeof(Entry) >= kHugePageMinimum) entries_.reserve(most);
    }
    e.at = children_++;
    entries_.push_back(std::move(e));
  }

  // The recorded entries, for the node. A long list goes with its room,
  // which was reserved or grown into and never touched beyond it, so it
  // costs nothing; a short one is copied to its size, and the list stays
  // for the next pair.
  EntryList<Entry> TakeEntries() {
    size_t n = entries_.size();
    if (n == entries_.capacity() || n * sizeof(Entry) >= kHugePageSize) {
      return std::move(entries_);
    }
    return entries_.Fitted();
  }

  Value lhs_, rhs_;
  size_t i_ = 0;           // the position of the next child
  uint32_t children_ = 0;  // indexed kinds: the children so far, held or listed
  EntryList<Entry> entries_;
};

// The ContainerKind of a differ class `Node` (with Node::Entry, the static
// Node::TypesDiffer and Node::Lazy, and the constructor (lhs, rhs, entries,
// classification)) built by `Step` (with the static Step::SameTypes).
template <class Node, class Step>
class KindOf final : public ContainerKind {
 public:
  constexpr KindOf() = default;
  bool SameTypes(const Value& lhs, const Value& rhs) const override {
    return Step::SameTypes(lhs, rhs);
  }
  std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) const override {
    return Node::TypesDiffer(lhs, rhs);
  }
  std::unique_ptr<Differ> Mismatched(const Value& lhs, const Value& rhs, Type t) const override {
    return std::make_unique<Node>(lhs, rhs, EntryList<typename Node::Entry>{}, t);
  }
  std::unique_ptr<Differ> Lazy(const Value& lhs, const Value& rhs) const override {
    return Node::Lazy(lhs, rhs);
  }
  std::unique_ptr<ContainerStep> NewStep() const override { return std::make_unique<Step>(); }
};

class Builder {
 public:
  Builder(const config& c, visited& v);
  ~Builder();

  // The recursive comparison of one pair: dereference, settle nulls, guard
  // against cycles, dispatch by kind.
  Built Diff(const Value& lhs, const Value& rhs);

  // Compares a pair of the given container kind directly, as the public
  // constructors do (no dispatch, nothing pushed on the path stacks).
  Built Container(const ContainerKind& kind, const Value& lhs, const Value& rhs);

  const config& cfg;
  visited& vis;
  // False when the caller replaced the array constructor with one of its own:
  // then every node is built in full, since a lazy node could not rebuild
  // its arrays without the configuration. (An identical pair of arrays
  // aligns position by position under every array differ of the engine.)
  const bool lazy_ok;

 private:
  // Starts comparing a pair: either gives the result at once (true) or
  // pushes a step for a container pair (false).
  bool Begin(const Value& lhs, const Value& rhs, Built& out);
  bool BeginContainer(const ContainerKind& kind, const Value& lhs, const Value& rhs, int lpushed,
                      int rpushed, Built& out);
  // Pushes the step for a pair that passed its type check.
  void Push(const ContainerKind& kind, const Value& lhs, const Value& rhs, int lpushed,
            int rpushed);
  // Runs until the steps above `bottom` are done.
  Built Run(size_t bottom, Built first, bool have_first);
  Built Finish(ContainerStep& step, Error err);

  // The steps of the pairs under way are steps_[0, depth_); those above
  // are kept for reuse.
  std::vector<std::unique_ptr<ContainerStep>> steps_;
  size_t depth_ = 0;
};

// Compares a pair of the given container kind as a public constructor
// (newMap, newSlice, newStruct): always returns a node, also beside an
// error, and a lazy one for an identical pair.
std::pair<std::unique_ptr<Differ>, Error> NewContainer(const ContainerKind& kind, const config& c,
                                                       const Value& lhs, const Value& rhs,
                                                       visited& v);

// The dispatched value: what the comparison sees of an input value.
struct Dispatched {
  Value value;      // handed to the differ
  ValueKind kind;   // what the kind tests see (Slot for a reference to a slot)
  const void* ref;  // the target of a reference followed, or null
};
Dispatched indirectValueOf(const Value& v);

// True for a null value and a null reference: the sides that settle a
// comparison without dispatch.
inline bool IsNullSide(const Value& v) {
  return v.IsNull() || (v.kind() == ValueKind::Reference && v.Target() == nullptr);
}

// A value that the comparison settles as a leaf without dispatch: null, or
// a scalar that is neither a reference nor a stream. (Raw addresses go the
// long way: they are tracked on the path stacks.)
inline bool IsPlainLeaf(const Value& v) {
  const TypeDescriptor* t = v.type();
  return t == nullptr || (IsScalarKind(t->kind) && t->kind != ValueKind::RawAddress && !t->stream);
}

// The node for a pair of plain leaves, or null when they are identical.
inline std::unique_ptr<Differ> LeafNode(const Value& a, const Value& b) {
  if (a.type() == b.type()) {
    if (a.IsNull()) return nullptr;
    switch (a.kind()) {
      case ValueKind::Float64:
        if (a.AsFloat64() == b.AsFloat64()) return nullptr;
        break;
      case ValueKind::String:
        if (a.AsString() == b.AsString()) return nullptr;
        break;
      default:
        if (ScalarEqual(a, b)) return nullptr;
        break;
    }
    return std::make_unique<scalar>(a, b);
  }
  if (a.IsNull() != b.IsNull()) return std::make_unique<types>(a, b);
  return std::make_unique<scalar>(a, b);
}

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_BUILD_H_
