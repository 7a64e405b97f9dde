#include "diff/map.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "diff/build.h"
#include "diff/errors.h"
#include "diff/format.h"
#include "diff/scalar.h"
#include "diff/walk.h"
#include "jpath/jpath.h"

namespace kestrel::diff {
namespace {

// Compares byte strings as unsigned bytes; a prefix sorts first.
int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Members of both objects are sorted by key and the key types are the same,
// so the union is a merge.
bool Mergeable(const Value& lhs, const Value& rhs) {
  return lhs.HasStringKeys() && lhs.type()->key == rhs.type()->key;
}

// Key identity for objects whose keys are not plain merged text: same type
// and equal.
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

// The union of the keys of two objects whose keys cannot be merged: left
// keys first, then the right keys the left lacks. Each entry gives the
// member index on each side, or npos.
struct UnionEntry {
  size_t l, r;
};
constexpr size_t npos = static_cast<size_t>(-1);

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
  for (size_t i = 0; i < entries.size(); ++i) AppendPlain(forms[i], entries[i].key);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return CompareBytes(forms[a], forms[b]) < 0; });
  std::vector<mapDiff::Entry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// Turns the pending children from `base` on into entries and pops them.
std::vector<mapDiff::Entry> TakeEntries(Builder& b, size_t base) {
  std::vector<mapDiff::Entry> entries;
  entries.reserve(b.pending.size() - base);
  for (size_t k = base; k < b.pending.size(); ++k) {
    Pending& p = b.pending[k];
    entries.push_back({p.key, MakePendingNode(p, DifferClass::kMapMissing, DifferClass::kMapExcess)});
  }
  b.pending.resize(base);
  return entries;
}

Built Finish(Builder& b, const Value& lhs, const Value& rhs, size_t base, bool sorted,
             Error err) {
  std::vector<mapDiff::Entry> entries = TakeEntries(b, base);
  if (!sorted) SortByPlainForm(entries);
  // After an error the classification is left to be computed on request.
  Type t = err || !b.lazy_ok ? Type{-1} : ContentDiffer;
  return {std::make_unique<mapDiff>(lhs, rhs, std::move(entries), t), std::move(err)};
}

Built BuildMerged(Builder& b, const Value& lhs, const Value& rhs) {
  const StringMember* lm = lhs.StringMembers();
  const StringMember* rm = rhs.StringMembers();
  size_t ln = lhs.ObjectSize(), rn = rhs.ObjectSize();
  const TypeDescriptor* key_type = lhs.type()->key;
  auto key_of = [&](const StringMember& m) { return Value::FromPointer(key_type, m.key); };
  size_t base = b.pending.size();
  bool differs = !b.lazy_ok;
  // Identical members are only recorded once something differs: then the
  // members before it (all paired, so i == j) are recorded too.
  auto start_differing = [&](size_t upto) {
    differs = true;
    for (size_t t = 0; t < upto; ++t) {
      b.pending.push_back({key_of(lm[t]), &lm[t].value, &rm[t].value, nullptr, Pending::kBoth, 0});
    }
  };
  size_t i = 0, j = 0;
  while (i < ln || j < rn) {
    int c = i == ln ? 1 : (j == rn ? -1 : CompareBytes(lm[i].Key(), rm[j].Key()));
    if (c == 0) {
      Built child = b.Diff(lm[i].value, rm[j].value);
      if (child.node != nullptr || child.err) {
        if (!differs) start_differing(i);
        b.pending.push_back(
            {key_of(lm[i]), &lm[i].value, &rm[j].value, std::move(child.node), Pending::kBoth, 0});
        if (child.err) return Finish(b, lhs, rhs, base, true, std::move(child.err));
      } else if (differs) {
        b.pending.push_back({key_of(lm[i]), &lm[i].value, &rm[j].value, nullptr, Pending::kBoth, 0});
      }
      ++i;
      ++j;
    } else if (c < 0) {
      if (!differs) start_differing(i);
      b.pending.push_back({key_of(lm[i]), &lm[i].value, nullptr, nullptr, Pending::kMissing, 0});
      ++i;
    } else {
      if (!differs) start_differing(i);
      b.pending.push_back({key_of(rm[j]), nullptr, &rm[j].value, nullptr, Pending::kExcess, 0});
      ++j;
    }
  }
  if (!differs) return {};
  return Finish(b, lhs, rhs, base, true, Error());
}

Built BuildUnion(Builder& b, const Value& lhs, const Value& rhs) {
  size_t base = b.pending.size();
  bool differs = !b.lazy_ok;
  for (const UnionEntry& k : getKeys(lhs, rhs)) {
    if (k.l != npos && k.r != npos) {
      Built child = b.Diff(lhs.MemberValue(k.l), rhs.MemberValue(k.r));
      differs |= child.node != nullptr || static_cast<bool>(child.err);
      b.pending.push_back({lhs.MemberKey(k.l), &lhs.MemberValue(k.l), &rhs.MemberValue(k.r),
                           std::move(child.node), Pending::kBoth, 0});
      if (child.err) return Finish(b, lhs, rhs, base, false, std::move(child.err));
    } else if (k.l != npos) {
      differs = true;
      b.pending.push_back(
          {lhs.MemberKey(k.l), &lhs.MemberValue(k.l), nullptr, nullptr, Pending::kMissing, 0});
    } else {
      differs = true;
      b.pending.push_back(
          {rhs.MemberKey(k.r), nullptr, &rhs.MemberValue(k.r), nullptr, Pending::kExcess, 0});
    }
  }
  if (!differs && b.lazy_ok) {
    b.pending.resize(base);
    return {};
  }
  return Finish(b, lhs, rhs, base, false, Error());
}

}  // namespace

std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "map")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "map")};
  if (lhs.type()->elem->kind != rhs.type()->elem->kind) return {true, Error()};
  return {lhs.type()->key->kind != rhs.type()->key->kind, Error()};
}

Built buildMap(Builder& b, const Value& lhs, const Value& rhs) {
  auto [differ, err] = mapTypesDiffer(lhs, rhs);
  if (err) return {std::make_unique<mapDiff>(lhs, rhs, std::vector<mapDiff::Entry>{}, InvalidType), err};
  if (differ) return {std::make_unique<mapDiff>(lhs, rhs, std::vector<mapDiff::Entry>{}, TypesDiffer), Error()};
  return Mergeable(lhs, rhs) ? BuildMerged(b, lhs, rhs) : BuildUnion(b, lhs, rhs);
}

std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v) {
  Builder b(c, v);
  Built built = buildMap(b, lhs, rhs);
  if (built.node == nullptr) built.node = mapDiff::Lazy(lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

mapDiff::mapDiff(const Value& lhs, const Value& rhs, std::vector<Entry> diffs, Type t)
    : lhs_(lhs), rhs_(rhs), diffs_(std::move(diffs)) {
  for (Entry& e : diffs_) Adopt(e.child.get());
  if (t.value >= 0) SetClassification(t);
}

std::unique_ptr<mapDiff> mapDiff::Lazy(const Value& lhs, const Value& rhs) {
  auto m = std::make_unique<mapDiff>(lhs, rhs, std::vector<Entry>{}, Identical);
  m->lazy_ = true;
  return m;
}

void mapDiff::Materialize() {
  lazy_ = false;
  if (Mergeable(lhs_, rhs_)) {
    const StringMember* lm = lhs_.StringMembers();
    const StringMember* rm = rhs_.StringMembers();
    size_t n = lhs_.ObjectSize();
    diffs_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      diffs_.push_back({Value::FromPointer(lhs_.type()->key, lm[i].key),
                        IdenticalNode(lm[i].value, rm[i].value)});
    }
  } else {
    for (const UnionEntry& k : getKeys(lhs_, rhs_)) {
      diffs_.push_back(
          {lhs_.MemberKey(k.l), IdenticalNode(lhs_.MemberValue(k.l), rhs_.MemberValue(k.r))});
    }
    SortByPlainForm(diffs_);
  }
  for (Entry& e : diffs_) Adopt(e.child.get());
}

const std::vector<mapDiff::Entry>& mapDiff::diffs() {
  if (lazy_) Materialize();
  return diffs_;
}

Type mapDiff::Classify() const {
  auto [differ, err] = mapTypesDiffer(lhs_, rhs_);
  if (err) return InvalidType;
  if (differ) return TypesDiffer;
  if (lazy_) return Identical;
  for (const Entry& e : diffs_) {
    if (e.child->Diff() != Identical) return ContentDiffer;
  }
  return Identical;
}

void mapDiff::mapKeyString(std::string& out, const Value& key, const Output& output) {
  if (output.JSON) {
    AppendQuotedKey(out, key);
  } else {
    AppendPlain(out, key);
  }
  out.append(": ");
}

void mapDiff::openString(RenderContext& ctx, std::string_view key) const {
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

void mapDiff::AppendIndent(RenderContext& ctx, std::string_view key) const {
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
      mapKeyString(ctx.keys, e.key, ctx.output);
      // The child reads its key before it renders anything of its own, so
      // the view stays valid for as long as it is used.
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

void mapDiff::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  Type t = Diff();
  if (t == TypesDiffer) {
    AppendTypedLine(lines, line_prefix, "- ", lhs_);
    AppendTypedLine(lines, line_prefix, "+ ", rhs_);
  } else if (t == ContentDiffer) {
    lines.push_back(std::string(line_prefix) + "{");
    std::string child_prefix(line_prefix);
    for (const Entry& e : diffs_) {
      child_prefix.resize(line_prefix.size());
      AppendPlain(child_prefix, e.key);
      child_prefix.append(": ");
      e.child->AppendStrings(lines, child_prefix);
    }
    lines.push_back(std::string(line_prefix) + "}");
  } else if (t == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs_);
  }
}

Error mapDiff::WalkChildren(WalkState& state) {
  if (lazy_) Materialize();
  size_t base = state.path.size();
  for (Entry& e : diffs_) {
    state.path.resize(base);
    state.path.push_back('.');
    jpath::AppendEscapedKey(state.path, e.key);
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

void mapMissing::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendLeafLine(ctx, '-', key, value_, Colorizer::kRed);
}
void mapMissing::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "- ", value_);
}
void mapExcess::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendLeafLine(ctx, '+', key, value_, Colorizer::kGreen);
}
void mapExcess::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "+ ", value_);
}

}  // namespace kestrel::diff
