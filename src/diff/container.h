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

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pages.h"
#include "diff/entry_list.h"
#include "diff/scalar.h"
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

// Readies a finished list of entries for its node. A large list keeps the
// room it reserved, since room never touched costs nothing; a small list
// with room to spare (it grew past its need) is copied to its size.
template <class Entry>
void FitEntries(EntryList<Entry>& entries) {
  size_t n = entries.size(), room = entries.capacity() - n;
  if (entries.capacity() * sizeof(Entry) < kHugePageMinimum && room > n / 8 + 1) {
    EntryList<Entry> fitted;
    fitted.reserve(n);
    for (Entry& e : entries) fitted.push_back(std::move(e));
    entries = std::move(fitted);
  }
}

// Returns the node that the comparison of an identical pair yields: a
// scalar, or a lazy container of the pair's kind.
std::unique_ptr<Differ> IdenticalNode(const Value& lhs, const Value& rhs);

// The children of objects and arrays name their values by 32-bit member or
// element indices; kAbsent stands for the side that lacks the child.
inline constexpr uint32_t kAbsent = UINT32_MAX;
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

// The entry of a child of a pair of objects: its node and its member index
// on each side.
struct IndexedEntry {
  std::unique_ptr<Differ> child;  // null: identical, not built yet
  uint32_t l;
  uint32_t r;
};

// The identical pairs that lead and trail the children of a pair of objects
// or arrays without entries of their own: the leading run pairs index t
// with t, the trailing one ends with the last member or element of both
// sides.
struct Runs {
  uint32_t head = 0;
  uint32_t tail = 0;
};

// Returns `listed` with entries for the runs around it, on sides of `ln`
// and `rn` members or elements; `make(l, r)` makes the entry of the pair
// (l, r).
template <class Entry, class Make>
EntryList<Entry> WithRuns(EntryList<Entry> listed, Runs runs, size_t ln, size_t rn, Make make) {
  if (runs.head == 0 && runs.tail == 0) return listed;
  EntryList<Entry> all;
  all.reserve(runs.head + listed.size() + runs.tail);
  for (uint32_t t = 0; t < runs.head; ++t) all.push_back(make(t, t));
  for (Entry& e : listed) all.push_back(std::move(e));
  for (size_t d = runs.tail; d > 0; --d) {
    all.push_back(make(static_cast<uint32_t>(ln - d), static_cast<uint32_t>(rn - d)));
  }
  return all;
}

class Container : public Node, public Walker {
 public:
  // Returns the classification, computed from the current children and
  // kept until a child below is replaced.
  Type Diff() const final;
  Walker* AsWalker() final { return this; }
  Container* AsContainer() final { return this; }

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
  // Child i's slot, its node built first if it was not.
  virtual std::unique_ptr<Differ>& SlotAt(size_t i) = 0;
  // A node for child i, which has none, that the container does not keep.
  virtual std::unique_ptr<Differ> UnbuiltNode(size_t i) const = 0;
  // Appends the label that the rendering gives child i (may be empty).
  virtual void AppendRenderKey(std::string& out, size_t i, const Output& output) const = 0;
  // Appends the text that leads child i's lines in the listing.
  virtual void AppendListingKey(std::string& out, size_t i) const = 0;
  // Appends child i's path segment (".key" or "[n]").
  virtual void AppendPathSegment(std::string& path, size_t i) const = 0;
  // Appends the opening line of a differing container and gives its
  // closing character and the listing's bracket pair.
  virtual void AppendOpening(RenderContext& ctx, std::string_view key) const = 0;
  virtual char ClosingChar(const Output& output) const = 0;
  virtual std::string_view ListingBrackets() const = 0;
  // The rendering and listing when the node is not ContentDiffer.
  virtual void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const = 0;
  virtual void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                                Type t) const = 0;
  // Makes the (unbuilt) children of a lazy node.
  virtual void Materialize() = 0;
  // Moves every child into `out` (used to destroy deep trees without recursion).
  virtual void ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) = 0;

  // Stores `replacement` in child slot i and tells the ancestors.
  void Replace(size_t i, std::unique_ptr<Differ> replacement);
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
    if (Container* c = child->AsContainer()) c->parent_ = this;
  }
  // Builds the node of an identical child in the empty `slot` from its two
  // values.
  void BuildChild(std::unique_ptr<Differ>& slot, const Value& lhs, const Value& rhs);

  // Marks the node with a known classification (negative: not known).
  void SetClassification(Type t) { cached_ = static_cast<signed char>(t.value < 0 ? -1 : t.value); }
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
// Objects and arrays keep the runs of identical pairs around their
// differences without entries (a record with one changed field of twenty
// holds one entry, not twenty): child i is then of the leading run, the
// list (entry i - head_) or the trailing run. Such a kind gives its runs
// entries in `Derived::ListRuns()` when a slot is asked for.
template <class Derived, class EntryT>
class EntryContainer : public Container {
 public:
  using Entry = EntryT;

  // `diffs` must be in output order, after the run `runs.head` and before
  // the run `runs.tail`; `t` is the classification they give (negative:
  // compute it when asked).
  EntryContainer(const Value& lhs, const Value& rhs, EntryList<Entry> diffs, Type t, Runs runs = {})
      : head_(runs.head), tail_(runs.tail), diffs_(std::move(diffs)), lhs_(lhs), rhs_(rhs) {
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

  const Value& LHS() const { return lhs_; }
  const Value& RHS() const { return rhs_; }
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
  size_t ChildCount() const override { return head_ + diffs_.size() + tail_; }
  Differ* ChildAt(size_t i) const override {
    const Entry* e = Listed(i);
    return e != nullptr ? e->child.get() : nullptr;
  }
  const Value& UnbuiltValue(size_t i) const override { return self().LeftOf(i); }
  std::unique_ptr<Differ>& SlotAt(size_t i) override {
    if (Listed(i) == nullptr) derived().ListRuns();
    std::unique_ptr<Differ>& slot = diffs_[i - head_].child;
    if (slot == nullptr) BuildChild(slot, self().LeftOf(i), self().RightOf(i));
    return slot;
  }
  std::unique_ptr<Differ> UnbuiltNode(size_t i) const override {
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
    head_ = tail_ = 0;
  }

 protected:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }

  // Child i's entry, or null for a child of a run.
  const Entry* Listed(size_t i) const {
    size_t k = i - head_;  // wraps around for the leading run
    return k < diffs_.size() ? &diffs_[k] : nullptr;
  }
  // The index of child i, of a run, on a side of `n` members or elements.
  uint32_t RunIndex(size_t i, size_t n) const {
    return static_cast<uint32_t>(i < head_ ? i : n - (ChildCount() - i));
  }

  // The kinds without runs need not list them.
  void ListRuns() {}

  uint32_t head_ = 0;  // the runs
  uint32_t tail_ = 0;
  EntryList<Entry> diffs_;
  Value lhs_;
  Value rhs_;
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_CONTAINER_H_
