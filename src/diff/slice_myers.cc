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

#include "base/parallel.h"
#include "diff/build.h"
#include "diff/cyclic_detection.h"
#include "diff/json_hash.h"
#include "diff/slice.h"
#include "kestrel/diff.h"
#include "myers/lcs.h"
#include "myers/myers.h"

namespace kestrel::diff {
namespace {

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
    hasher_.set_memo(&builder->hash_memo());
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

  void AppendChildSegment(std::string& path) const override {
    AppendIndexSegment(path, indices_[paired_[next_pair_]].l);
  }

  // Takes the node of the pair given last.
  void Record(std::unique_ptr<Differ> node) {
    entries_[paired_[next_pair_++]].child = std::move(node);
  }

 private:
  std::vector<myers::Change> Align();
  // Sets lh_ and rh_ to the hashes of the elements; false when one is not
  // JSON (or holds itself).
  bool HashElements(const Value* l, size_t n, const Value* r, size_t m);
  // Runs check(hasher, from, to) over [0, total) in pieces, on as many
  // threads as suit the length and the CPUs; true iff every piece did.
  template <class Check>
  bool InPieces(size_t total, const Check& check);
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

template <class Check>
bool MyersStep::InPieces(size_t total, const Check& check) {
  // Long sequences go in pieces, one per CPU the process may use (a few at
  // most); with one CPU, on this thread alone. Each piece has a hasher of
  // its own. Short ones, nearly all, do not even ask for the CPUs.
  constexpr size_t kPerThread = size_t{1} << 15;
  constexpr size_t kMaxThreads = 8;
  size_t threads = total < 2 * kPerThread ? 1 : PiecesFor(total, kPerThread, kMaxThreads);
  if (threads < 2) return check(hasher_, 0, total);
  size_t piece = (total + threads - 1) / threads;
  std::vector<JsonHasher> hashers(threads - 1);
  std::vector<char> ok(threads, 1);
  RunPieces(threads, [&](size_t i) {
    size_t from = std::min(total, i * piece), to = std::min(total, from + piece);
    ok[i] = check(i == 0 ? hasher_ : hashers[i - 1], from, to);
  });
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

bool MyersStep::HashElements(const Value* l, size_t n, const Value* r, size_t m) {
  lh_.resize(n);
  rh_.resize(m);
  // The elements [from, to) of the left array followed by the right.
  return InPieces(n + m, [&](JsonHasher& hasher, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (!(k < n ? hasher.Hash(l[k], &lh_[k]) : hasher.Hash(r[k - n], &rh_[k - n]))) return false;
    }
    return true;
  });
}

std::vector<myers::Change> MyersStep::Align() {
  size_t n = lhs_.Len(), m = rhs_.Len();
  const Value* l = lhs_.Elements();
  const Value* r = rhs_.Elements();
  diffData data{lhs_, rhs_, builder->vis, Error(), builder->cfg};
  auto exact = [&](size_t i, size_t j) { return data.Equal(i, j); };

  bool hashed = HashElements(l, n, r, m);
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
  // The runs of pairs between the changes: left start, right start, and
  // the pairs before each run.
  struct Run {
    size_t i, j, before;
  };
  std::vector<Run> runs;
  size_t i = 0, j = 0, pairs = 0;
  auto run_to = [&](size_t a) {
    if (a > i) {
      runs.push_back({i, j, pairs});
      pairs += a - i;
    }
  };
  for (const myers::Change& c : records) {
    run_to(c.A);
    i = c.A + c.Del;
    j = c.B + c.Ins;
  }
  run_to(lh_.size());
  return InPieces(pairs, [&](JsonHasher& hasher, size_t from, size_t to) {
    if (from >= to) return true;
    // The run that holds pair `from`, then on in order.
    size_t k = std::upper_bound(runs.begin(), runs.end(), from,
                                [](size_t p, const Run& run) { return p < run.before; }) -
               runs.begin() - 1;
    for (size_t p = from; p < to; ++p) {
      while (k + 1 < runs.size() && runs[k + 1].before <= p) ++k;
      size_t off = p - runs[k].before;
      if (!hasher.Equal(l[runs[k].i + off], r[runs[k].j + off])) return false;
    }
    return true;
  });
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
