#include "diff/slice.h"

#include <algorithm>
#include <charconv>

#include "base/pages.h"
#include "diff/build.h"
#include "diff/scalar.h"
#include "kestrel/errors.h"

namespace kestrel::diff {

std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "slice")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "slice")};
  return {lhs.type()->elem->kind != rhs.type()->elem->kind, Error()};
}

void slice::Materialize() {
  size_t n = lhs_.Len();
  diffs_.reserve(n);
  for (size_t i = 0; i < n; ++i) diffs_.push_back({nullptr, &lhs_.Element(i), &rhs_.Element(i)});
}

namespace {

// Builds a slice: elements paired by position, the longer array's tail
// missing or excess.
class sliceStep final : public EntryStep<sliceStep, SliceEntry> {
 public:
  static bool SameTypes(const Value& lhs, const Value& rhs) { return SameElementKinds(lhs, rhs); }

  void Start(const Value& lhs, const Value& rhs, bool lazy_ok) override {
    Reset(lhs, rhs, !lazy_ok);
  }

  bool Next(const Value*& lhs, const Value*& rhs) override {
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    size_t ln = lhs_.Len(), rn = rhs_.Len(), n = std::max(ln, rn);
    while (i_ < n) {
      size_t i = i_++;
      if (i < ln && i < rn) {
        if (IsPlainLeaf(l[i]) && IsPlainLeaf(r[i])) {
          std::unique_ptr<Differ> node = LeafNode(l[i], r[i]);
          if (node != nullptr || recording_) {
            if (node != nullptr && !recording_) StartRecording(i);
            any |= node != nullptr;
            entries_.push_back({std::move(node), &l[i], &r[i]});
          }
          continue;
        }
        current_ = i;
        cur_lhs_ = lhs = &l[i];
        cur_rhs_ = rhs = &r[i];
        return true;
      }
      if (!recording_) StartRecording(i);
      any = true;
      if (i < rn) {
        entries_.push_back({std::make_unique<sliceExcess>(r[i]), nullptr, &r[i]});
      } else {
        entries_.push_back({std::make_unique<sliceMissing>(l[i]), &l[i], nullptr});
      }
    }
    return false;
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    return std::make_unique<slice>(lhs_, rhs_, std::move(entries_), t);
  }

  // Every element before `upto` was identical.
  void StartRecording(size_t upto) {
    recording_ = true;
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    ReserveHuge(entries_, std::max(lhs_.Len(), rhs_.Len()));
    for (size_t t = 0; t < upto; ++t) entries_.push_back({nullptr, &l[t], &r[t]});
  }

  void Record(std::unique_ptr<Differ> node) {
    entries_.push_back({std::move(node), cur_lhs_, cur_rhs_});
  }
};

const KindOf<slice, sliceStep> kSliceKind{};

}  // namespace

const ContainerKind& sliceKind() { return kSliceKind; }

std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v) {
  return NewContainer(kSliceKind, c, lhs, rhs, v);
}

void slice::AppendPathSegment(std::string& path, size_t i) const {
  AppendIndexSegment(path, index(i));
}

void slice::openString(RenderContext& ctx, std::string_view key) const {
  AppendArrayOpening(ctx, key, lhs_.TypeLabel());
}

}  // namespace kestrel::diff
