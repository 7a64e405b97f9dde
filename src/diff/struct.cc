#include "diff/struct.h"

#include <algorithm>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/scalar.h"
#include "jpath/jpath.h"
#include "text/bytes.h"

namespace kestrel::diff {

void SortByName(std::vector<structDiff::Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const structDiff::Entry& a, const structDiff::Entry& b) {
              return text::CompareBytes(a.name, b.name) < 0;
            });
}

namespace {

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

}  // namespace

std::pair<bool, Error> structTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "struct")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "struct")};
  return {!Converts(lhs.type(), rhs.type()), Error()};
}

structDiff::structDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)) {
  for (Entry& e : diffs_) Adopt(e.child.get());
  SetClassification(t);
}

std::unique_ptr<structDiff> structDiff::Lazy(const Value& lhs, const Value& rhs) {
  auto s = std::make_unique<structDiff>(lhs, rhs, std::vector<Entry>{}, Identical);
  s->SetLazy();
  return s;
}

void structDiff::Materialize() {
  const auto& fields = lhs_.type()->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].exported) continue;
    diffs_.push_back({fields[i].name, nullptr, &lhs_.Field(i), &rhs_.Field(i)});
  }
  SortByName(diffs_);
}

const std::vector<structDiff::Entry>& structDiff::diffs() {
  EnsureChildren();
  for (size_t i = 0; i < diffs_.size(); ++i) SlotAt(i);
  return diffs_;
}

Type structDiff::OwnClassification() const {
  auto [differ, err] = structTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy()) return Identical;
  return ContentDiffer;
}

void structDiff::ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) {
  for (Entry& e : diffs_) {
    if (e.child) out.push_back(std::move(e.child));
  }
  diffs_.clear();
}

void structDiff::AppendPathSegment(std::string& path, size_t i) const {
  path.push_back('.');
  jpath::AppendEscapedText(path, diffs_[i].name);
}

void structDiff::openString(RenderContext& ctx, std::string_view key) const {
  AppendObjectOpening(ctx, key, lhs_);
}

void structDiff::AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const {
  AppendContainerAsLeaf(ctx, key, t, lhs_, rhs_);
}

void structDiff::AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                                  Type t) const {
  AppendContainerAsLeafStrings(lines, line_prefix, t, lhs_, rhs_);
}

}  // namespace kestrel::diff
