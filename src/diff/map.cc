#include "diff/map.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/pages.h"
#include "diff/build.h"
#include "diff/scalar.h"
#include "format/format.h"
#include "kestrel/errors.h"
#include "kestrel/jpath.h"
#include "text/bytes.h"
#include "text/controls.h"

namespace kestrel::diff {

// Members of both objects are sorted by key and the key types are the same,
// so the union is a merge.
bool Mergeable(const Value& lhs, const Value& rhs) {
  return lhs.HasStringKeys() && lhs.type()->key == rhs.type()->key;
}

namespace {

// Whether merged entries, in the order of their key bytes, are in output
// order: unless the key type has a text conversion, a key's plain form is
// its bytes. Asked once the entries are made, so that pairs found identical
// (nearly all) never ask.
bool MergeOrderIsOutputOrder(const Value& object) { return !object.type()->key->text; }

}  // namespace

std::vector<UnionEntry> getKeys(const Value& lhs, const Value& rhs) {
  std::unordered_map<Value, size_t, KeyHasher, KeyEqualTo> right;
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
void SortByPlainForm(std::vector<MapEntry>& entries) {
  std::vector<std::string> forms(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) format::AppendPlain(forms[i], entries[i].key);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return text::CompareBytes(forms[a], forms[b]) < 0; });
  std::vector<MapEntry> sorted;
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

void mapDiff::Materialize() {
  if (Mergeable(lhs_, rhs_)) {
    const char* const* lk = lhs_.StringKeys();
    const Value* lv = lhs_.StringValues();
    const Value* rv = rhs_.StringValues();
    size_t n = lhs_.ObjectSize();
    diffs_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      diffs_.push_back({Value::FromPointer(lhs_.type()->key, lk[i]), nullptr, &lv[i], &rv[i]});
    }
    if (!MergeOrderIsOutputOrder(lhs_)) SortByPlainForm(diffs_);
  } else {
    for (const UnionEntry& k : getKeys(lhs_, rhs_)) {
      diffs_.push_back(
          {lhs_.MemberKey(k.l), nullptr, &lhs_.MemberValue(k.l), &rhs_.MemberValue(k.r)});
    }
    SortByPlainForm(diffs_);
  }
}

namespace {

// Builds a mapDiff. Objects with Mergeable keys are walked in step, key
// order on both sides; others pair their members through getKeys.
class mapStep final : public EntryStep<mapStep, MapEntry> {
 public:
  static bool SameTypes(const Value& lhs, const Value& rhs) {
    const TypeDescriptor* l = lhs.type();
    const TypeDescriptor* r = rhs.type();
    return l != nullptr && r != nullptr && l->elem->kind == r->elem->kind &&
           l->key->kind == r->key->kind;
  }

  void Start(const Value& lhs, const Value& rhs, bool lazy_ok) override {
    merged_ = Mergeable(lhs, rhs);
    // Only merged objects can tell which children came before the first
    // difference; a key union records from the start.
    Reset(lhs, rhs, !lazy_ok || !merged_);
    j_ = 0;
    if (!merged_) keys_ = getKeys(lhs, rhs);
  }

  bool Next(const Value*& lhs, const Value*& rhs) override {
    return merged_ ? NextMerged(lhs, rhs) : NextUnion(lhs, rhs);
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    if (!merged_ || !MergeOrderIsOutputOrder(lhs_)) SortByPlainForm(entries_);
    return std::make_unique<mapDiff>(lhs_, rhs_, std::move(entries_), t);
  }

  // Merged objects: every member before `upto` was paired (i == j).
  void StartRecording(size_t upto) {
    recording_ = true;
    const char* const* lk = lhs_.StringKeys();
    const Value* lv = lhs_.StringValues();
    const Value* rv = rhs_.StringValues();
    const TypeDescriptor* key_type = lhs_.type()->key;
    // The union has at most ln + rn keys and mostly max(ln, rn). A large
    // list gets room for all of them, since capacity never touched costs no
    // memory there, while growing would briefly hold two copies; a small
    // one shares its pages with its neighbours, so it gets what it usually
    // needs and grows in the rare other case.
    size_t ln = lhs_.ObjectSize(), rn = rhs_.ObjectSize();
    if ((ln + rn) * sizeof(MapEntry) >= kHugePageMinimum) {
      ReserveHuge(entries_, ln + rn);
    } else {
      entries_.reserve(std::max(ln, rn));
    }
    for (size_t t = 0; t < upto; ++t) {
      entries_.push_back({Value::FromPointer(key_type, lk[t]), nullptr, &lv[t], &rv[t]});
    }
  }

  void Record(std::unique_ptr<Differ> node) {
    entries_.push_back({cur_key_, std::move(node), cur_lhs_, cur_rhs_});
  }

 private:
  bool NextUnion(const Value*& lhs, const Value*& rhs) {
    while (i_ < keys_.size()) {
      const UnionEntry& k = keys_[i_++];
      if (k.l != npos && k.r != npos) {
        cur_lhs_ = lhs = &lhs_.MemberValue(k.l);
        cur_rhs_ = rhs = &rhs_.MemberValue(k.r);
        cur_key_ = lhs_.MemberKey(k.l);
        return true;
      }
      any = true;
      if (k.l != npos) {
        const Value& v = lhs_.MemberValue(k.l);
        entries_.push_back({lhs_.MemberKey(k.l), std::make_unique<mapMissing>(v), &v, nullptr});
      } else {
        const Value& v = rhs_.MemberValue(k.r);
        entries_.push_back({rhs_.MemberKey(k.r), std::make_unique<mapExcess>(v), nullptr, &v});
      }
    }
    return false;
  }

  bool NextMerged(const Value*& lhs, const Value*& rhs) {
    const char* const* lk = lhs_.StringKeys();
    const Value* lv = lhs_.StringValues();
    const char* const* rk = rhs_.StringKeys();
    const Value* rv = rhs_.StringValues();
    size_t ln = lhs_.ObjectSize(), rn = rhs_.ObjectSize();
    const TypeDescriptor* key_type = lhs_.type()->key;
    while (i_ < ln || j_ < rn) {
      int c =
          i_ == ln
              ? 1
              : (j_ == rn ? -1 : text::CompareBytes(StrRep::View(lk[i_]), StrRep::View(rk[j_])));
      if (c == 0) {
        const Value& a = lv[i_];
        const Value& b = rv[j_];
        if (IsPlainLeaf(a) && IsPlainLeaf(b)) {
          std::unique_ptr<Differ> node = LeafNode(a, b);
          if (node != nullptr || recording_) {
            if (node != nullptr && !recording_) StartRecording(i_);
            any |= node != nullptr;
            entries_.push_back({Value::FromPointer(key_type, lk[i_]), std::move(node), &a, &b});
          }
          ++i_;
          ++j_;
          continue;
        }
        current_ = i_;
        cur_lhs_ = lhs = &a;
        cur_rhs_ = rhs = &b;
        cur_key_ = Value::FromPointer(key_type, lk[i_]);
        ++i_;
        ++j_;
        return true;
      }
      if (!recording_) StartRecording(i_);
      any = true;
      if (c < 0) {
        const Value& v = lv[i_];
        entries_.push_back(
            {Value::FromPointer(key_type, lk[i_]), std::make_unique<mapMissing>(v), &v, nullptr});
        ++i_;
      } else {
        const Value& v = rv[j_];
        entries_.push_back(
            {Value::FromPointer(key_type, rk[j_]), std::make_unique<mapExcess>(v), nullptr, &v});
        ++j_;
      }
    }
    return false;
  }

  bool merged_ = false;  // keys merged in order, else a key union
  size_t j_ = 0;         // merged: the next right member
  std::vector<UnionEntry> keys_;
  Value cur_key_;
};

const KindOf<mapDiff, mapStep> kMapKind{};

}  // namespace

const ContainerKind& mapKind() { return kMapKind; }

std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v) {
  return NewContainer(kMapKind, c, lhs, rhs, v);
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
    format::AppendQuotedKey(out, key);  // quoted: nothing left to escape
  } else if (!output.TerminalSafe) {
    format::AppendPlain(out, key);
  } else {
    size_t mark = out.size();
    format::AppendPlain(out, key);
    text::EscapeControls(out, mark, text::ControlEscapes::kPlain);
  }
  out.append(": ");
}

void mapDiff::openString(RenderContext& ctx, std::string_view key) const {
  AppendObjectOpening(ctx, key, lhs_);
}

}  // namespace kestrel::diff
