// The common base of the container differs (objects, arrays, streams,
// records).
//
// Trees may be as deep as the documents (10000 levels and more), so nothing
// that visits a tree recurses on the call stack: rendering, listing,
// walking, classifying and destroying run loops over an explicit stack of
// containers, and every container describes itself to those loops through
// the small interface below (its children, their keys and path segments,
// its opening and closing text).
#ifndef KESTREL_DIFF_CONTAINER_H_
#define KESTREL_DIFF_CONTAINER_H_

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pages.h"
#include "diff/entry_list.h"
#include "diff/layout.h"
#include "diff/scalar.h"
#include "kestrel/changes.h"
#include "kestrel/differ.h"
#include "kestrel/value.h"

namespace kestrel::diff {

class ContainerKind;

// Appends the path segment of an array element or stream position: "[" +
// `index` in decimal + "]".
inline void AppendIndexSegment(std::string& path, size_t index) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  path.push_back('[');
  path.append(digits, end);
  path.push_back(']');
}

// Appends the text form of `segment`: ".key" (the key escaped as
// jpath::AppendEscapedKey does) or "[n]".
void AppendSegment(std::string& path, const PathSegment& segment);

// Readies a finished list of entries for its node. A large list keeps the
// room it reserved, since room never touched costs nothing; a small list
// with room to spare (it grew past its need) is copied to its size.
template <class Entry>
void FitEntries(EntryList<Entry>& entries) {
  size_t n = entries.size(), room = entries.capacity() - n;
  if (entries.capacity() * sizeof(Entry) < kHugePageMinimum && room > n / 8 + 1) {
    entries = entries.Fitted();
  }
}

// Returns the node that the comparison of an identical pair yields: a
// scalar, or a lazy container of the pair's kind.
std::unique_ptr<Differ> IdenticalNode(const Value& lhs, const Value& rhs);

// The children of objects and arrays name their values by 32-bit member or
// element indices; kAbsent stands for the side that lacks the child.
inline constexpr uint32_t kAbsent = UINT32_MAX;

// How many of a container's first children may be kept as leaf-pair bits
// (EntryContainer::SetLeafPairs).
inline constexpr size_t kLeafPairBits = 32;
// Whether `n` members or elements can be indexed so.
inline bool Indexable(size_t n) { return n < kAbsent; }
// The error for a pair with a side `v` too large to index: such a pair is
// refused, and its node has no children.
Error ErrTooLarge(const Value& v);

// A member or element index on each side (kAbsent on the side that lacks
// the child).
struct IndexPair {
  uint32_t l;
  uint32_t r;
};

// The entry of a child of a pair of objects: its node, its member index
// on each side and its child index. An object pair merged in key order
// lists only some children (see EntryContainer); the runs between them are
// found from the entry before, so an entry for a member one side lacks also
// keeps where the merge stood on that side.
//
// A differing pair of plain leaves is kept without a node too (its entry
// marked as a leaf pair): both values are at hand, and the node is made
// again from them when one is asked for (see WithLeafPair in scalar.h).
struct IndexedEntry {
  // null: identical and not built yet, or a leaf pair
  std::unique_ptr<Differ> child;
  uint32_t l;
  uint32_t r;
  uint32_t at = 0;  // the child index
  // l or r is kAbsent: the merge's index on that side; for a pair,
  // kLeafPairMark when it is a leaf pair, else 0.
  uint32_t other = 0;

  static constexpr uint32_t kLeafPairMark = 1;
  bool leaf_pair() const { return l != kAbsent && r != kAbsent && other == kLeafPairMark; }
  void MarkLeafPair() { other = kLeafPairMark; }
};

class Container : public Node, public Walker {
 public:
  // Returns the classification, computed from the current children and
  // kept until a child below is replaced.
  Type Diff() const final;
  Walker* AsWalker() final { return this; }

  // Whether nodes of class `c` are containers: objects, arrays, streams
  // and records.
  static constexpr bool IsContainerClass(DifferClass c) {
    return c == DifferClass::kMap || c == DifferClass::kSlice || c == DifferClass::kStream ||
           c == DifferClass::kStruct;
  }
  // Returns `d` (of class `c`) as a container, or null for any other node.
  static const Container* Of(const Differ* d, DifferClass c) {
    return IsContainerClass(c) ? static_cast<const Container*>(d) : nullptr;
  }
  static const Container* Of(const Differ* d) { return Of(d, d->Class()); }
  static Container* Of(Differ* d) {
    return IsContainerClass(d->Class()) ? static_cast<Container*>(d) : nullptr;
  }

  void AppendIndent(RenderContext& ctx, std::string_view key) const final;
  void AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const final;
  Error WalkChildren(WalkState& state) final;

  // What the traversal loops need of a container.

  // The classification that does not depend on the children (types differ,
  // failed type check, identical before its children are built), or
  // ContentDiffer to say "ask the children".
  virtual Type OwnClassification() const = 0;
  virtual size_t ChildCount() const = 0;
  // Child i, or null for an identical child whose node is not built: only a
  // walk needs those nodes (SlotAt builds them); everything else reads the
  // child's left value (UnbuiltValue) instead.
  virtual Differ* ChildAt(size_t i) const = 0;
  virtual const Value& UnbuiltValue(size_t i) const = 0;
  // Child i's right value. REQUIRES: child i has no node.
  virtual const Value& UnbuiltRightValue(size_t i) const = 0;
  // The two values of a leaf pair: a child without a node that is a
  // differing pair of plain leaves, not an identical one. Its node is the
  // one WithLeafPair makes of them.
  struct LeafPair {
    const Value* lhs = nullptr;
    const Value* rhs = nullptr;
    explicit operator bool() const { return lhs != nullptr; }
  };
  // Child i as ChildAt gives it; for a leaf pair (null is returned then)
  // its values go to `leaf`, which is left empty for every other child.
  // The traversals read every child through this one call.
  virtual Differ* ChildOrLeafAt(size_t i, LeafPair& leaf) const = 0;
  // The first child at or after child i that may differ or has a node, or
  // ChildCount() when there is none: every child in between is an
  // identical pair without one. Walks that only want differences jump so
  // over the runs of a container that lists only some of its children.
  virtual size_t NextListed(size_t i) const { return i; }
  // Whether child i is a leaf pair.
  bool LeafPairAt(size_t i) const {
    LeafPair leaf;
    ChildOrLeafAt(i, leaf);
    return static_cast<bool>(leaf);
  }
  // Child i's slot, its node built first if it was not.
  virtual std::unique_ptr<Differ>& SlotAt(size_t i) = 0;
  // A node for child i, which has none, that the container does not keep.
  virtual std::unique_ptr<Differ> UnbuiltNode(size_t i) const = 0;
  // Appends the label that the rendering gives child i (may be empty).
  virtual void AppendRenderKey(std::string& out, size_t i, const Layout& layout) const = 0;
  // Appends the text that leads child i's lines in the listing.
  virtual void AppendListingKey(std::string& out, size_t i) const = 0;
  // Child i's path segment as a key or an index (AppendSegment renders it
  // as ".key" or "[n]").
  virtual PathSegment SegmentAt(size_t i) const = 0;
  // Appends the opening line of a differing container and gives its
  // closing character and the listing's bracket pair.
  virtual void AppendOpening(RenderContext& ctx, std::string_view key) const = 0;
  virtual char ClosingChar(const Layout& layout) const = 0;
  virtual std::string_view ListingBrackets() const = 0;
  // The rendering and listing when the node is not ContentDiffer.
  virtual void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const = 0;
  virtual void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                                Type t) const = 0;
  // Makes the (unbuilt) children of a lazy node.
  virtual void Materialize() = 0;
  // Moves every child into `out` (used to destroy deep trees without recursion).
  virtual void ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) = 0;
  // Whether child i is a pair that moved (ChangeKind::kMoved); asked only
  // of a container with moves().
  virtual bool MovedAt(size_t) const { return false; }
  // Whether some child moved: the container then differs whatever its
  // children are.
  bool moves() const { return moves_; }

  // Stores `replacement` in child slot i and tells the ancestors.
  void Replace(size_t i, std::unique_ptr<Differ> replacement);
  // Marks the container as read by several threads at once (a rendering
  // in pieces): lookups of children then leave the shared cursor alone.
  // REQUIRES: set and cleared while no other thread reads the container.
  void SetShared(bool shared) const { shared_ = shared; }

  // Builds the children of a lazy node if it has not yet.
  void EnsureChildren() {
    if (lazy_) {
      lazy_ = false;
      Materialize();
    }
  }
  bool lazy() const { return lazy_; }

 protected:
  // Destroys the children without recursion; every container's destructor
  // calls it first.
  void DestroyChildren();

  // Makes this container the parent of `child` (which may be null).
  void Adopt(Differ* child) {
    if (child == nullptr) return;
    if (Container* c = Of(child)) c->parent_ = this;
  }
  // Builds the node of an identical child in the empty `slot` from its two
  // values.
  void BuildChild(std::unique_ptr<Differ>& slot, const Value& lhs, const Value& rhs);

  // Marks the node with a known classification (negative: not known).
  void SetClassification(Type t) { cached_ = static_cast<signed char>(t.value < 0 ? -1 : t.value); }
  void SetMoves(bool moves) { moves_ = moves; }
  bool shared() const { return shared_; }
  // Marks an identical node whose children are made when a walk asks.
  void SetLazy() {
    lazy_ = true;
    cached_ = static_cast<signed char>(Identical.value);
  }

 private:
  friend struct ClassifyLoop;
  // Forgets the cached classification of this container and of every
  // ancestor that still holds one. An ancestor without one never consulted
  // the part below, so the walk up stops there.
  void ChildReplaced() {
    for (Container* c = this; c != nullptr && c->cached_ >= 0; c = c->parent_) c->cached_ = -1;
  }

  // The container holding this one, told when a descendant is replaced.
  // (Leaves need no such link: nothing of theirs is cached.)
  Container* parent_ = nullptr;
  mutable signed char cached_ = -1;
  bool lazy_ = false;
  bool moves_ = false;
  mutable bool shared_ = false;
};

// What the container kinds share: the two compared values and the children
// as a list of entries, each with the child's node (null while identical and
// not built) and what the kind needs to find the child's two values.
// `Derived` is the kind's class: it gives the kind's type check as
// `Derived::TypesDiffer`, its opening line as `Derived::openString`, and
// child i's values as `Derived::LeftOf(i)` and `Derived::RightOf(i)`, which
// are asked only of a child without a node (an identical one, so both sides
// have it). `EntryT` is its entry, which has at least the member `child`.
//
// Objects and arrays whose children pair up in index order (an object merge
// in key order, arrays by position) list only the children that differ or
// whose nodes were built: their entries carry the child index (`at`, in
// increasing order), and every child between two entries, before the first
// or after the last is an identical pair without one (a record with one
// changed field of twenty holds one entry, not twenty). Both sides advance
// together through such a run, so the kind finds its indices from the entry
// before it. Such a kind gives the runs entries (Derived::RunEntry(i) makes
// the one of child i) in `Derived::ListRuns()` when a slot is asked for.
// The other kinds list every child, entry i for child i.
//
// A registered kind's class is checked against this contract where it is
// registered (ContainerNode, diff/build.h).
template <class Derived, class EntryT>
class EntryContainer : public Container {
 public:
  using Entry = EntryT;
  // Whether some children may go without entries.
  static constexpr bool kRuns = requires(const Entry& e) { e.at; };
  // Whether entries may be leaf pairs without nodes.
  static constexpr bool kLeafPairs = requires(const Entry& e) { e.leaf_pair(); };

  // `diffs` must be in output order; a kind with runs gives `count`, the
  // number of children, runs included (by default every child is listed).
  // `t` is the classification they give (negative: compute it when asked).
  EntryContainer(const Value& lhs, const Value& rhs, EntryList<Entry> diffs, Type t,
                 size_t count = SIZE_MAX)
      : diffs_(std::move(diffs)), lhs_(lhs), rhs_(rhs) {
    count_ = static_cast<uint32_t>(count == SIZE_MAX ? diffs_.size() : count);
    for (Entry& e : diffs_) Adopt(e.child.get());
    SetClassification(t);
  }
  ~EntryContainer() override { DestroyChildren(); }

  // An identical pair whose children are made when a walk asks for them.
  static std::unique_ptr<Derived> Lazy(const Value& lhs, const Value& rhs) {
    auto d = std::make_unique<Derived>(lhs, rhs, EntryList<Entry>{}, Identical);
    d->SetLazy();
    return d;
  }

  const Value& LHS() const final { return lhs_; }
  const Value& RHS() const final { return rhs_; }
  // The children in output order, every one with an entry and its node
  // built.
  const EntryList<Entry>& diffs() {
    EnsureChildren();
    derived().ListRuns();
    for (size_t i = 0; i < diffs_.size(); ++i) SlotAt(i);
    return diffs_;
  }

  Type OwnClassification() const override {
    auto [differ, err] = Derived::TypesDiffer(lhs_, rhs_);
    if (err) return InvalidType;
    if (differ) return TypesDiffer;
    if (lazy()) return Identical;
    return ContentDiffer;
  }
  size_t ChildCount() const override {
    if constexpr (kRuns) {
      return count_;
    } else {
      return diffs_.size();
    }
  }
  Differ* ChildAt(size_t i) const override {
    const Entry* e = Listed(i);
    return e != nullptr ? e->child.get() : nullptr;
  }
  const Value& UnbuiltValue(size_t i) const override { return self().LeftOf(i); }
  const Value& UnbuiltRightValue(size_t i) const override { return self().RightOf(i); }
  Differ* ChildOrLeafAt(size_t i, LeafPair& leaf) const override {
    if constexpr (kLeafPairs) {
      if (leaf_pairs_ != 0) {
        // No entries: every child is a leaf pair or identical.
        if (i < kLeafPairBits && ((leaf_pairs_ >> i) & 1) != 0) {
          leaf = {&self().LeftOf(i), &self().RightOf(i)};
        }
        return nullptr;
      }
      const Entry* e = Listed(i);
      if (e == nullptr) return nullptr;
      if (e->child == nullptr && e->leaf_pair()) leaf = {&self().LeftOf(i), &self().RightOf(i)};
      return e->child.get();
    } else {
      return EntryContainer::ChildAt(i);
    }
  }
  size_t NextListed(size_t i) const override {
    if constexpr (kRuns) {
      if (leaf_pairs_ != 0) {
        uint64_t rest = i < kLeafPairBits ? uint64_t{leaf_pairs_} >> i : 0;
        return rest != 0 ? i + static_cast<size_t>(std::countr_zero(rest)) : count_;
      }
      size_t k = Seek(i);
      return k < diffs_.size() ? diffs_[k].at : count_;
    } else {
      return i;
    }
  }
  std::unique_ptr<Differ>& SlotAt(size_t i) override {
    UnpackLeafPairs();
    const Entry* e = Listed(i);
    if (e == nullptr) e = &derived().ListRun(i);
    std::unique_ptr<Differ>& slot = const_cast<Entry*>(e)->child;
    if (slot == nullptr) {
      if constexpr (kLeafPairs) {
        if (e->leaf_pair()) {
          slot = NewLeafPair(self().LeftOf(i), self().RightOf(i));
          return slot;
        }
      }
      BuildChild(slot, self().LeftOf(i), self().RightOf(i));
    }
    return slot;
  }
  std::unique_ptr<Differ> UnbuiltNode(size_t i) const override {
    if (LeafPairAt(i)) return NewLeafPair(self().LeftOf(i), self().RightOf(i));
    return IdenticalNode(self().LeftOf(i), self().RightOf(i));
  }
  void AppendOpening(RenderContext& ctx, std::string_view key) const override {
    self().openString(ctx, key);
  }
  void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const override {
    AppendContainerAsLeaf(ctx, key, t, lhs_, rhs_);
  }
  void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                        Type t) const override {
    AppendContainerAsLeafStrings(lines, line_prefix, t, lhs_, rhs_);
  }
  void ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) override {
    for (Entry& e : diffs_) {
      if (e.child) out.push_back(std::move(e.child));
    }
    diffs_.clear();
    count_ = 0;
    cursor_ = 0;
    leaf_pairs_ = 0;
  }

  // A kind with runs whose differing children are all leaf pairs among
  // its first kLeafPairBits children, each with the same index on both
  // sides as its child index (an object pair with the same keys, some of
  // their scalars changed), may keep them as bits instead of entries:
  // bit i set for child i. REQUIRES: no entries, and no bit set for a
  // child the kind could not find by its child index alone (the leading
  // run's rule: index i on both sides).
  void SetLeafPairs(uint32_t bits) {
    static_assert(kRuns && kLeafPairs);
    leaf_pairs_ = bits;
  }

 protected:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }

  // The position in the list of the first entry of a child at or after
  // child i (the list's size if there is none). Traversals ask for one
  // child after another, so the answer starts from the one given last, and
  // only a jump searches. While the container is shared every lookup
  // searches, so that no thread writes the cursor.
  size_t Seek(size_t i) const {
    if constexpr (!kRuns) {
      return i;
    } else {
      if (shared()) [[unlikely]] {
        return static_cast<size_t>(
            std::lower_bound(diffs_.begin(), diffs_.end(), i,
                             [](const Entry& e, size_t c) { return e.at < c; }) -
            diffs_.begin());
      }
      const size_t n = diffs_.size();
      size_t k = cursor_ < n ? cursor_ : n;
      if (k < n && diffs_[k].at < i) ++k;
      if ((k < n && diffs_[k].at < i) || (k > 0 && diffs_[k - 1].at >= i)) {
        k = static_cast<size_t>(
            std::lower_bound(diffs_.begin(), diffs_.end(), i,
                             [](const Entry& e, size_t c) { return e.at < c; }) -
            diffs_.begin());
      }
      cursor_ = static_cast<uint32_t>(k);
      return k;
    }
  }
  // Child i's entry, or null for a child of a run.
  const Entry* Listed(size_t i) const {
    size_t k = Seek(i);
    if constexpr (kRuns) {
      if (k == diffs_.size() || diffs_[k].at != i) return nullptr;
    }
    return &diffs_[k];
  }

  // Gives child i, of a run, an entry of its own and returns it. A short
  // list takes that one entry in its place (a pruning walk replacing a
  // field of every record lists one entry a record, not twenty); a long
  // one lists every run, so that giving many children slots one by one
  // costs no more than listing them.
  const Entry& ListRun(size_t i) {
    if constexpr (kRuns) {
      constexpr size_t kInsertMost = 32;
      if (diffs_.size() < kInsertMost) {
        size_t k = Seek(i);
        // Made before it goes in: a kind finds a run child's indices from
        // the entry before it.
        Entry e = self().RunEntry(i);
        diffs_.Insert(k, std::move(e));
        cursor_ = static_cast<uint32_t>(k);
        return diffs_[k];
      }
    }
    derived().ListRuns();
    return diffs_[i];
  }

  // Gives every child of a run its entry (Derived::RunEntry(i)), the list
  // then holding entry i for child i.
  void ListRuns() {
    if constexpr (kRuns) {
      if (diffs_.size() == count_) return;
      UnpackLeafPairs();
      EntryList<Entry> all;
      all.reserve(count_);
      for (size_t i = 0, k = 0; i < count_; ++i) {
        // An entry moved out keeps its indices, which RunEntry may read.
        if (k < diffs_.size() && diffs_[k].at == i) {
          all.push_back(std::move(diffs_[k++]));
        } else {
          all.push_back(self().RunEntry(i));
        }
      }
      diffs_ = std::move(all);
      cursor_ = 0;
    }
  }

  // Turns the leaf pairs kept as bits into entries of their own, the
  // other children staying in runs.
  void UnpackLeafPairs() {
    if constexpr (kRuns && kLeafPairs) {
      if (leaf_pairs_ == 0) return;
      EntryList<Entry> listed;
      listed.reserve(static_cast<size_t>(std::popcount(leaf_pairs_)));
      for (uint32_t bits = leaf_pairs_; bits != 0; bits &= bits - 1) {
        // With no entries, RunEntry gives index i on both sides.
        Entry e = self().RunEntry(static_cast<size_t>(std::countr_zero(bits)));
        e.MarkLeafPair();
        listed.push_back(std::move(e));
      }
      leaf_pairs_ = 0;
      diffs_ = std::move(listed);
      cursor_ = 0;
    }
  }

  uint32_t count_ = 0;           // kinds with runs: the children
  mutable uint32_t cursor_ = 0;  // the position Seek gave last
  uint32_t leaf_pairs_ = 0;      // the leaf pairs kept as bits (SetLeafPairs)
  EntryList<Entry> diffs_;
  Value lhs_;
  Value rhs_;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_CONTAINER_H_
