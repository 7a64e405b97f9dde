// The array differ: pairs the elements of two arrays (fixed or variable) by
// position.
#ifndef KESTREL_DIFF_SLICE_H_
#define KESTREL_DIFF_SLICE_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"
#include "diff/scalar.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the kinds of the
// element types differ.
std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs);

// True iff both arrays are present and of the same element kind: the quick
// type check of both array differs.
inline bool SameElementKinds(const Value& lhs, const Value& rhs) {
  const TypeDescriptor* l = lhs.type();
  const TypeDescriptor* r = rhs.type();
  return l != nullptr && r != nullptr && l->elem->kind == r->elem->kind;
}

// Compares two arrays position by position. Always returns a slice.
std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v);

// Aligns two arrays by a shortest edit script (slice_myers.cc): identical
// elements pair up, the others show as removed (sliceMissing) and added
// (sliceExcess), within one change all removals first. A pair's index is its
// left index, a removal's its left index, the f-th addition of a change the
// change's left start plus f. Always returns a slice, beside the last error
// an element comparison met.
std::pair<std::unique_ptr<Differ>, Error> newMyersSlice(const config& c, const Value& lhs,
                                                        const Value& rhs, visited& v);
// The same alignment with every element test a full comparison: the
// reference that the hashed tests of newMyersSlice must agree with.
std::pair<std::unique_ptr<Differ>, Error> NewMyersSliceExact(const config& c, const Value& lhs,
                                                             const Value& rhs, visited& v);

// The alignment of newMyersSlice whose changes then pair their elements:
// within a change of k removals and m additions, the first min(k, m) of
// each side pair up front to back, each pair a child compared by the
// recursive step, named by its own left index; the surplus of the longer
// side follows them as removals (named by their left indices) or
// additions (the f-th of the change named by its left start plus f). A
// pair that fails to compare ends the slice there, beside its error.
std::pair<std::unique_ptr<Differ>, Error> NewMyersSlicePairing(const config& c, const Value& lhs,
                                                               const Value& rhs, visited& v);
// Its reference, every element test of the alignment a full comparison.
std::pair<std::unique_ptr<Differ>, Error> NewMyersSlicePairingExact(const config& c,
                                                                    const Value& lhs,
                                                                    const Value& rhs, visited& v);

// One child of a pair of arrays: its node and its child index.
// A differing pair of plain leaves may go without a node, its entry marked
// as a leaf pair (as IndexedEntry's).
struct SliceEntry {
  std::unique_ptr<Differ> child;  // null: identical and not built yet, or a leaf pair
  uint32_t at = 0;
  uint32_t leaf = 0;  // 1: a leaf pair

  bool leaf_pair() const { return leaf != 0; }
  void MarkLeafPair() { leaf = 1; }
};

// A pair of arrays: the children in output order, each with the array index
// that names it in paths. Arrays paired by position pair element i with
// element i, and child i is named i. An alignment lists every child from
// its first change to its last and gives each its element indices
// (`indices`, one per entry): `l` is the left element's index, which names
// the child; an element only the right array has is named by the place it
// takes on the left, which `l` holds then. `r` is the right element's
// index; for an element only the left array has, the place it takes on the
// right (the index of the first right element after it, or the right
// array's length), which `r` holds then. The identical pairs before the
// first change pair index t with t; those after the last end with both
// arrays.
class slice : public EntryContainer<slice, SliceEntry> {
 public:
  using EntryContainer::EntryContainer;
  slice(const Value& lhs, const Value& rhs, EntryList<Entry> diffs, Type t, size_t count,
        EntryList<IndexPair> indices)
      : EntryContainer(lhs, rhs, std::move(diffs), t, count), indices_(std::move(indices)) {}
  static std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) {
    return sliceTypesDiffer(lhs, rhs);
  }

  size_t index(size_t i) const { return LeftIndex(i); }
  const Value& LeftOf(size_t i) const { return lhs_.Element(LeftIndex(i)); }
  const Value& RightOf(size_t i) const { return rhs_.Element(RightIndex(i)); }
  // The entry of child i, of a run.
  static Entry RunEntry(size_t i) { return {nullptr, static_cast<uint32_t>(i)}; }
  // Gives the children of the runs entries of their own.
  void ListRuns();
  // Gives child i, of a run, an entry of its own (an alignment's list,
  // whose indices go beside its entries, lists every run).
  const Entry& ListRun(size_t i) {
    if (!indices_.empty()) {
      ListRuns();
      return diffs_[i];
    }
    return EntryContainer::ListRun(i);
  }

  DifferClass Class() const override { return DifferClass::kSlice; }

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;

  void AppendRenderKey(std::string&, size_t, const Layout&) const override {}
  void AppendListingKey(std::string&, size_t) const override {}
  PathSegment SegmentAt(size_t i) const override {
    return {true, index(i), {}, Value(), RightPlace(i)};
  }
  char ClosingChar(const Layout& layout) const override { return layout.array_close; }
  std::string_view ListingBrackets() const override { return "[]"; }
  void Materialize() override;

 private:
  // Child i's element index on each side.
  uint32_t LeftIndex(size_t i) const { return IndexOn(i, &IndexPair::l, lhs_); }
  uint32_t RightIndex(size_t i) const { return IndexOn(i, &IndexPair::r, rhs_); }
  // Child i's index in the right array, or the place it takes there. By
  // position, a tail only the left array has sits at the right's end.
  size_t RightPlace(size_t i) const {
    if (!indices_.empty()) return RightIndex(i);
    return std::min(i, rhs_.Len());
  }
  uint32_t IndexOn(size_t i, uint32_t IndexPair::*side, const Value& array) const {
    if (indices_.empty()) return static_cast<uint32_t>(i);
    size_t k = Seek(i);
    if (k < diffs_.size() && diffs_[k].at == i) return indices_[k].*side;
    return static_cast<uint32_t>(k == 0 ? i : array.Len() - (count_ - i));
  }

  EntryList<IndexPair> indices_;  // empty: child i pairs element i with element i
};

// A pair of arrays matched by key or compared as a set (UseKey,
// UseUnordered): every child listed, the left elements in the left's order
// (pairs and removals), then the additions in the right's order, each with
// its indices. The pairs in the left's order, and per child whether it is
// a pair that moved (empty when none did).
class keyedSlice final : public slice {
 public:
  keyedSlice(const Value& lhs, const Value& rhs, EntryList<Entry> diffs, Type t, size_t count,
             EntryList<IndexPair> indices, std::vector<ElementPair> pairs,
             std::vector<uint8_t> moved)
      : slice(lhs, rhs, std::move(diffs), t, count, std::move(indices)),
        pairs_(std::move(pairs)),
        moved_(std::move(moved)) {
    SetMoves(!moved_.empty());
  }

  std::span<const ElementPair> pairs() const { return pairs_; }
  bool MovedAt(size_t i) const override { return !moved_.empty() && moved_[i] != 0; }
  PathSegment SegmentAt(size_t i) const override;

 private:
  std::vector<ElementPair> pairs_;
  std::vector<uint8_t> moved_;
};

// An element only in the left array, and one only in the right array.
using sliceMissing = MissingOf<DifferClass::kSliceMissing>;
using sliceExcess = ExcessOf<DifferClass::kSliceExcess>;

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_SLICE_H_
