#include "diff/slice.h"

#include <algorithm>
#include <charconv>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/scalar.h"
#include "diff/walk.h"

namespace kestrel::diff {
namespace {

Built Finish(Builder& b, const Value& lhs, const Value& rhs, size_t base, Error err) {
  std::vector<std::unique_ptr<Differ>> diffs;
  diffs.reserve(b.pending.size() - base);
  for (size_t k = base; k < b.pending.size(); ++k) {
    diffs.push_back(
        MakePendingNode(b.pending[k], DifferClass::kSliceMissing, DifferClass::kSliceExcess));
  }
  b.pending.resize(base);
  Type t = err || !b.lazy_ok ? Type{-1} : ContentDiffer;
  return {std::make_unique<slice>(lhs, rhs, std::move(diffs), std::vector<size_t>{}, t),
          std::move(err)};
}

}  // namespace

std::pair<bool, Error> sliceTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "slice")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "slice")};
  return {lhs.type()->elem->kind != rhs.type()->elem->kind, Error()};
}

Built buildSlice(Builder& b, const Value& lhs, const Value& rhs) {
  auto [differ, err] = sliceTypesDiffer(lhs, rhs);
  if (err || differ) {
    return {std::make_unique<slice>(lhs, rhs, std::vector<std::unique_ptr<Differ>>{},
                                    std::vector<size_t>{}, err ? InvalidType : TypesDiffer),
            err};
  }
  const Value* l = lhs.Elements();
  const Value* r = rhs.Elements();
  size_t ln = lhs.Len(), rn = rhs.Len(), n = std::max(ln, rn);
  size_t base = b.pending.size();
  bool differs = !b.lazy_ok;
  // Identical elements are only recorded once something differs.
  auto start_differing = [&](size_t upto) {
    differs = true;
    for (size_t t = 0; t < upto; ++t) {
      b.pending.push_back({Value(), &l[t], &r[t], nullptr, Pending::kBoth, t});
    }
  };
  for (size_t i = 0; i < n; ++i) {
    if (i < ln && i < rn) {
      Built child = b.Diff(l[i], r[i]);
      if (child.node != nullptr || child.err) {
        if (!differs) start_differing(i);
        b.pending.push_back({Value(), &l[i], &r[i], std::move(child.node), Pending::kBoth, i});
        if (child.err) return Finish(b, lhs, rhs, base, std::move(child.err));
      } else if (differs) {
        b.pending.push_back({Value(), &l[i], &r[i], nullptr, Pending::kBoth, i});
      }
    } else {
      if (!differs) start_differing(i);
      if (i < rn) {
        b.pending.push_back({Value(), nullptr, &r[i], nullptr, Pending::kExcess, i});
      } else {
        b.pending.push_back({Value(), &l[i], nullptr, nullptr, Pending::kMissing, i});
      }
    }
  }
  if (!differs) return {};
  return Finish(b, lhs, rhs, base, Error());
}

std::pair<std::unique_ptr<Differ>, Error> newSlice(const config& c, const Value& lhs,
                                                   const Value& rhs, visited& v) {
  Builder b(c, v);
  Built built = buildSlice(b, lhs, rhs);
  if (built.node == nullptr) built.node = slice::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

slice::slice(const Value& lhs, const Value& rhs, std::vector<std::unique_ptr<Differ>> diffs,
             std::vector<size_t> indices, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)), indices_(std::move(indices)) {
  for (auto& d : diffs_) Adopt(d.get());
  if (t.value >= 0) SetClassification(t);
}

std::unique_ptr<slice> slice::Lazy(const Value& lhs, const Value& rhs) {
  auto s = std::make_unique<slice>(lhs, rhs, std::vector<std::unique_ptr<Differ>>{},
                                   std::vector<size_t>{}, Identical);
  s->lazy_ = true;
  return s;
}

void slice::Materialize() {
  lazy_ = false;
  size_t n = lhs_.Len();
  diffs_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    diffs_.push_back(IdenticalNode(lhs_.Element(i), rhs_.Element(i)));
    Adopt(diffs_.back().get());
  }
}

const std::vector<std::unique_ptr<Differ>>& slice::diffs() {
  if (lazy_) Materialize();
  return diffs_;
}

Type slice::Classify() const {
  auto [differ, err] = sliceTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy_) return Identical;
  for (const auto& d : diffs_) {
    if (d->Diff() != Identical) return ContentDiffer;
  }
  return Identical;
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

void slice::AppendIndent(RenderContext& ctx, std::string_view key) const {
  Type t = Diff();
  if (t == TypesDiffer) {
    AppendPairLines(ctx, key, lhs_, rhs_);
  } else if (t == ContentDiffer) {
    openString(ctx, key);
    ctx.out.push_back('\n');
    size_t prefix_len = ctx.prefix.size();
    ctx.prefix.append(ctx.output.Indent);
    bool any = false;
    for (const auto& d : diffs_) {
      size_t mark = ctx.out.size();
      if (any) ctx.out.append(ctx.sep());
      size_t body = ctx.out.size();
      d->AppendIndent(ctx, "");
      if (ctx.out.size() == body) {
        ctx.out.resize(mark);
      } else {
        any = true;
      }
    }
    ctx.prefix.resize(prefix_len);
    ctx.out.append("\n ");
    ctx.out.append(ctx.prefix);
    ctx.out.push_back(']');
  } else if (t == Identical) {
    AppendLeafLine(ctx, ' ', key, lhs_, Colorizer::kNone);
  }
}

void slice::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  Type t = Diff();
  if (t == TypesDiffer) {
    AppendTypedLine(lines, line_prefix, "- ", lhs_);
    AppendTypedLine(lines, line_prefix, "+ ", rhs_);
  } else if (t == ContentDiffer) {
    lines.push_back(std::string(line_prefix) + "[");
    for (const auto& d : diffs_) d->AppendStrings(lines, line_prefix);
    lines.push_back(std::string(line_prefix) + "]");
  } else if (t == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs_);
  }
}

Error slice::WalkChildren(WalkState& state) {
  if (lazy_) Materialize();
  size_t base = state.path.size();
  char digits[24];
  for (size_t i = 0; i < diffs_.size(); ++i) {
    state.path.resize(base);
    state.path.push_back('[');
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index(i));
    state.path.append(digits, end);
    state.path.push_back(']');
    auto [replacement, err] = walkStep(state, this, diffs_[i].get());
    if (err) {
      state.path.resize(base);
      return err;
    }
    if (replacement) Replace(diffs_[i], std::move(replacement));
  }
  state.path.resize(base);
  return Error();
}

void sliceMissing::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendLeafLine(ctx, '-', key, value_, Colorizer::kRed);
}
void sliceMissing::AppendStrings(std::vector<std::string>& lines,
                                 std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "- ", value_);
}
void sliceExcess::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendLeafLine(ctx, '+', key, value_, Colorizer::kGreen);
}
void sliceExcess::AppendStrings(std::vector<std::string>& lines,
                                std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "+ ", value_);
}

}  // namespace kestrel::diff
