#include "diff/map.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "base/parallel.h"
#include "diff/build.h"
#include "diff/scalar.h"
#include "diff/split.h"
#include "format/format.h"
#include "kestrel/errors.h"
#include "text/bytes.h"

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
  std::unordered_map<Value, uint32_t, KeyHasher, KeyEqualTo> right;
  uint32_t ln = static_cast<uint32_t>(lhs.ObjectSize());
  uint32_t rn = static_cast<uint32_t>(rhs.ObjectSize());
  right.reserve(rn);
  for (uint32_t j = 0; j < rn; ++j) right.emplace(rhs.MemberKey(j), j);
  std::vector<UnionEntry> keys;
  // The union has at least as many keys as the larger side, and mostly no
  // more.
  keys.reserve(std::max(ln, rn));
  std::vector<bool> seen(rn, false);
  for (uint32_t i = 0; i < ln; ++i) {
    auto it = right.find(lhs.MemberKey(i));
    if (it == right.end()) {
      keys.push_back({i, kAbsent});
    } else {
      keys.push_back({i, it->second});
      seen[it->second] = true;
    }
  }
  for (uint32_t j = 0; j < rn; ++j) {
    if (!seen[j]) keys.push_back({kAbsent, j});
  }
  return keys;
}

// Puts entries whose keys are not merged text into output order.
void SortByPlainForm(EntryList<MapEntry>& entries, const Value& lhs, const Value& rhs) {
  std::vector<std::string> forms(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const MapEntry& e = entries[i];
    format::AppendPlain(forms[i], e.l != kAbsent ? lhs.MemberKey(e.l) : rhs.MemberKey(e.r));
  }
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return text::CompareBytes(forms[a], forms[b]) < 0; });
  EntryList<MapEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) {
    sorted.push_back(std::move(entries[i]));
    sorted[sorted.size() - 1].at = static_cast<uint32_t>(sorted.size() - 1);
  }
  entries = std::move(sorted);
}

std::pair<bool, Error> mapTypesDiffer(const Value& lhs, const Value& rhs) {
  if (lhs.IsNull()) return {true, NewErrInvalidType(lhs, "map")};
  if (rhs.IsNull()) return {true, NewErrInvalidType(rhs, "map")};
  if (lhs.type()->elem->kind != rhs.type()->elem->kind) return {true, Error()};
  return {lhs.type()->key->kind != rhs.type()->key->kind, Error()};
}

void mapDiff::Materialize() {
  size_t ln = lhs_.ObjectSize(), rn = rhs_.ObjectSize();
  // The comparison refuses objects too large to index (see MapStep::Start).
  if (!Indexable(ln + rn)) return;
  if (Mergeable(lhs_, rhs_)) {
    // An identical pair: member i on the left has the key of member i on
    // the right, so in key order every child is of the leading run.
    count_ = static_cast<uint32_t>(ln);
    if (!MergeOrderIsOutputOrder(lhs_)) SortMerged();
    return;
  }
  std::vector<UnionEntry> keys = getKeys(lhs_, rhs_);
  diffs_.reserve(keys.size());
  for (const UnionEntry& k : keys) diffs_.push_back({nullptr, k.l, k.r});
  SortByPlainForm(diffs_, lhs_, rhs_);
  count_ = static_cast<uint32_t>(diffs_.size());
}

void mapDiff::SortMerged() {
  ListRuns();
  SortByPlainForm(diffs_, lhs_, rhs_);
  cursor_ = 0;
}

namespace {

// Builds a mapDiff. Objects with Mergeable keys are walked in step, key
// order on both sides, their identical pairs held in runs; others pair
// their members through getKeys and record every child.
class MapStep final : public EntryStep<MapStep, MapEntry> {
 public:
  static bool SameTypes(const Value& lhs, const Value& rhs) {
    const TypeDescriptor* l = lhs.type();
    const TypeDescriptor* r = rhs.type();
    return l != nullptr && r != nullptr && l->elem->kind == r->elem->kind &&
           l->key->kind == r->key->kind;
  }

  void Start(const Value& lhs, const Value& rhs, bool) override {
    Reset(lhs, rhs);
    merged_ = Mergeable(lhs, rhs);
    j_ = 0;
    keys_.clear();
    // The union of the keys, and so the list, has at most ln + rn members.
    size_t ln = lhs.ObjectSize(), rn = rhs.ObjectSize();
    if (!Indexable(ln + rn)) {
      // Refused, with no children: an empty key union.
      error = ErrTooLarge(ln >= rn ? lhs : rhs);
      merged_ = false;
      return;
    }
    if (!merged_) {
      keys_ = getKeys(lhs, rhs);
      entries_.reserve(keys_.size());
      return;
    }
    if (builder->may_split && MaySplitBuild(std::max(ln, rn)) && MergeOrderIsOutputOrder(lhs)) {
      Split();
    }
  }

  bool Next(const Value*& lhs, const Value*& rhs) override {
    return merged_ ? NextMerged(lhs, rhs) : NextUnion(lhs, rhs);
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    if (!merged_) {
      SortByPlainForm(entries_, lhs_, rhs_);
      return std::make_unique<mapDiff>(lhs_, rhs_, TakeEntries(), t);
    }
    if (!MergeOrderIsOutputOrder(lhs_)) {
      auto node = std::make_unique<mapDiff>(lhs_, rhs_, TakeEntries(), t, children_);
      node->SortMerged();
      return node;
    }
    uint32_t bits = LeafPairBits();
    if (bits == 0) return std::make_unique<mapDiff>(lhs_, rhs_, TakeEntries(), t, children_);
    // Two records of the same keys with some scalars changed, the most
    // common pair of a differing array of records: no list at all.
    auto node = std::make_unique<mapDiff>(lhs_, rhs_, EntryList<MapEntry>{}, t, children_);
    node->SetLeafPairs(bits);
    return node;
  }

  void AppendChildSegment(std::string& path) const override {
    Value key = lhs_.MemberKey(cur_l_);
    AppendSegment(
        path,
        {false, 0, key.kind() == ValueKind::String ? key.AsString() : std::string_view(), key});
  }

  // Merged objects, asked at the first entry: the union has at most
  // ln + rn - children_ keys more, the leading run's pairs being one key
  // each.
  size_t MostListed() const {
    return lhs_.ObjectSize() + rhs_.ObjectSize() - 2 * size_t{children_};
  }

  void Record(std::unique_ptr<Differ> node) {
    if (merged_) {
      HoldOrList(std::move(node), cur_l_, cur_r_);
    } else {
      entries_.push_back({std::move(node), cur_l_, cur_r_});
    }
  }

 private:
  bool NextUnion(const Value*& lhs, const Value*& rhs) {
    while (i_ < keys_.size()) {
      const UnionEntry& k = keys_[i_++];
      if (k.l != kAbsent && k.r != kAbsent) {
        cur_l_ = k.l;
        cur_r_ = k.r;
        lhs = &lhs_.MemberValue(k.l);
        rhs = &rhs_.MemberValue(k.r);
        return true;
      }
      any = true;
      if (k.l != kAbsent) {
        entries_.push_back({std::make_unique<mapMissing>(lhs_.MemberValue(k.l)), k.l, kAbsent});
      } else {
        entries_.push_back({std::make_unique<mapExcess>(rhs_.MemberValue(k.r)), kAbsent, k.r});
      }
    }
    return false;
  }

  bool NextMerged(const Value*& lhs, const Value*& rhs) {
    // Merged objects have text keys on both sides.
    const char* const* lk = lhs_.StringKeys();
    const char* const* rk = rhs_.StringKeys();
    const Value* lv = lhs_.StringValues();
    const Value* rv = rhs_.StringValues();
    size_t ln = lhs_.ObjectSize(), rn = rhs_.ObjectSize();
    while (i_ < ln || j_ < rn) {
      // Both sizes are Indexable, so are the positions.
      uint32_t i = static_cast<uint32_t>(i_), j = static_cast<uint32_t>(j_);
      int c = i == ln
                  ? 1
                  : (j == rn ? -1 : text::CompareBytes(StrRep::View(lk[i]), StrRep::View(rk[j])));
      if (c == 0) {
        const Value& a = lv[i];
        const Value& b = rv[j];
        ++i_;
        ++j_;
        if (IsPlainLeaf(a) && IsPlainLeaf(b)) {
          HoldOrListLeaf(a, b, i, j);
          continue;
        }
        cur_l_ = i;
        cur_r_ = j;
        lhs = &a;
        rhs = &b;
        return true;
      }
      any = true;
      if (c < 0) {
        List({std::make_unique<mapMissing>(lv[i]), i, kAbsent, 0, j});
        ++i_;
      } else {
        List({std::make_unique<mapExcess>(rv[j]), kAbsent, j, 0, i});
        ++j_;
      }
    }
    return false;
  }

  // Merged objects with many members: the merge in ranges of keys on
  // several threads, each range by a builder of its own, with its own copy
  // of the path stacks, into its own list; the lists are joined in order,
  // their child indices moved by the children of the ranges before. The
  // ranges are cut at keys of the larger object, each found in the other
  // by its bytes. The first failure in order ends the object there, its
  // error the step's, as a failing child's would be.
  void Split() {
    const char* const* lk = lhs_.StringKeys();
    const char* const* rk = rhs_.StringKeys();
    const Value* lv = lhs_.StringValues();
    const Value* rv = rhs_.StringValues();
    size_t ln = lhs_.ObjectSize(), rn = rhs_.ObjectSize();
    if (ln == 0 || rn == 0) return;
    bool leaves = IsPlainLeaf(lv[0]) && IsPlainLeaf(rv[0]);
    size_t pieces =
        PiecesFor(std::max(ln, rn), leaves ? Splits().build_leaves : Splits().build_values);
    if (pieces < 2) return;
    // Range k is [lcut[k], lcut[k + 1]) on the left and the same of rcut
    // on the right.
    bool by_left = ln >= rn;
    const char* const* cut_keys = by_left ? lk : rk;
    const char* const* other_keys = by_left ? rk : lk;
    size_t cut_n = by_left ? ln : rn, other_n = by_left ? rn : ln;
    std::vector<size_t> cut(pieces + 1), other(pieces + 1);
    cut[pieces] = cut_n;
    other[pieces] = other_n;
    for (size_t k = 1; k < pieces; ++k) {
      cut[k] = k * cut_n / pieces;
      std::string_view key = StrRep::View(cut_keys[cut[k]]);
      other[k] =
          static_cast<size_t>(std::lower_bound(other_keys + other[k - 1], other_keys + other_n, key,
                                               [](const char* a, std::string_view b) {
                                                 return text::CompareBytes(StrRep::View(a), b) < 0;
                                               }) -
                              other_keys);
    }
    const std::vector<size_t>& lcut = by_left ? cut : other;
    const std::vector<size_t>& rcut = by_left ? other : cut;
    struct Piece {
      EntryList<MapEntry> entries;
      uint32_t children = 0;  // the range's children, held or listed
      bool any = false;
      bool keep = false;
      Error err;
    };
    std::vector<Piece> results(pieces);
    const Builder& parent = *builder;
    RunPieces(pieces, [&](size_t k) {
      Piece& p = results[k];
      RangeBuilder range(parent);
      Builder& b = range.builder;
      uint32_t i = static_cast<uint32_t>(lcut[k]), j = static_cast<uint32_t>(rcut[k]);
      const uint32_t le = static_cast<uint32_t>(lcut[k + 1]);
      const uint32_t re = static_cast<uint32_t>(rcut[k + 1]);
      // As NextMerged and Record make them, `at` local to the range.
      auto list = [&](MapEntry e) {
        e.at = p.children++;
        p.entries.push_back(std::move(e));
      };
      while (i < le || j < re) {
        int c = i == le
                    ? 1
                    : (j == re ? -1 : text::CompareBytes(StrRep::View(lk[i]), StrRep::View(rk[j])));
        if (c < 0) {
          p.any = true;
          list({std::make_unique<mapMissing>(lv[i]), i, kAbsent, 0, j});
          ++i;
          continue;
        }
        if (c > 0) {
          p.any = true;
          list({std::make_unique<mapExcess>(rv[j]), kAbsent, j, 0, i});
          ++j;
          continue;
        }
        const Value& a = lv[i];
        const Value& bv = rv[j];
        if (IsPlainLeaf(a) && IsPlainLeaf(bv)) {
          if (LeafPairDiffers(a, bv)) {
            p.any = true;
            MapEntry e{nullptr, i, j};
            e.MarkLeafPair();
            list(std::move(e));
          } else {
            ++p.children;
          }
        } else {
          Built child = b.Diff(a, bv);
          if (child.node != nullptr || child.err) {
            (!child.err && child.identical ? p.keep : p.any) = true;
          }
          if (child.node != nullptr) {
            list({std::move(child.node), i, j});
          } else {
            ++p.children;
          }
          if (child.err) {
            p.err = std::move(child.err);
            return;
          }
        }
        ++i;
        ++j;
      }
    });
    size_t listed = 0;
    for (const Piece& p : results) listed += p.entries.size();
    entries_.reserve(listed);
    for (Piece& p : results) {
      for (MapEntry& e : p.entries) {
        e.at += children_;
        entries_.push_back(std::move(e));
      }
      children_ += p.children;
      any |= p.any;
      keep |= p.keep;
      if (p.err) {
        error = std::move(p.err);
        break;
      }
    }
    // Next has nothing left.
    i_ = ln;
    j_ = rn;
  }

  bool merged_ = false;  // keys merged in order, else a key union
  size_t j_ = 0;         // merged: the next right member
  std::vector<UnionEntry> keys_;
  // The member indices of the pair given last.
  uint32_t cur_l_ = 0, cur_r_ = 0;
};

const KindOf<mapDiff, MapStep> kMapKind({ValueKind::Object});

}  // namespace

const ContainerKind& MapKind() { return kMapKind; }

std::pair<std::unique_ptr<Differ>, Error> newMap(const config& c, const Value& lhs,
                                                 const Value& rhs, visited& v) {
  return NewContainer(kMapKind, c, lhs, rhs, v);
}

void mapDiff::AppendListingKey(std::string& out, size_t i) const {
  format::AppendPlain(out, Key(i));
  out.append(": ");
}

void mapDiff::openString(RenderContext& ctx, std::string_view key) const {
  AppendObjectOpening(ctx, key, lhs_);
}

}  // namespace kestrel::diff
