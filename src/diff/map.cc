#include "diff/map.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/scalar.h"
#include "format/format.h"
#include "jpath/jpath.h"
#include "text/bytes.h"

namespace kestrel::diff {

// Members of both objects are sorted by key and the key types are the same,
// so the union is a merge.
bool Mergeable(const Value& lhs, const Value& rhs) {
  return lhs.HasStringKeys() && lhs.type()->key == rhs.type()->key;
}

// Key identity for objects whose keys are not plain merged text: same type
// and equal.
namespace {

struct KeyHash {
  size_t operator()(const Value& k) const {
    size_t h = std::hash<const void*>()(k.type());
    size_t x = k.bits();
    switch (k.kind()) {
      case ValueKind::String:
        x = std::hash<std::string_view>()(k.AsString());
        break;
      case ValueKind::Float64:
        x = k.AsFloat64() == 0 ? 0 : k.bits();
        break;
      case ValueKind::Float32:
        x = k.AsFloat32() == 0 ? 0 : k.bits();
        break;
      case ValueKind::Complex128:
        x = std::hash<double>()(k.Real()) * 31 + std::hash<double>()(k.Imag());
        break;
      default:
        break;
    }
    return h ^ (x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
struct KeyEq {
  bool operator()(const Value& a, const Value& b) const { return ScalarEqual(a, b); }
};

}  // namespace

std::vector<UnionEntry> getKeys(const Value& lhs, const Value& rhs) {
  std::unordered_map<Value, size_t, KeyHash, KeyEq> right;
  size_t rn = rhs.ObjectSize();
  right.reserve(rn);
  for (size_t j = 0; j < rn; ++j) right.emplace(rhs.MemberKey(j), j);
  std::vector<UnionEntry> keys;
  std::vector<bool> seen(rn, false);
  for (size_t i = 0, ln = lhs.ObjectSize(); i < ln; ++i) {
    auto it = right.find(lhs.MemberKey(i));
    if (it == right.end()) {
      keys.push_back({i, npos});
    } else {
      keys.push_back({i, it->second});
      seen[it->second] = true;
    }
  }
  for (size_t j = 0; j < rn; ++j) {
    if (!seen[j]) keys.push_back({npos, j});
  }
  return keys;
}

// Puts entries whose keys are not merged text into output order.
void SortByPlainForm(std::vector<mapDiff::Entry>& entries) {
  std::vector<std::string> forms(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) format::AppendPlain(forms[i], entries[i].key);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return text::CompareBytes(forms[a], forms[b]) < 0; });
  std::vector<mapDiff::Entry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "map")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "map")};
  if (lhs.type()->elem->kind != rhs.type()->elem->kind) return {true, Error()};
  return {lhs.type()->key->kind != rhs.type()->key->kind, Error()};
}

mapDiff::mapDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)) {
  for (Entry& e : diffs_) Adopt(e.child.get());
  SetClassification(t);
}

std::unique_ptr<mapDiff> mapDiff::Lazy(const Value& lhs, const Value& rhs) {
  auto m = std::make_unique<mapDiff>(lhs, rhs, std::vector<Entry>{}, Identical);
  m->SetLazy();
  return m;
}

void mapDiff::Materialize() {
  if (Mergeable(lhs_, rhs_)) {
    const StringMember* lm = lhs_.StringMembers();
    const StringMember* rm = rhs_.StringMembers();
    size_t n = lhs_.ObjectSize();
    diffs_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      diffs_.push_back(
          {Value::FromPointer(lhs_.type()->key, lm[i].key), nullptr, &lm[i].value, &rm[i].value});
    }
  } else {
    for (const UnionEntry& k : getKeys(lhs_, rhs_)) {
      diffs_.push_back(
          {lhs_.MemberKey(k.l), nullptr, &lhs_.MemberValue(k.l), &rhs_.MemberValue(k.r)});
    }
    SortByPlainForm(diffs_);
  }
}

const std::vector<mapDiff::Entry>& mapDiff::diffs() {
  EnsureChildren();
  for (size_t i = 0; i < diffs_.size(); ++i) SlotAt(i);
  return diffs_;
}

Type mapDiff::OwnClassification() const {
  auto [differ, err] = mapTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy()) return Identical;
  return ContentDiffer;
}

void mapDiff::ReleaseChildren(std::vector<std::unique_ptr<Differ>>& out) {
  for (Entry& e : diffs_) {
    if (e.child) out.push_back(std::move(e.child));
  }
  diffs_.clear();
}

void mapDiff::AppendListingKey(std::string& out, size_t i) const {
  format::AppendPlain(out, diffs_[i].key);
  out.append(": ");
}

void mapDiff::AppendPathSegment(std::string& path, size_t i) const {
  path.push_back('.');
  jpath::AppendEscapedKey(path, diffs_[i].key);
}

void mapDiff::mapKeyString(std::string& out, const Value& key, const Output& output) {
  if (output.JSON) {
    format::AppendQuotedKey(out, key);
  } else {
    format::AppendPlain(out, key);
  }
  out.append(": ");
}

void mapDiff::openString(RenderContext& ctx, std::string_view key) const {
  AppendObjectOpening(ctx, key, lhs_);
}

void mapDiff::AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const {
  AppendContainerAsLeaf(ctx, key, t, lhs_, rhs_);
}

void mapDiff::AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                               Type t) const {
  AppendContainerAsLeafStrings(lines, line_prefix, t, lhs_, rhs_);
}

}  // namespace kestrel::diff
