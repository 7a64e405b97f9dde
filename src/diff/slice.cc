#include "diff/slice.h"

#include <algorithm>
#include <charconv>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/scalar.h"

namespace kestrel::diff {
std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "slice")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "slice")};
  return {lhs.type()->elem->kind != rhs.type()->elem->kind, Error()};
}

slice::slice(const Value& lhs, const Value& rhs, std::vector<Entry> diffs,
             std::vector<size_t> indices, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)), indices_(std::move(indices)) {
  for (Entry& e : diffs_) Adopt(e.child.get());
  SetClassification(t);
}

std::unique_ptr<slice> slice::Lazy(const Value& lhs, const Value& rhs) {
  auto s =
      std::make_unique<slice>(lhs, rhs, std::vector<Entry>{}, std::vector<size_t>{}, Identical);
  s->SetLazy();
  return s;
}

void slice::Materialize() {
  size_t n = lhs_.Len();
  diffs_.reserve(n);
  for (size_t i = 0; i < n; ++i) diffs_.push_back({nullptr, &lhs_.Element(i), &rhs_.Element(i)});
}

const std::vector<slice::Entry>& slice::diffs() {
  EnsureChildren();
  for (size_t i = 0; i < diffs_.size(); ++i) SlotAt(i);
  return diffs_;
}

Type slice::OwnClassification() const {
  auto [differ, err] = sliceTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy()) return Identical;
  return ContentDiffer;
}

void slice::ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) {
  for (Entry& e : diffs_) {
    if (e.child) out.push_back(std::move(e.child));
  }
  diffs_.clear();
}

void slice::AppendPathSegment(std::string& path, size_t i) const {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index(i));
  path.push_back('[');
  path.append(digits, end);
  path.push_back(']');
}

void slice::openString(RenderContext& ctx, std::string_view key) const {
  ctx.out.push_back(' ');
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  if (!ctx.output.JSON && ctx.output.ShowTypes) {
    ctx.out.append(lhs_.TypeLabel());
    ctx.out.push_back(' ');
  }
  ctx.out.push_back('[');
}

void slice::AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const {
  AppendContainerAsLeaf(ctx, key, t, lhs_, rhs_);
}

void slice::AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                             Type t) const {
  AppendContainerAsLeafStrings(lines, line_prefix, t, lhs_, rhs_);
}

}  // namespace kestrel::diff
