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
// both beside its differ class and registers them there as one KindOf
// (which checks them against the ContainerNode and ContainerStepFor
// contracts below), the kind's accessor is listed once in
// RegisteredKinds() (build.cc), and a KindTable maps each value kind to its
// container kind under a configuration.
#ifndef KESTREL_DIFF_BUILD_H_
#define KESTREL_DIFF_BUILD_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
class JsonHashMemo;

// What the builder needs of one kind of container. Each kind has one
// constant instance, its registration (a KindOf), reached through its
// accessor (MapKind(), SliceKind(), ...).
class ContainerKind {
 public:
  // Whether the kind compares values of kind `k` (arrays: under the
  // configuration that selects it).
  constexpr bool Compares(ValueKind k) const {
    return ((value_kinds_ >> static_cast<unsigned>(k)) & 1u) != 0;
  }
  // The array constructor (config::sliceFn) that selects the kind, or null
  // for a kind that compares every pair of its value kinds.
  constexpr diffFn selected_by() const { return selected_by_; }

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
  constexpr ContainerKind(std::initializer_list<ValueKind> value_kinds, diffFn selected_by)
      : selected_by_(selected_by) {
    for (ValueKind k : value_kinds) value_kinds_ |= 1u << static_cast<unsigned>(k);
  }
  ~ContainerKind() = default;

 private:
  uint32_t value_kinds_ = 0;  // bit k: compares values of kind k
  diffFn selected_by_;
};

// The kinds, each defined and registered beside its differ class.
const ContainerKind& MapKind();
const ContainerKind& SliceKind();
const ContainerKind& MyersSliceKind();
const ContainerKind& MyersExactSliceKind();
const ContainerKind& MyersPairingSliceKind();
const ContainerKind& MyersPairingExactSliceKind();
const ContainerKind& StructKind();
// Arrays under UseKey or UseUnordered patterns: each array selected by one
// is matched by key or as a set, the others by the alignment in force.
const ContainerKind& RuledSliceKind();

// Every registered kind, in no particular order.
std::span<const ContainerKind* const> RegisteredKinds();

// The container kind of each value kind under one array constructor, read
// off the registered kinds once, so that dispatch is one load.
class KindTable {
 public:
  // With `arrays`, that kind compares arrays instead of the one `slice_fn`
  // selects.
  explicit KindTable(diffFn slice_fn, const ContainerKind* arrays = nullptr);
  // The kind comparing values of kind `k`, or null for the kinds that are
  // not containers of the engine (arrays under a caller's own constructor).
  const ContainerKind* For(ValueKind k) const { return kinds_[static_cast<size_t>(k)]; }

 private:
  static constexpr size_t kValueKinds = static_cast<size_t>(ValueKind::Function) + 1;
  std::array<const ContainerKind*, kValueKinds> kinds_{};
};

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
  // Appends the path segment of the child pair given last, as the tree
  // names it (".key", "[3]"). Asked only while the builder tracks paths.
  virtual void AppendChildSegment(std::string& path) const = 0;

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
  // While the builder tracks paths: the length of this pair's path, and of
  // that path with its indices stripped.
  size_t path_size = 0;
  size_t stripped_size = 0;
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
//
// A registered kind's step is checked against this contract where it is
// registered (ContainerStepFor, below).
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

  // Indexed kinds whose entries may be leaf pairs: the next child, a pair
  // of plain leaves with its member indices `index` (none for arrays),
  // held in the run when identical, else listed as a leaf pair without a
  // node.
  template <class... Index>
  void HoldOrListLeaf(const Value& lhs, const Value& rhs, Index... index) {
    if (!LeafPairDiffers(lhs, rhs)) {
      Hold();
      return;
    }
    any = true;
    Entry e{nullptr, index...};
    e.MarkLeafPair();
    List(std::move(e));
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

  // Kinds whose entries may be leaf pairs: the entries as leaf-pair bits
  // (EntryContainer::SetLeafPairs), or 0 when one is not a leaf pair among
  // the first kLeafPairBits children whose indices on both sides are its
  // child index. (An entry without indices, an array's by position, is at
  // its child index.)
  uint32_t LeafPairBits() const {
    uint32_t bits = 0;
    for (const Entry& e : entries_) {
      if (e.child != nullptr || !e.leaf_pair() || e.at >= kLeafPairBits) return 0;
      if constexpr (requires { e.l + e.r; }) {
        if (e.l != e.at || e.r != e.at) return 0;
      }
      bits |= uint32_t{1} << e.at;
    }
    return bits;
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

// The contract of a container kind's node class (see EntryContainer): an
// EntryContainer of its own Entry, whose entries hold the child's node, with
// the kind's type check, the opening line, the values of a child without a
// node and, for a kind with runs, the entry of a child of a run; made from
// (lhs, rhs, entries, classification), with every member of Container
// implemented.
template <class N>
concept ContainerNode = std::derived_from<N, EntryContainer<N, typename N::Entry>> &&
    (!std::is_abstract_v<N>)&&std::same_as<decltype(N::Entry::child),
                                           std::unique_ptr<Differ>>&& std::
        constructible_from<N, const Value&, const Value&, EntryList<typename N::Entry>,
                           Type>&& requires(const N& n, const Value& v, size_t i,
                                            RenderContext& ctx, std::string_view key) {
  { N::TypesDiffer(v, v) } -> std::same_as<std::pair<bool, Error>>;
  { n.LeftOf(i) } -> std::same_as<const Value&>;
  { n.RightOf(i) } -> std::same_as<const Value&>;
  n.openString(ctx, key);
  requires(!N::kRuns) || requires {
    { n.RunEntry(i) } -> std::same_as<typename N::Entry>;
  };
};

// The contract of the step that builds node class `N` (see ContainerStep and
// EntryStep): a ContainerStep made without arguments, with the kind's quick
// type check and the recording of the child given last.
template <class S, class N>
concept ContainerStepFor = std::derived_from<S, ContainerStep> && std::default_initializable<S> &&
    (!std::is_abstract_v<S>)&&requires(S& s, const Value& v, std::unique_ptr<Differ> node) {
  { S::SameTypes(v, v) } -> std::same_as<bool>;
  s.Record(std::move(node));
};

// The registration of a container kind: its differ class `Node` built by
// `Step`, the value kinds it compares and, for an array kind, the array
// constructor that selects it. Defined as one constant beside the differ
// class, e.g.
//   const KindOf<mapDiff, MapStep> kMapKind({ValueKind::Object});
template <class Node, class Step>
class KindOf final : public ContainerKind {
  static_assert(ContainerNode<Node>,
                "a container kind's node class lacks a member of ContainerNode (diff/build.h)");
  static_assert(ContainerStepFor<Step, Node>,
                "a container kind's step lacks a member of ContainerStepFor (diff/build.h)");

 public:
  constexpr explicit KindOf(std::initializer_list<ValueKind> value_kinds,
                            diffFn selected_by = nullptr)
      : ContainerKind(value_kinds, selected_by) {}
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
  // The container kind of each value kind under cfg.
  const KindTable kinds;
  // False when the caller replaced the array constructor with one of its own:
  // then every node is built in full, since a lazy node could not rebuild
  // its arrays without the configuration. (An identical pair of arrays
  // aligns position by position under every array differ of the engine.)
  const bool lazy_ok;
  // Set when some pattern selects arrays (cfg.rules): the builder then
  // keeps the path of the pair under comparison, which costs nothing
  // otherwise.
  const bool tracking;
  // The array kind of the alignment in force, which RuledSliceKind defers
  // to for the arrays no pattern selects.
  const ContainerKind* const base_arrays;
  // Whether a step may compare ranges of its children on several threads,
  // each range with a builder of its own (which does not split again).
  // Never while tracking paths, nor under a caller's own array differ.
  bool may_split;

  // While tracking: the path of the pair most recently begun, as the tree
  // names it, and the same with its indices stripped ([3] is []), as
  // patterns see it.
  const std::string& path() const { return path_; }
  const std::string& stripped_path() const { return stripped_; }

  // Compares the element at `index` of a pair of streams, as Diff does.
  Built DiffElement(size_t index, const Value& lhs, const Value& rhs);

  // The hashes of tall containers that the steps of this builder (on its
  // thread) have worked out, for the steps that hash elements.
  JsonHashMemo& hash_memo();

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
  template <bool kTracking>
  Built RunLoop(size_t bottom, Built first, bool have_first);
  // While tracking: the step just pushed (if `begun` is false) starts at
  // the current path.
  void MarkPath(bool done) {
    if (tracking && !done) {
      steps_[depth_ - 1]->path_size = path_.size();
      steps_[depth_ - 1]->stripped_size = stripped_.size();
    }
  }
  // While tracking: extends the paths by the child segment `step` gives.
  void ExtendPath(const ContainerStep& step);
  Built Finish(ContainerStep& step, Error err);

  // The steps of the pairs under way are steps_[0, depth_); those above
  // are kept for reuse.
  std::vector<std::unique_ptr<ContainerStep>> steps_;
  size_t depth_ = 0;
  std::unique_ptr<JsonHashMemo> hash_memo_;
  std::string path_;
  std::string stripped_;
};

// The builder of a range of a step's children compared on a thread of its
// own: with its own copy of the parent's path stacks, and splitting
// nothing again.
struct RangeBuilder {
  explicit RangeBuilder(const Builder& parent) : vis(parent.vis), builder(parent.cfg, vis) {
    builder.may_split = false;
  }
  visited vis;
  Builder builder;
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
  return LeafPairDiffers(a, b) ? NewLeafPair(a, b) : nullptr;
}

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_BUILD_H_
