// Arrays matched by key and compared as multisets (UseKey, UseUnordered).
//
// An array that a pattern selects is matched in linear time: every key (or,
// for a set, every element) gets a structural hash, the right side's go into
// an open-addressed table, and each left element finds its partner there, a
// hash confirmed by equality. An array that cannot be matched so is handed,
// with a warning, to the step of the alignment in force, as every array that
// no pattern selects is: the one step kind stands for both, so that the
// builder needs no test of its own.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/build.h"
#include "diff/json_hash.h"
#include "diff/rules.h"
#include "diff/slice.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/output.h"

namespace kestrel::diff {

ArrayChoice ChooseFor(const ArrayRules& rules, std::string_view stripped) {
  ArrayChoice choice;
  for (const ArrayRule& rule : rules.rules) {
    if (!rule.matcher.Match(stripped)) continue;
    if (rule.keyed) {
      choice.key = &rule;  // the last one given decides
    } else if (choice.unordered == nullptr) {
      choice.unordered = &rule;
    }
  }
  return choice;
}

std::span<const ElementPair> ElementPairs(const Differ& node) {
  if (node.Class() != DifferClass::kSlice) return {};
  if (const auto* k = dynamic_cast<const keyedSlice*>(&node)) return k->pairs();
  return {};
}

namespace {

// An open-addressed table of element indices by hash, each slot an index
// plus one (0: empty).
class IndexTable {
 public:
  void Reset(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  // Returns the index of an entry with hash `h` for which `same(index)`
  // holds, or kAbsent; with `insert`, adds `index` when there is none.
  template <class Same>
  uint32_t Find(uint64_t h, Same same, bool insert = false, uint32_t index = 0) {
    for (size_t s = h & mask_;; s = (s + 1) & mask_) {
      uint32_t v = slots_[s];
      if (v == 0) {
        if (insert) slots_[s] = index + 1;
        return kAbsent;
      }
      if (same(v - 1)) return v - 1;
    }
  }

 private:
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

// The indices of a longest strictly increasing subsequence of `seq`, marked
// in `in` (patience sorting, O(n log n)).
void MarkIncreasing(const std::vector<uint32_t>& seq, std::vector<uint8_t>& in) {
  std::vector<uint32_t> tails;  // positions in seq
  std::vector<uint32_t> before(seq.size(), kAbsent);
  for (uint32_t p = 0; p < seq.size(); ++p) {
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[p],
                               [&](uint32_t q, uint32_t v) { return seq[q] < v; });
    if (it != tails.begin()) before[p] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(p);
    } else {
      *it = p;
    }
  }
  in.assign(seq.size(), 0);
  for (uint32_t p = tails.empty() ? kAbsent : tails.back(); p != kAbsent; p = before[p]) in[p] = 1;
}

const char* SideName(bool left) { return left ? "left" : "right"; }

// Builds the slice of an array pair: by key or as a set when a pattern
// selects it and it can be matched so, else by the step of the alignment
// in force, to which every call is then handed.
class RuledStep final : public ContainerStep {
 public:
  static bool SameTypes(const Value& lhs, const Value& rhs) { return SameElementKinds(lhs, rhs); }

  void Start(const Value& lhs, const Value& rhs, bool lazy_ok) override {
    lhs_ = lhs;
    rhs_ = rhs;
    any = false;
    keep = false;
    matched_ = false;
    hasher_.set_memo(&builder->hash_memo());
    ArrayChoice choice = ChooseFor(*builder->cfg.rules, builder->stripped_path());
    if (choice.any() && Indexable(lhs.Len() + rhs.Len() + 1)) matched_ = Match(choice);
    if (matched_) return;
    if (base_ == nullptr) {
      base_ = builder->base_arrays->NewStep();
      base_->kind = builder->base_arrays;
      base_->builder = builder;
    }
    base_->Start(lhs, rhs, lazy_ok);
    Sync();
  }

  bool Next(const Value*& lhs, const Value*& rhs) override {
    if (!matched_) {
      bool more = base_->Next(lhs, rhs);
      Sync();
      return more;
    }
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    while (next_ < compare_.size()) {
      const IndexPair& at = indices_[compare_[next_]];
      if (IsPlainLeaf(l[at.l]) && IsPlainLeaf(r[at.r])) {
        std::unique_ptr<Differ> node = LeafNode(l[at.l], r[at.r]);
        any |= node != nullptr;
        Record(std::move(node));
        continue;
      }
      lhs = &l[at.l];
      rhs = &r[at.r];
      return true;
    }
    return false;
  }

  bool Deliver(Built child, Error& err) override {
    if (!matched_) {
      bool failed = base_->Deliver(std::move(child), err);
      Sync();
      return failed;
    }
    if (child.node != nullptr || child.err) {
      (!child.err && child.identical ? keep : any) = true;
      Record(std::move(child.node));
      err = std::move(child.err);
      return static_cast<bool>(err);
    }
    Record(nullptr);
    return false;
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    if (!matched_) {
      std::unique_ptr<Differ> node = base_->Finish(t);
      Sync();
      return node;
    }
    size_t count = entries_.size();
    if (next_ > 0 && next_ < compare_.size()) {
      // A pair failed: the slice ends with it, as a comparison by position
      // ends with the failing element, rather than call the pairs after it
      // identical.
      count = compare_[next_ - 1] + 1;
      entries_.Truncate(count);
      indices_.Truncate(count);
      size_t pairs = 0;
      for (size_t e = 0; e < count; ++e) pairs += child_pair_[e] != kAbsent;
      pairs_.resize(pairs);
      if (!moved_.empty()) moved_.resize(count);
    }
    return std::make_unique<keyedSlice>(lhs_, rhs_, std::move(entries_), t, count,
                                        std::move(indices_), std::move(pairs_), std::move(moved_));
  }

  void AppendChildSegment(std::string& path) const override {
    if (!matched_) {
      base_->AppendChildSegment(path);
      return;
    }
    AppendIndexSegment(path, indices_[compare_[next_]].l);
  }

  void Record(std::unique_ptr<Differ> node) { entries_[compare_[next_++]].child = std::move(node); }

 private:
  // Copies what the builder reads of a step from the one handed the pair.
  void Sync() {
    any = base_->any;
    keep = base_->keep;
    if (base_->error) error = std::move(base_->error);
  }

  // Pairs the elements as `choice` says and lays out the children; false
  // (after a warning) when the array cannot be matched so.
  bool Match(const ArrayChoice& choice);
  bool PairByKey(const ArrayRule& rule);
  bool PairBySet(const ArrayRule& rule);
  // The key of element `e`, hashed into *h, or null (with the reason) when
  // it has none.
  const Value* KeyOf(const Value& e, std::string_view field, uint64_t* h, bool left, size_t i);
  void Warn(const ArrayRule& rule, std::string reason);

  Value lhs_, rhs_;
  bool matched_ = false;
  std::unique_ptr<ContainerStep> base_;

  // Matched: the partner of each left element (kAbsent: none), whether
  // each right one has one, the children and the pairs to compare.
  std::vector<uint32_t> partner_;
  std::vector<uint8_t> taken_;
  EntryList<SliceEntry> entries_;
  EntryList<IndexPair> indices_;
  std::vector<uint32_t> child_pair_;  // per child: its pair, or kAbsent
  std::vector<ElementPair> pairs_;
  std::vector<uint8_t> moved_;     // per child, when some pair moved
  std::vector<uint32_t> compare_;  // the children to compare, in order
  size_t next_ = 0;                // the first of them not yet recorded

  std::vector<uint64_t> lh_, rh_;
  std::vector<const Value*> lk_, rk_;
  IndexTable table_;
  std::string reason_;
  JsonHasher hasher_;
};

void RuledStep::Warn(const ArrayRule& rule, std::string reason) {
  const auto& warn = builder->cfg.rules->warn;
  if (!warn) return;
  warn(ArrayWarning{builder->path(), rule.pattern, rule.field, reason});
}

const Value* RuledStep::KeyOf(const Value& e, std::string_view field, uint64_t* h, bool left,
                              size_t i) {
  auto where = [&] {
    return "element " + std::to_string(i) + " of the " + SideName(left) + " array";
  };
  if (e.kind() != ValueKind::Object || e.IsStream() || !e.HasStringKeys()) {
    reason_ = where() + " is not an object";
    return nullptr;
  }
  const char* const* keys = e.StringKeys();
  size_t n = e.ObjectSize();
  const char* const* at = std::lower_bound(
      keys, keys + n, field, [](const char* k, std::string_view f) { return StrRep::View(k) < f; });
  if (at == keys + n || StrRep::View(*at) != field) {
    reason_ = where() + " has no member \"" + std::string(field) + "\"";
    return nullptr;
  }
  const Value* key = &e.StringValues()[at - keys];
  if (!hasher_.Hash(*key, h)) {
    reason_ = where() + " has a key that is not a JSON value";
    return nullptr;
  }
  return key;
}

bool RuledStep::Match(const ArrayChoice& choice) {
  const size_t n = lhs_.Len(), m = rhs_.Len();
  partner_.assign(n, kAbsent);
  taken_.assign(m, 0);
  bool ok = choice.key != nullptr ? PairByKey(*choice.key) : PairBySet(*choice.unordered);
  if (!ok) {
    Warn(choice.key != nullptr ? *choice.key : *choice.unordered, std::move(reason_));
    return false;
  }
  const bool ordered = choice.unordered == nullptr;
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  const bool compare = choice.key != nullptr;  // set pairs are equal

  size_t added = 0;
  for (size_t j = 0; j < m; ++j) added += taken_[j] == 0;
  const size_t count = n + added;
  entries_ = EntryList<SliceEntry>();
  indices_ = EntryList<IndexPair>();
  entries_.reserve(count);
  indices_.reserve(count);
  child_pair_.clear();
  child_pair_.reserve(count);
  pairs_.clear();
  compare_.clear();
  moved_.clear();
  next_ = 0;

  // A removal takes the place on the right of the next pair after it.
  std::vector<uint32_t> rights;
  rights.reserve(n);
  uint32_t place = static_cast<uint32_t>(m);
  std::vector<uint32_t> places(n);
  for (size_t i = n; i-- > 0;) {
    places[i] = place;
    if (partner_[i] != kAbsent) place = partner_[i];
  }
  bool reordered = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t j = partner_[i];
    if (j == kAbsent) {
      any = true;
      child_pair_.push_back(kAbsent);
      entries_.push_back({std::make_unique<sliceMissing>(l[i]), static_cast<uint32_t>(i)});
      indices_.push_back({i, places[i]});
      continue;
    }
    reordered |= j != i;
    if (compare) compare_.push_back(static_cast<uint32_t>(entries_.size()));
    child_pair_.push_back(static_cast<uint32_t>(pairs_.size()));
    pairs_.push_back({i, j, false});
    rights.push_back(j);
    entries_.push_back({nullptr, static_cast<uint32_t>(entries_.size())});
    indices_.push_back({i, j});
  }
  for (uint32_t j = 0; j < m; ++j) {
    if (taken_[j] != 0) continue;
    any = true;
    child_pair_.push_back(kAbsent);
    entries_.push_back(
        {std::make_unique<sliceExcess>(r[j]), static_cast<uint32_t>(entries_.size())});
    indices_.push_back({static_cast<uint32_t>(n), j});
  }
  if (ordered && reordered) {
    std::vector<uint8_t> kept;
    MarkIncreasing(rights, kept);
    size_t moves = 0;
    for (size_t p = 0; p < pairs_.size(); ++p) {
      pairs_[p].moved = kept[p] == 0;
      moves += pairs_[p].moved;
    }
    if (moves > 0) {
      any = true;
      moved_.assign(count, 0);
      for (size_t e = 0; e < n; ++e) {
        if (child_pair_[e] != kAbsent) moved_[e] = pairs_[child_pair_[e]].moved;
      }
    }
  }
  // An array equal but for its order keeps its node, with its pairing: a
  // lazy node would pair its elements by position.
  if (!any && reordered) keep = true;
  return true;
}

bool RuledStep::PairByKey(const ArrayRule& rule) {
  const size_t n = lhs_.Len(), m = rhs_.Len();
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  lh_.resize(n);
  rh_.resize(m);
  lk_.resize(n);
  rk_.resize(m);
  for (size_t j = 0; j < m; ++j) {
    if ((rk_[j] = KeyOf(r[j], rule.field, &rh_[j], false, j)) == nullptr) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if ((lk_[i] = KeyOf(l[i], rule.field, &lh_[i], true, i)) == nullptr) return false;
  }
  auto duplicate = [&](bool left, uint32_t a, uint32_t b) {
    const Value& key = *(left ? lk_ : rk_)[b];
    reason_ = "elements " + std::to_string(a) + " and " + std::to_string(b) + " of the " +
              SideName(left) + " array share the key " + jsonString(key);
    return false;
  };
  // Each side's keys must be unique: the left's are checked in a table of
  // their own first, then the right's table pairs them.
  table_.Reset(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t twin = table_.Find(
        lh_[i], [&](uint32_t k) { return lh_[k] == lh_[i] && hasher_.Equal(*lk_[k], *lk_[i]); },
        true, i);
    if (twin != kAbsent) return duplicate(true, twin, i);
  }
  table_.Reset(m);
  for (uint32_t j = 0; j < m; ++j) {
    uint32_t twin = table_.Find(
        rh_[j], [&](uint32_t k) { return rh_[k] == rh_[j] && hasher_.Equal(*rk_[k], *rk_[j]); },
        true, j);
    if (twin != kAbsent) return duplicate(false, twin, j);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t j = table_.Find(
        lh_[i], [&](uint32_t k) { return rh_[k] == lh_[i] && hasher_.Equal(*rk_[k], *lk_[i]); });
    if (j == kAbsent) continue;
    partner_[i] = j;
    taken_[j] = 1;
  }
  return true;
}

bool RuledStep::PairBySet(const ArrayRule&) {
  const size_t n = lhs_.Len(), m = rhs_.Len();
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  lh_.resize(n);
  rh_.resize(m);
  auto not_json = [&](bool left, size_t i) {
    reason_ =
        "element " + std::to_string(i) + " of the " + SideName(left) + " array is not a JSON value";
    return false;
  };
  for (size_t j = 0; j < m; ++j) {
    if (!hasher_.Hash(r[j], &rh_[j])) return not_json(false, j);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!hasher_.Hash(l[i], &lh_[i])) return not_json(true, i);
  }
  // The right elements in classes of equal ones: the table holds each
  // class's first element, `next` chains the others in right order, and
  // `head` is the next one a class hands out.
  std::vector<uint32_t> next(m, kAbsent), tail(m, kAbsent), head(m, kAbsent);
  table_.Reset(m);
  for (uint32_t j = 0; j < m; ++j) {
    uint32_t first = table_.Find(
        rh_[j], [&](uint32_t k) { return rh_[k] == rh_[j] && hasher_.Equal(r[k], r[j]); }, true, j);
    if (first == kAbsent) {
      head[j] = tail[j] = j;
    } else {
      next[tail[first]] = j;
      tail[first] = j;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t first = table_.Find(
        lh_[i], [&](uint32_t k) { return rh_[k] == lh_[i] && hasher_.Equal(r[k], l[i]); });
    if (first == kAbsent || head[first] == kAbsent) continue;
    uint32_t j = head[first];
    head[first] = next[j];
    partner_[i] = j;
    taken_[j] = 1;
  }
  return true;
}

std::pair<std::unique_ptr<Differ>, Error> NewRuledSlice(const config& c, const Value& lhs,
                                                        const Value& rhs, visited& v);

const KindOf<slice, RuledStep> kRuledKind({ValueKind::Array, ValueKind::FixedArray}, NewRuledSlice);

std::pair<std::unique_ptr<Differ>, Error> NewRuledSlice(const config& c, const Value& lhs,
                                                        const Value& rhs, visited& v) {
  return NewContainer(kRuledKind, c, lhs, rhs, v);
}

// The rules of `c`, copied so that an option changes its configuration
// alone.
std::shared_ptr<ArrayRules> Edit(const config& c) {
  return c.rules != nullptr ? std::make_shared<ArrayRules>(*c.rules)
                            : std::make_shared<ArrayRules>();
}

ConfigOpt AddRule(std::string_view pattern, std::string_view field, bool keyed) {
  return [pattern = std::string(pattern), field = std::string(field), keyed](config c) {
    std::shared_ptr<ArrayRules> rules = Edit(c);
    auto [matcher, err] = glob::Pattern::Compile(pattern);
    if (err) {
      if (!rules->error) rules->error = std::move(err);
    } else {
      rules->rules.push_back({std::move(matcher), pattern, field, keyed});
    }
    c.rules = std::move(rules);
    return c;
  };
}

}  // namespace

const ContainerKind& RuledSliceKind() { return kRuledKind; }

PathSegment keyedSlice::SegmentAt(size_t i) const {
  PathSegment s = slice::SegmentAt(i);
  s.paired_array = this;
  return s;
}

ConfigOpt UseKey(std::string_view pattern, std::string_view field) {
  return AddRule(pattern, field, true);
}

ConfigOpt UseUnordered(std::string_view pattern) { return AddRule(pattern, {}, false); }

ConfigOpt UseArrayWarnings(std::function<void(const ArrayWarning&)> fn) {
  return [fn = std::move(fn)](config c) {
    std::shared_ptr<ArrayRules> rules = Edit(c);
    rules->warn = fn;
    c.rules = std::move(rules);
    return c;
  };
}

}  // namespace kestrel::diff
