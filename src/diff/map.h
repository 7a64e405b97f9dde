// The object differ: pairs the members of two objects by key.
#ifndef KESTREL_DIFF_MAP_H_
#define KESTREL_DIFF_MAP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/config.h"
#include "diff/container.h"
#include "diff/scalar.h"

namespace kestrel::diff {

// Returns (true, error) when a side is null, else whether the kinds of the
// element types or of the key types differ.
std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs);

// Compares two objects. Always returns a mapDiff, also beside an error.
std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v);

// One child of a pair of objects: its node and the index of its member in
// each object (kAbsent in the object that lacks the key), its child index,
// and for a key one object lacks, where the merge stood in that object.
using MapEntry = IndexedEntry;

// A pair of objects: one child per key of the union, in output order (keys
// sorted by the bytes of their plain forms).
class mapDiff final : public EntryContainer<mapDiff, MapEntry> {
 public:
  using EntryContainer::EntryContainer;
  static std::pair<bool, Error> TypesDiffer(const Value& lhs, const Value& rhs) {
    return mapTypesDiffer(lhs, rhs);
  }

  DifferClass Class() const override { return DifferClass::kMap; }

  // Child i's key: its left member's key, or its right member's when the
  // left object lacks it.
  Value Key(size_t i) const {
    uint32_t l = LeftIndex(i);
    return l != kAbsent ? lhs_.MemberKey(l) : rhs_.MemberKey(RightIndex(i));
  }
  // Child i's member index in the left object (kAbsent when that object
  // lacks the key). The children of a run are consecutive members on both
  // sides, so a walk over a run reads its keys straight from the left
  // object's keys from there on.
  uint32_t LeftMember(size_t i) const { return LeftIndex(i); }
  const Value& LeftOf(size_t i) const { return lhs_.MemberValue(LeftIndex(i)); }
  const Value& RightOf(size_t i) const { return rhs_.MemberValue(RightIndex(i)); }
  // The entry of child i, of a run.
  MapEntry RunEntry(size_t i) const {
    return {nullptr, LeftIndex(i), RightIndex(i), static_cast<uint32_t>(i)};
  }
  // Gives every child an entry and puts them in output order: for merged
  // keys with a text conversion, whose plain forms need not sort as their
  // bytes do.
  void SortMerged();

  // Appends the opening line.
  void openString(RenderContext& ctx, std::string_view key) const;
  // Appends the label of child i, as the layout labels keys.
  void AppendRenderKey(std::string& out, size_t i, const Layout& layout) const override {
    layout.AppendKey(out, Key(i));
  }
  void AppendListingKey(std::string& out, size_t i) const override;
  PathSegment SegmentAt(size_t i) const override {
    Value key = Key(i);
    return {false, 0, key.kind() == ValueKind::String ? key.AsString() : std::string_view(), key};
  }
  char ClosingChar(const Layout& layout) const override { return layout.object_close; }
  std::string_view ListingBrackets() const override { return "{}"; }
  void Materialize() override;

 private:
  // Child i's member index on each side.
  uint32_t LeftIndex(size_t i) const { return IndexOn(i, &MapEntry::l); }
  uint32_t RightIndex(size_t i) const { return IndexOn(i, &MapEntry::r); }
  uint32_t IndexOn(size_t i, uint32_t MapEntry::*side) const {
    size_t k = Seek(i);
    if (k < diffs_.size() && diffs_[k].at == i) return diffs_[k].*side;
    // A child of a run: only merged keys leave children unlisted, and the
    // merge takes a pair of a run from both sides at once, so the run goes
    // on from where the entry before it left each side (the start of both
    // for the leading run).
    if (k == 0) return static_cast<uint32_t>(i);
    const MapEntry& e = diffs_[k - 1];
    uint32_t next = e.*side != kAbsent ? e.*side + 1 : e.other;
    return static_cast<uint32_t>(next + (i - e.at - 1));
  }
};

// True when both objects keep sorted, unique text keys of the same key type,
// so that the union of their keys is a merge. (The merge is in output order
// unless the key type has a text conversion.)
bool Mergeable(const Value& lhs, const Value& rhs);

// The union of the keys of two objects that are not Mergeable: left keys in
// order, then the right keys the left lacks; the member index on each side
// or kAbsent. REQUIRES: both sizes Indexable.
struct UnionEntry {
  uint32_t l, r;
};
std::vector<UnionEntry> getKeys(const Value& lhs, const Value& rhs);

// Puts the entries of a pair of objects that are not Mergeable, or whose
// keys have a text conversion, into output order, and numbers them so.
void SortByPlainForm(EntryList<MapEntry>& entries, const Value& lhs, const Value& rhs);

// A member only in the left object, and one only in the right object.
using mapMissing = MissingOf<DifferClass::kMapMissing>;
using mapExcess = ExcessOf<DifferClass::kMapExcess>;

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_MAP_H_
