#include "diff/slice.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/parallel.h"
#include "diff/build.h"
#include "diff/scalar.h"
#include "diff/split.h"
#include "kestrel/errors.h"

namespace kestrel::diff {

std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "slice")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "slice")};
  return {lhs.type()->elem->kind != rhs.type()->elem->kind, Error()};
}

void slice::ListRuns() {
  if (diffs_.size() == count_) return;
  if (!indices_.empty()) {
    EntryList<IndexPair> all;
    all.reserve(count_);
    for (size_t i = 0; i < count_; ++i) all.push_back({LeftIndex(i), RightIndex(i)});
    indices_ = std::move(all);
  }
  EntryContainer::ListRuns();
}

void slice::Materialize() {
  size_t n = lhs_.Len();
  // The comparison refuses arrays too large to index. An identical pair
  // pairs element i with element i: every child is of the leading run.
  if (Indexable(n)) count_ = static_cast<uint32_t>(n);
}

namespace {

// Builds a slice: elements paired by position, the longer array's tail
// missing or excess.
class SliceStep final : public EntryStep<SliceStep, SliceEntry> {
 public:
  static bool SameTypes(const Value& lhs, const Value& rhs) { return SameElementKinds(lhs, rhs); }

  void Start(const Value& lhs, const Value& rhs, bool) override {
    Reset(lhs, rhs);
    size_t n = std::max(lhs.Len(), rhs.Len());
    if (!Indexable(n)) {
      // Refused, with no children: there is no next position.
      error = ErrTooLarge(lhs.Len() == n ? lhs : rhs);
      i_ = n;
      return;
    }
    if (builder->may_split && MaySplitBuild(std::min(lhs.Len(), rhs.Len()))) Split();
  }

  bool Next(const Value*& lhs, const Value*& rhs) override {
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    size_t ln = lhs_.Len(), rn = rhs_.Len(), n = std::max(ln, rn);
    while (i_ < n) {
      // Both lengths are Indexable, so are the positions.
      uint32_t i = static_cast<uint32_t>(i_++);
      if (i < ln && i < rn) {
        if (IsPlainLeaf(l[i]) && IsPlainLeaf(r[i])) {
          HoldOrListLeaf(l[i], r[i]);
          continue;
        }
        lhs = &l[i];
        rhs = &r[i];
        return true;
      }
      any = true;
      if (i < rn) {
        List({std::make_unique<sliceExcess>(r[i])});
      } else {
        List({std::make_unique<sliceMissing>(l[i])});
      }
    }
    return false;
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    uint32_t bits = LeafPairBits();
    if (bits == 0) {
      return std::make_unique<slice>(lhs_, rhs_, TakeEntries(), t, children_,
                                     EntryList<IndexPair>{});
    }
    // Arrays of the same length with some scalars changed among their
    // first elements (tags, a row of numbers): no list at all.
    auto node = std::make_unique<slice>(lhs_, rhs_, EntryList<SliceEntry>{}, t, children_,
                                        EntryList<IndexPair>{});
    node->SetLeafPairs(bits);
    return node;
  }

  void AppendChildSegment(std::string& path) const override { AppendIndexSegment(path, i_ - 1); }

  // Every position after the leading run is a child.
  size_t MostListed() const { return std::max(lhs_.Len(), rhs_.Len()) - children_; }

  void Record(std::unique_ptr<Differ> node) { HoldOrList(std::move(node)); }

 private:
  // The positions both arrays have, compared in ranges on several threads
  // when they are many: each range by a builder of its own, with its own
  // copy of the path stacks, into its own list; the lists are joined in
  // order. Next goes on with the tail only one array has, unless a pair
  // failed: the first failure in order ends the array there, its error
  // the step's, as a failing child's would be.
  void Split() {
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    size_t common = std::min(lhs_.Len(), rhs_.Len());
    if (common == 0) return;
    bool leaves = IsPlainLeaf(l[0]) && IsPlainLeaf(r[0]);
    size_t pieces = PiecesFor(common, leaves ? Splits().build_leaves : Splits().build_values);
    if (pieces < 2) return;
    struct Piece {
      EntryList<SliceEntry> entries;
      bool any = false;
      bool keep = false;
      Error err;
      size_t failed = 0;  // the position of the failing pair
    };
    std::vector<Piece> results(pieces);
    const Builder& parent = *builder;
    RunPieces(pieces, [&](size_t k) {
      Piece& p = results[k];
      RangeBuilder range(parent);
      Builder& b = range.builder;
      for (size_t i = k * common / pieces, end = (k + 1) * common / pieces; i < end; ++i) {
        uint32_t at = static_cast<uint32_t>(i);
        if (IsPlainLeaf(l[i]) && IsPlainLeaf(r[i])) {
          // A differing pair of leaves is an entry without a node, as Next
          // makes it.
          if (LeafPairDiffers(l[i], r[i])) {
            p.any = true;
            SliceEntry e{nullptr, at};
            e.MarkLeafPair();
            p.entries.push_back(std::move(e));
          }
          continue;
        }
        Built child = b.Diff(l[i], r[i]);
        if (child.node == nullptr && !child.err) continue;
        (!child.err && child.identical ? p.keep : p.any) = true;
        if (child.node != nullptr) p.entries.push_back({std::move(child.node), at});
        if (child.err) {
          p.err = std::move(child.err);
          p.failed = i;
          break;
        }
      }
    });
    size_t listed = 0;
    for (const Piece& p : results) listed += p.entries.size();
    entries_.reserve(listed);
    for (Piece& p : results) {
      for (SliceEntry& e : p.entries) entries_.push_back(std::move(e));
      any |= p.any;
      keep |= p.keep;
      if (p.err) {
        error = std::move(p.err);
        children_ = static_cast<uint32_t>(p.failed + 1);
        i_ = std::max(lhs_.Len(), rhs_.Len());
        return;
      }
    }
    children_ = static_cast<uint32_t>(common);
    i_ = common;
  }
};

const KindOf<slice, SliceStep> kSliceKind({ValueKind::Array, ValueKind::FixedArray}, newSlice);

}  // namespace

const ContainerKind& SliceKind() { return kSliceKind; }

std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v) {
  return NewContainer(kSliceKind, c, lhs, rhs, v);
}

void slice::openString(RenderContext& ctx, std::string_view key) const {
  AppendArrayOpening(ctx, key, lhs_.TypeLabel());
}

}  // namespace kestrel::diff
