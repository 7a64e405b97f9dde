#include "diff/slice.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "diff/build.h"
#include "diff/scalar.h"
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
    }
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
    return std::make_unique<slice>(lhs_, rhs_, TakeEntries(), t, children_, EntryList<IndexPair>{});
  }

  void AppendChildSegment(std::string& path) const override { AppendIndexSegment(path, i_ - 1); }

  // Every position after the leading run is a child.
  size_t MostListed() const { return std::max(lhs_.Len(), rhs_.Len()) - children_; }

  void Record(std::unique_ptr<Differ> node) { HoldOrList(std::move(node)); }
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
