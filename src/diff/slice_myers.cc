// The array differ by alignment.
//
// Every element test is, by definition, a full comparison of two elements,
// and the alignment routine may ask about the same pair many times. For
// arrays made only of decoded JSON values (null, booleans, numbers, strings
// and JSON arrays and objects, holding no cycle) each element first gets a
// structural hash, once, bottom-up; equal elements always hash alike (-0
// and 0 alike, object members whatever their order), so unequal hashes
// settle a test at once, and equal ones are confirmed by a structural
// equality that agrees with the comparison's Identical for such values.
// An element whose hash occurs nowhere on the other side equals no element
// there and is in no common subsequence: it is left out of the alignment
// and comes back as a removal or an addition, which keeps the script
// shortest. Arrays that hold anything else go the long way, every test a
// full comparison, so that each error is met where the routine meets it.
//
// The pairing variant aligns the same way and then compares, within each
// change, the removed elements with the added ones front to back through
// the ordinary recursive step; only the longer side's surplus stays
// removed or added.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/build.h"
#include "diff/cyclic_detection.h"
#include "diff/slice.h"
#include "kestrel/diff.h"
#include "myers/lcs.h"
#include "myers/myers.h"
#include "text/hash.h"

namespace kestrel::diff {
namespace {

using text::HashBytes;
using text::Mix64;

// The types a decoded document is made of.
struct JsonTypes {
  const TypeDescriptor* boolean = typedesc::Bool();
  const TypeDescriptor* number = typedesc::Float64();
  const TypeDescriptor* string = typedesc::String();
  const TypeDescriptor* array = typedesc::JsonArray();
  const TypeDescriptor* object = typedesc::JsonObject();
  // Decoded with exact values.
  const TypeDescriptor* exact_number = typedesc::JsonNumber();
  const TypeDescriptor* ordered_object = typedesc::JsonOrderedObject();

  bool IsObject(const TypeDescriptor* t) const { return t == object || t == ordered_object; }
  bool IsContainer(const TypeDescriptor* t) const { return t == array || IsObject(t); }
};

// Hashes of decoded JSON values, and the equality they are consistent with.
class JsonHasher {
 public:
  // Sets *out to the hash of `v`; returns false when `v` holds a value of
  // another type or holds itself.
  bool Hash(const Value& v, uint64_t* out);

  // True iff two values that Hash accepted compare Identical.
  bool Equal(const Value& a, const Value& b);

 private:
  enum : uint64_t { kNull = 1, kFalse, kTrue, kNumber, kString, kArray, kObject, kExactNumber };

  // The hash of a leaf, or false when `v` is a container or not JSON.
  bool Leaf(const Value& v, uint64_t* out) const {
    const TypeDescriptor* t = v.type();
    if (t == nullptr) {
      *out = Mix64(kNull);
    } else if (t == json_.number) {
      double d = v.AsFloat64();
      *out = Mix64(kNumber ^ Mix64(d == 0 ? 0 : v.bits()));
    } else if (t == json_.string) {
      *out = HashBytes(v.AsString()) ^ kString;
    } else if (t == json_.exact_number) {
      // The canonical form: equal values have equal bytes. The tag keeps
      // the hash apart from that of a string of the same bytes, which it
      // never equals.
      *out = Mix64(HashBytes(v.AsString()) ^ kExactNumber);
    } else if (t == json_.boolean) {
      *out = Mix64(v.AsBool() ? kTrue : kFalse);
    } else {
      return false;
    }
    return true;
  }

  struct Frame {
    Value v;
    size_t i;
    size_t n;
    uint64_t acc;
    bool object;
    size_t key_hashes;  // objects: where the keys' hashes start in key_store_, or kNoKeys
  };
  static constexpr size_t kNoKeys = ~size_t{0};
  // Folds the hash `h` of the frame's next child into its hash.
  void Fold(Frame& f, uint64_t h) const {
    if (f.object) {
      // Members combine by a sum, so their order does not matter.
      uint64_t k =
          f.key_hashes != kNoKeys ? key_store_[f.key_hashes + f.i] : HashBytes(f.v.StringKey(f.i));
      f.acc += Mix64(k + h);
    } else {
      f.acc = Mix64(f.acc + h) * 0x9e3779b97f4a7c15ull;
    }
    ++f.i;
  }

  // Where the key hashes of `object` start in key_store_: objects of one
  // key sequence share their keys array, and so its hashes. kNoKeys for
  // objects too wide to keep. Positions stay valid until ResetKeys().
  size_t KeyHashes(const Value& object) {
    size_t n = object.ObjectSize();
    if (n > kMaxCachedKeys) return kNoKeys;
    const char* const* keys = object.StringKeys();
    KeyCacheEntry& e = key_cache_[(reinterpret_cast<uintptr_t>(keys) >> 4) % kKeyCacheSize];
    if (e.keys != keys || e.n != n) {
      e.keys = keys;
      e.n = n;
      e.at = key_store_.size();
      for (size_t i = 0; i < n; ++i) key_store_.push_back(HashBytes(StrRep::View(keys[i])));
    }
    return e.at;
  }
  // Forgets the kept hashes once they take much room; only between values.
  void ResetKeys() {
    if (key_store_.size() < (size_t{1} << 20)) return;
    key_store_.clear();
    for (KeyCacheEntry& e : key_cache_) e = KeyCacheEntry();
  }
  static constexpr size_t kMaxCachedKeys = 256;
  static constexpr size_t kKeyCacheSize = 64;
  struct KeyCacheEntry {
    const char* const* keys = nullptr;
    size_t n = 0;
    size_t at = 0;
  };
  KeyCacheEntry key_cache_[kKeyCacheSize];
  std::vector<uint64_t> key_store_;

  JsonTypes json_;
  std::vector<Frame> stack_;
  AddressStack path_;
  struct Pair {
    Value a, b;
    size_t i, n;
    bool object;
  };
  std::vector<Pair> pairs_;
};

bool JsonHasher::Hash(const Value& v, uint64_t* out) {
  if (Leaf(v, out)) return true;
  ResetKeys();
  stack_.clear();
  path_.Clear();
  // Enters a container; false for a type that is not JSON or a cycle.
  auto enter = [&](const Value& c) {
    const TypeDescriptor* t = c.type();
    bool object = json_.IsObject(t);
    if (!object && t != json_.array) return false;
    size_t n = object ? c.ObjectSize() : c.Len();
    if (n > 0) {
      if (path_.Contains(c.pointer())) return false;
      path_.Push(c.pointer());
    }
    stack_.push_back({c, 0, n, (object ? kObject : kArray) ^ Mix64(n), object,
                      object && n > 0 ? KeyHashes(c) : kNoKeys});
    return true;
  };
  if (!enter(v)) return false;
  for (;;) {
    Frame& f = stack_.back();
    if (f.i == f.n) {
      uint64_t h = Mix64(f.acc);
      if (f.n > 0) path_.Pop();
      stack_.pop_back();
      if (stack_.empty()) {
        *out = h;
        return true;
      }
      Fold(stack_.back(), h);
      continue;
    }
    const Value& child = f.object ? f.v.StringValues()[f.i] : f.v.Elements()[f.i];
    uint64_t h;
    if (Leaf(child, &h)) {
      Fold(f, h);
      continue;
    }
    if (!enter(child)) return false;
  }
}

bool JsonHasher::Equal(const Value& a, const Value& b) {
  auto leaf_equal = [](const Value& x, const Value& y) {
    if (x.type() != y.type()) return false;
    return x.IsNull() || ScalarEqual(x, y);
  };
  auto is_container = [&](const Value& x) { return json_.IsContainer(x.type()); };
  if (!is_container(a) || !is_container(b)) return leaf_equal(a, b);
  pairs_.clear();
  auto enter = [&](const Value& x, const Value& y) {
    // The comparison looks at the kinds of an object's keys and members,
    // not at its type: an object kept in document order and one that is
    // not compare by their members, as two plain ones do.
    bool object = json_.IsObject(x.type());
    if (object != json_.IsObject(y.type()) || (!object && x.type() != y.type())) return false;
    size_t n = object ? x.ObjectSize() : x.Len();
    if (n != (object ? y.ObjectSize() : y.Len())) return false;
    if (x.pointer() != y.pointer()) pairs_.push_back({x, y, 0, n, object});
    return true;
  };
  if (!enter(a, b)) return false;
  while (!pairs_.empty()) {
    Pair& p = pairs_.back();
    if (p.i == p.n) {
      pairs_.pop_back();
      continue;
    }
    size_t i = p.i++;
    const Value* x;
    const Value* y;
    if (p.object) {
      const char* ka = p.a.StringKeys()[i];
      const char* kb = p.b.StringKeys()[i];
      if (ka != kb && StrRep::View(ka) != StrRep::View(kb)) return false;
      x = &p.a.StringValues()[i];
      y = &p.b.StringValues()[i];
    } else {
      x = &p.a.Elements()[i];
      y = &p.b.Elements()[i];
    }
    if (is_container(*x) || is_container(*y)) {
      if (!enter(*x, *y)) return false;
    } else if (!leaf_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

// The element test handed to the alignment routine: a full comparison.
struct diffData {
  Value lhs;
  Value rhs;
  visited& vis;
  Error lastError;
  const config& c;

  // True iff left element i and right element j compare Identical. An
  // error counts as "not identical" and is kept as the latest one.
  bool Equal(size_t i, size_t j) {
    auto [node, err] = diff(c, lhs.Element(i), rhs.Element(j), vis);
    if (err) {
      lastError = std::move(err);
      return false;
    }
    return node->Diff() == Identical;
  }
};

// Builds a slice from an alignment. With `pairing`, the removed and added
// elements of a change pair up front to back and each pair is compared.
class MyersStep : public EntryStep<MyersStep, SliceEntry> {
 public:
  explicit MyersStep(bool exact = false, bool pairing = false) : exact_(exact), pairing_(pairing) {}

  static bool SameTypes(const Value& lhs, const Value& rhs) { return SameElementKinds(lhs, rhs); }

  void Start(const Value& lhs, const Value& rhs, bool) override {
    Reset(lhs, rhs);
    count_ = 0;
    indices_.clear();
    paired_.clear();
    next_pair_ = 0;
    // An addition is named by the place it takes on the left, which stays
    // below n + m.
    if (!Indexable(lhs.Len() + rhs.Len())) {
      // Refused, with no children.
      error = ErrTooLarge(lhs.Len() >= rhs.Len() ? lhs : rhs);
      return;
    }
    myersToDiff(Align());
  }

  // Without pairing every child is settled by the alignment: pairs are
  // identical. With it, the pairs of the changes are compared in order.
  bool Next(const Value*& lhs, const Value*& rhs) override {
    const Value* l = lhs_.Elements();
    const Value* r = rhs_.Elements();
    while (next_pair_ < paired_.size()) {
      const IndexPair& at = indices_[paired_[next_pair_]];
      if (IsPlainLeaf(l[at.l]) && IsPlainLeaf(r[at.r])) {
        Record(LeafNode(l[at.l], r[at.r]));
        continue;
      }
      lhs = &l[at.l];
      rhs = &r[at.r];
      return true;
    }
    return false;
  }

  std::unique_ptr<Differ> Finish(Type t) override {
    if (next_pair_ > 0 && next_pair_ < paired_.size()) {
      // A pair failed (the builder stops a container at its failing child):
      // the slice ends with it, as a comparison by position ends with the
      // failing element, rather than keep the pairs after it unbuilt, which
      // would call them identical.
      size_t kept = paired_[next_pair_ - 1] + 1;
      entries_.Truncate(kept);
      indices_.Truncate(kept);
      count_ = entries_[kept - 1].at + 1;
    }
    return std::make_unique<slice>(lhs_, rhs_, TakeEntries(), t, count_, std::move(indices_));
  }

  // Takes the node of the pair given last.
  void Record(std::unique_ptr<Differ> node) {
    entries_[paired_[next_pair_++]].child = std::move(node);
  }

 private:
  std::vector<myers::Change> Align();
  void myersToDiff(const std::vector<myers::Change>& records);

  bool exact_;
  bool pairing_;
  size_t count_ = 0;              // the children
  EntryList<IndexPair> indices_;  // one per entry
  std::vector<uint32_t> paired_;  // the entries of the pairs to compare, in order
  size_t next_pair_ = 0;          // the first of them not yet recorded
  // Gives the elements of l and of r their symbols in ls_ and rs_ and
  // returns the number of symbols: one per hash, or, when `confirmed`, one
  // per class of equal elements. Requires the hashes in lh_ and rh_.
  uint32_t Symbols(const Value* l, const Value* r, bool confirmed);
  // True iff every pair that `records` leave confirms as equal.
  bool PairsEqual(const std::vector<myers::Change>& records, const Value* l, const Value* r);

  std::vector<uint64_t> lh_, rh_;
  std::vector<uint32_t> ls_, rs_;
  std::vector<uint64_t> by_hash_;  // the top of a hash, then a position
  std::vector<std::pair<size_t, uint32_t>> classes_;
  JsonHasher hasher_;
};

std::vector<myers::Change> MyersStep::Align() {
  size_t n = lhs_.Len(), m = rhs_.Len();
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  diffData data{lhs_, rhs_, builder->vis, Error(), builder->cfg};
  auto exact = [&](size_t i, size_t j) { return data.Equal(i, j); };

  bool hashed = true;
  lh_.resize(n);
  rh_.resize(m);
  for (size_t i = 0; i < n && hashed; ++i) hashed = hasher_.Hash(l[i], &lh_[i]);
  for (size_t j = 0; j < m && hashed; ++j) hashed = hasher_.Hash(r[j], &rh_[j]);
  std::vector<myers::Change> records;
  if (!hashed) {
    records = myers::Diff(n, m, exact);
  } else if (!exact_ && n == m && lh_ == rh_ && PairsEqual(records, l, r)) {
    // Identical arrays, the most common pair below two compared elements:
    // the only shortest script is empty, found without the alignment's
    // symbols and scratch.
  } else {
    // The alignment is the same whichever test answers: symbols bound its
    // cost, and the exact form only checks that full comparisons agree.
    auto align = [&](bool confirmed) {
      uint32_t symbols = Symbols(l, r, confirmed);
      return exact_ ? myers::DiffSymbols(ls_, rs_, symbols, exact)
                    : myers::DiffSymbols(ls_, rs_, symbols);
    };
    // Elements of one hash are equal but for a collision. Their pairs are
    // confirmed in order, element by element, which reads the documents
    // front to back. A script whose pairs all confirm is shortest also for
    // the finer equality (it has no fewer pairs than a shortest one there),
    // so the classes are only worked out when a collision breaks a pair.
    records = align(false);
    if (!PairsEqual(records, l, r)) records = align(true);
  }
  if (data.lastError) error = std::move(data.lastError);
  return records;
}

bool MyersStep::PairsEqual(const std::vector<myers::Change>& records, const Value* l,
                           const Value* r) {
  size_t i = 0, j = 0;
  auto pairs_up_to = [&](size_t a) {
    for (; i < a; ++i, ++j) {
      if (!hasher_.Equal(l[i], r[j])) return false;
    }
    return true;
  };
  for (const myers::Change& c : records) {
    if (!pairs_up_to(c.A)) return false;
    i = c.A + c.Del;
    j = c.B + c.Ins;
  }
  return pairs_up_to(lh_.size());
}

uint32_t MyersStep::Symbols(const Value* l, const Value* r, bool confirmed) {
  const size_t n = lh_.size(), m = rh_.size();
  // Positions below n are the left's, the others the right's; n + m is
  // Indexable (see Start), so a position fits beside the hash's top half,
  // and sorting these single words groups the elements by it.
  auto hash = [&](size_t p) { return p < n ? lh_[p] : rh_[p - n]; };
  constexpr uint64_t kTop = ~uint64_t{0} << 32;
  by_hash_.resize(n + m);
  for (size_t p = 0; p < n + m; ++p) by_hash_[p] = (hash(p) & kTop) | p;
  std::sort(by_hash_.begin(), by_hash_.end());
  ls_.resize(n);
  rs_.resize(m);
  auto element = [&](size_t p) -> const Value& { return p < n ? l[p] : r[p - n]; };
  uint32_t symbols = 0;
  for (size_t g = 0; g < n + m;) {
    size_t end = g + 1;
    while (end < n + m && (by_hash_[end] & kTop) == (by_hash_[g] & kTop)) ++end;
    // Each class keeps its first element to compare the others with: by
    // the whole hash, and when `confirmed` by equality too.
    classes_.clear();
    for (size_t k = g; k < end; ++k) {
      const size_t p = by_hash_[k] & ~kTop;
      uint32_t symbol = symbols;
      for (const auto& [first, s] : classes_) {
        if (hash(first) == hash(p) && (!confirmed || hasher_.Equal(element(first), element(p)))) {
          symbol = s;
          break;
        }
      }
      if (symbol == symbols) classes_.push_back({p, symbols++});
      (p < n ? ls_[p] : rs_[p - n]) = symbol;
    }
    g = end;
  }
  // A long array's scratch goes before the alignment needs its own.
  if (by_hash_.size() > (1 << 16)) by_hash_ = {};
  return symbols;
}

// The children in order: the pairs before each change (identical, so kept
// without a node, as identical children are), then its removals, then its
// additions; then the pairs after the last change. The pairs before the
// first change and after the last one go without entries. With pairing, a
// change's first min(removals, additions) children are its pairs instead,
// left without a node until compared, and its surplus follows them.
void MyersStep::myersToDiff(const std::vector<myers::Change>& records) {
  // n + m is Indexable (see Start), so is every index below.
  uint32_t n = static_cast<uint32_t>(lhs_.Len()), m = static_cast<uint32_t>(rhs_.Len());
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  if (records.empty()) {
    count_ = std::min(n, m);
    return;
  }
  auto pairs_of = [&](const myers::Change& c) -> uint32_t {
    return pairing_ ? static_cast<uint32_t>(std::min(c.Del, c.Ins)) : 0;
  };
  const myers::Change& last = records.back();
  uint32_t head = static_cast<uint32_t>(records.front().A);
  uint32_t tail = n - static_cast<uint32_t>(last.A + last.Del);
  // Every left element and every added one is a child, a pair one child:
  // the list, the children between the runs, is reserved exactly, so that
  // growing never holds two copies of a long one.
  size_t added = 0, paired = 0;
  for (const myers::Change& c : records) {
    added += c.Ins;
    paired += pairs_of(c);
  }
  count_ = n + added - paired;
  size_t listed = count_ - head - tail;
  entries_.reserve(listed);
  indices_.reserve(listed);
  paired_.reserve(paired);
  uint32_t i = head, j = head, at = head;
  for (const myers::Change& c : records) {
    uint32_t a = static_cast<uint32_t>(c.A), b = static_cast<uint32_t>(c.B);
    uint32_t del = static_cast<uint32_t>(c.Del), ins = static_cast<uint32_t>(c.Ins);
    uint32_t p = pairs_of(c);
    for (; i < a; ++i, ++j) {
      entries_.push_back({nullptr, at++});
      indices_.push_back({i, j});
    }
    for (uint32_t f = 0; f < p; ++f) {
      paired_.push_back(static_cast<uint32_t>(entries_.size()));
      entries_.push_back({nullptr, at++});
      indices_.push_back({a + f, b + f});
    }
    // A removal takes the place on the right of the first right element
    // after it: the next addition or pair.
    for (uint32_t e = a + p; e < a + del; ++e) {
      entries_.push_back({std::make_unique<sliceMissing>(l[e]), at++});
      indices_.push_back({e, b + p});
    }
    // The f-th addition takes the place a + f on the left.
    for (uint32_t f = p; f < ins; ++f) {
      entries_.push_back({std::make_unique<sliceExcess>(r[b + f]), at++});
      indices_.push_back({a + f, b + f});
    }
    any = true;
    i = a + del;
    j = b + ins;
  }
}

// The same alignment with every element test a full comparison.
class MyersExactStep final : public MyersStep {
 public:
  MyersExactStep() : MyersStep(true) {}
};

// The alignment whose changes pair their elements, and its reference.
class MyersPairingStep final : public MyersStep {
 public:
  MyersPairingStep() : MyersStep(false, true) {}
};
class MyersPairingExactStep final : public MyersStep {
 public:
  MyersPairingExactStep() : MyersStep(true, true) {}
};

const KindOf<slice, MyersStep> kMyersKind({ValueKind::Array, ValueKind::FixedArray}, newMyersSlice);
const KindOf<slice, MyersExactStep> kMyersExactKind({ValueKind::Array, ValueKind::FixedArray},
                                                    NewMyersSliceExact);
const KindOf<slice, MyersPairingStep> kMyersPairingKind({ValueKind::Array, ValueKind::FixedArray},
                                                        NewMyersSlicePairing);
const KindOf<slice, MyersPairingExactStep> kMyersPairingExactKind({ValueKind::Array,
                                                                   ValueKind::FixedArray},
                                                                  NewMyersSlicePairingExact);

}  // namespace

const ContainerKind& MyersSliceKind() { return kMyersKind; }
const ContainerKind& MyersExactSliceKind() { return kMyersExactKind; }
const ContainerKind& MyersPairingSliceKind() { return kMyersPairingKind; }
const ContainerKind& MyersPairingExactSliceKind() { return kMyersPairingExactKind; }

std::pair<std::unique_ptr<Differ>, Error> newMyersSlice(const config& c, const Value& lhs,
                                                        const Value& rhs, visited& v) {
  return NewContainer(kMyersKind, c, lhs, rhs, v);
}

std::pair<std::unique_ptr<Differ>, Error> NewMyersSliceExact(const config& c, const Value& lhs,
                                                             const Value& rhs, visited& v) {
  return NewContainer(kMyersExactKind, c, lhs, rhs, v);
}

std::pair<std::unique_ptr<Differ>, Error> NewMyersSlicePairing(const config& c, const Value& lhs,
                                                               const Value& rhs, visited& v) {
  return NewContainer(kMyersPairingKind, c, lhs, rhs, v);
}

std::pair<std::unique_ptr<Differ>, Error> NewMyersSlicePairingExact(const config& c,
                                                                    const Value& lhs,
                                                                    const Value& rhs, visited& v) {
  return NewContainer(kMyersPairingExactKind, c, lhs, rhs, v);
}

ConfigOpt UseSliceMyers() {
  return [](config c) {
    c.sliceFn = newMyersSlice;
    return c;
  };
}

ConfigOpt UseSliceMyersPairing() {
  return [](config c) {
    c.sliceFn = NewMyersSlicePairing;
    return c;
  };
}

}  // namespace kestrel::diff
