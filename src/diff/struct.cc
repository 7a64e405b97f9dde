#include "diff/struct.h"

#include <algorithm>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/scalar.h"
#include "diff/walk.h"
#include "jpath/jpath.h"

namespace kestrel::diff {
namespace {

void SortByName(std::vector<structDiff::Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const structDiff::Entry& a, const structDiff::Entry& b) {
              // string_view compares as unsigned bytes (char_traits<char>).
              return a.name < b.name;
            });
}

bool Converts(const TypeDescriptor* from, const TypeDescriptor* to) {
  if (from == to) return true;
  if (from->fields.size() != to->fields.size()) return false;
  for (size_t i = 0; i < from->fields.size(); ++i) {
    const FieldDescriptor& a = from->fields[i];
    const FieldDescriptor& b = to->fields[i];
    if (a.name != b.name || a.exported != b.exported || a.type != b.type) return false;
  }
  return true;
}

Built Finish(Builder& b, const Value& lhs, const Value& rhs, size_t base, Error err) {
  const auto& fields = lhs.type()->fields;
  std::vector<structDiff::Entry> entries;
  entries.reserve(b.pending.size() - base);
  for (size_t k = base; k < b.pending.size(); ++k) {
    Pending& p = b.pending[k];
    entries.push_back({fields[p.index].name,
                       MakePendingNode(p, DifferClass::kOther, DifferClass::kOther)});
  }
  b.pending.resize(base);
  SortByName(entries);
  Type t = err || !b.lazy_ok ? Type{-1} : ContentDiffer;
  return {std::make_unique<structDiff>(lhs, rhs, std::move(entries), t), std::move(err)};
}

}  // namespace

std::pair<bool, Error> structTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "struct")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "struct")};
  return {!Converts(lhs.type(), rhs.type()), Error()};
}

Built buildStruct(Builder& b, const Value& lhs, const Value& rhs) {
  auto [differ, err] = structTypesDiffer(lhs, rhs);
  if (err || differ) {
    return {std::make_unique<structDiff>(lhs, rhs, std::vector<structDiff::Entry>{},
                                         err ? InvalidType : TypesDiffer),
            err};
  }
  const auto& fields = lhs.type()->fields;
  size_t base = b.pending.size();
  bool differs = !b.lazy_ok;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].exported) continue;
    Built child = b.Diff(lhs.Field(i), rhs.Field(i));
    differs |= child.node != nullptr || static_cast<bool>(child.err);
    b.pending.push_back(
        {Value(), &lhs.Field(i), &rhs.Field(i), std::move(child.node), Pending::kBoth, i});
    if (child.err) return Finish(b, lhs, rhs, base, std::move(child.err));
  }
  if (!differs && b.lazy_ok) {
    b.pending.resize(base);
    return {};
  }
  return Finish(b, lhs, rhs, base, Error());
}

std::pair<std::unique_ptr<Differ>, Error> newStruct(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v) {
  Builder b(c, v);
  Built built = buildStruct(b, lhs, rhs);
  if (built.node == nullptr) built.node = structDiff::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

structDiff::structDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)) {
  for (Entry& e : diffs_) Adopt(e.child.get());
  if (t.value >= 0) SetClassification(t);
}

std::unique_ptr<structDiff> structDiff::Lazy(const Value& lhs, const Value& rhs) {
  auto s = std::make_unique<structDiff>(lhs, rhs, std::vector<Entry>{}, Identical);
  s->lazy_ = true;
  return s;
}

void structDiff::Materialize() {
  lazy_ = false;
  const auto& fields = lhs_.type()->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].exported) continue;
    diffs_.push_back({fields[i].name, IdenticalNode(lhs_.Field(i), rhs_.Field(i))});
    Adopt(diffs_.back().child.get());
  }
  SortByName(diffs_);
}

const std::vector<structDiff::Entry>& structDiff::diffs() {
  if (lazy_) Materialize();
  return diffs_;
}

Type structDiff::Classify() const {
  auto [differ, err] = structTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy_) return Identical;
  for (const Entry& e : diffs_) {
    if (e.child->Diff() != Identical) return ContentDiffer;
  }
  return Identical;
}

void structDiff::openString(RenderContext& ctx, std::string_view key) const {
  ctx.out.push_back(' ');
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  if (ctx.output.JSON) {
    ctx.out.push_back('{');
    return;
  }
  if (ctx.output.ShowTypes) {
    ctx.out.append(lhs_.TypeLabel());
    ctx.out.push_back(' ');
  }
  ctx.out.append("map[");
}

void structDiff::AppendIndent(RenderContext& ctx, std::string_view key) const {
  Type t = Diff();
  if (t == TypesDiffer) {
    AppendPairLines(ctx, key, lhs_, rhs_);
  } else if (t == ContentDiffer) {
    openString(ctx, key);
    ctx.out.push_back('\n');
    size_t prefix_len = ctx.prefix.size();
    ctx.prefix.append(ctx.output.Indent);
    bool any = false;
    for (const Entry& e : diffs_) {
      size_t mark = ctx.out.size();
      if (any) ctx.out.append(ctx.sep());
      size_t body = ctx.out.size();
      size_t key_start = ctx.keys.size();
      ctx.keys.append(e.name);
      ctx.keys.append(": ");
      std::string_view child_key(ctx.keys.data() + key_start, ctx.keys.size() - key_start);
      e.child->AppendIndent(ctx, child_key);
      ctx.keys.resize(key_start);
      if (ctx.out.size() == body) {
        ctx.out.resize(mark);
      } else {
        any = true;
      }
    }
    ctx.prefix.resize(prefix_len);
    ctx.out.append("\n ");
    ctx.out.append(ctx.prefix);
    ctx.out.push_back(ctx.output.JSON ? '}' : ']');
  } else if (t == Identical) {
    AppendLeafLine(ctx, ' ', key, lhs_, Colorizer::kNone);
  }
}

void structDiff::AppendStrings(std::vector<std::string>& lines,
                               std::string_view line_prefix) const {
  Type t = Diff();
  if (t == TypesDiffer) {
    AppendTypedLine(lines, line_prefix, "- ", lhs_);
    AppendTypedLine(lines, line_prefix, "+ ", rhs_);
  } else if (t == ContentDiffer) {
    lines.push_back(std::string(line_prefix) + "{");
    std::string child_prefix(line_prefix);
    for (const Entry& e : diffs_) {
      child_prefix.resize(line_prefix.size());
      child_prefix.append(e.name);
      child_prefix.append(": ");
      e.child->AppendStrings(lines, child_prefix);
    }
    lines.push_back(std::string(line_prefix) + "}");
  } else if (t == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs_);
  }
}

Error structDiff::WalkChildren(WalkState& state) {
  if (lazy_) Materialize();
  size_t base = state.path.size();
  for (Entry& e : diffs_) {
    state.path.resize(base);
    state.path.push_back('.');
    jpath::AppendEscapedText(state.path, e.name);
    auto [replacement, err] = walkStep(state, this, e.child.get());
    if (err) {
      state.path.resize(base);
      return err;
    }
    if (replacement) Replace(e.child, std::move(replacement));
  }
  state.path.resize(base);
  return Error();
}

}  // namespace kestrel::diff
