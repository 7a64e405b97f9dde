#include "myers/lcs.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace kestrel::myers {
namespace {

constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();

// What the methods cost, relative to one word of the dense table: an equal
// pair of the sparse method (times the depth of its binary search) and an
// element of a range at every level of the splits, as measured on one x86-64
// machine, where a diagonal step of the alignment routine costs about three
// words.
constexpr uint64_t kSparsePairCost = 2;
constexpr uint64_t kElementCost = 2;
// The alignment routine may spend an eighth of what the fallback would cost
// before it hands over: time it loses at most once, and about a third of the
// fallback's own.
constexpr uint64_t kBudgetShare = 8;

size_t Words(size_t bits) { return (bits + 63) / 64; }

uint64_t Log2(uint64_t x) { return std::bit_width(x | 1); }

// What scoring `rows` against `columns` costs by each method.
uint64_t SparseCost(uint64_t pairs, size_t rows, size_t columns) {
  return pairs * kSparsePairCost * Log2(std::min(rows, columns));
}
uint64_t DenseCost(size_t rows, size_t columns) { return rows * (Words(columns) + 1); }

// One row of the bit-parallel table: the zero bits of v mark the columns
// where the length of a longest common subsequence grows. With m the row
// symbol's columns, v becomes (v + (v & m)) | (v & ~m), the sum carried
// across words. Words below `from` hold no bit of m, so they stay as they
// are and carry nothing.
struct Row {
  const uint64_t* m;
  size_t from;
};

inline uint64_t StepWord(uint64_t* v, const uint64_t* m, size_t k, uint64_t carry) {
  const uint64_t x = v[k];
  const uint64_t y = m[k];
  const uint64_t s1 = x + (x & y);
  const uint64_t s2 = s1 + carry;
  v[k] = s2 | (x & ~y);
  return static_cast<uint64_t>(s1 < x) | static_cast<uint64_t>(s2 < s1);
}

constexpr size_t kBatch = 4;

// Applies up to kBatch rows in order. The carry chain of one row is the
// bottleneck, so the rows advance as a wavefront: row r works on word
// k - r while row 0 works on word k, which keeps kBatch independent chains
// in flight. Row r reads each word after row r - 1 wrote it.
void StepRows(uint64_t* v, const Row* rows, size_t count, size_t words) {
  size_t from = words;
  for (size_t r = 0; r < count; ++r) from = std::min(from, rows[r].from);
  uint64_t carry[kBatch] = {};
  auto some = [&](size_t k) {
    for (size_t r = 0; r < count; ++r) {
      if (k >= from + r && k - r < words) carry[r] = StepWord(v, rows[r].m, k - r, carry[r]);
    }
  };
  size_t k = from;
  if (count == kBatch && words >= from + kBatch) {
    for (; k < from + kBatch - 1; ++k) some(k);
    const uint64_t *m0 = rows[0].m, *m1 = rows[1].m, *m2 = rows[2].m, *m3 = rows[3].m;
    uint64_t c0 = carry[0], c1 = carry[1], c2 = carry[2], c3 = carry[3];
    for (; k < words; ++k) {
      c0 = StepWord(v, m0, k, c0);
      c1 = StepWord(v, m1, k - 1, c1);
      c2 = StepWord(v, m2, k - 2, c2);
      c3 = StepWord(v, m3, k - 3, c3);
    }
    carry[0] = c0, carry[1] = c1, carry[2] = c2, carry[3] = c3;
  }
  for (; k < words + count - 1; ++k) some(k);
}

}  // namespace

SymbolLcs::SymbolLcs(std::span<const uint32_t> a, std::span<const uint32_t> b, uint32_t symbols,
                     Method method)
    : a_(a), b_(b), symbols_(symbols), method_(method) {
  assert(a.size() < kUnset && b.size() < kUnset);
}

void SymbolLcs::Prepare() {
  if (count_.size() == symbols_) return;
  count_.assign(symbols_, 0);
  first_.assign(symbols_, kUnset);
  hot_.assign(symbols_, 0);
}

uint64_t SymbolLcs::CountPairs(size_t r0, size_t r1, size_t b0, size_t b1) {
  for (size_t j = b0; j < b1; ++j) ++count_[b_[j]];
  uint64_t pairs = 0;
  for (size_t i = r0; i < r1; ++i) pairs += count_[a_[i]];
  return pairs;
}

void SymbolLcs::ClearCounts(size_t b0, size_t b1) {
  for (size_t j = b0; j < b1; ++j) {
    count_[b_[j]] = 0;
    first_[b_[j]] = kUnset;
  }
}

void SymbolLcs::ListPositions(size_t b0, size_t b1) {
  positions_.resize(b1 - b0);
  uint32_t next = 0;
  for (size_t j = b0; j < b1; ++j) {
    uint32_t& f = first_[b_[j]];
    if (f == kUnset) {
      f = next;
      next += count_[b_[j]];
    }
  }
  // first_[s] moves past the positions of s as they are filled in.
  for (size_t j = b0; j < b1; ++j) positions_[first_[b_[j]]++] = static_cast<uint32_t>(j);
}

bool SymbolLcs::Sparse(uint64_t pairs, size_t rows, size_t columns) const {
  if (method_ != Method::kCheapest) return method_ == Method::kSparse;
  return SparseCost(pairs, rows, columns) <= DenseCost(rows, columns);
}

uint64_t SymbolLcs::Cost(size_t a0, size_t a1, size_t b0, size_t b1) {
  Prepare();
  const size_t rows = a1 - a0, columns = b1 - b0;
  const uint64_t pairs = CountPairs(a0, a1, b0, b1);
  ClearCounts(b0, b1);
  // The splits halve the rows, so the scores of all levels together cost
  // about twice those of the first, and every level passes over every
  // element once.
  uint64_t scores =
      Sparse(pairs, rows, columns) ? SparseCost(pairs, rows, columns) : DenseCost(rows, columns);
  return 2 * scores + (rows + columns) * kElementCost * Log2(rows);
}

void SymbolLcs::Scores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
                       std::vector<uint32_t>& scores) {
  const uint64_t pairs = CountPairs(r0, r1, b0, b1);
  scores.assign(b1 - b0 + 1, 0);
  if (pairs > 0) {
    ListPositions(b0, b1);
    if (Sparse(pairs, r1 - r0, b1 - b0)) {
      SparseScores(r0, r1, b0, b1, forward, scores);
    } else {
      DenseScores(r0, r1, b0, b1, forward, scores);
    }
  }
  ClearCounts(b0, b1);
}

void SymbolLcs::SparseScores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
                             std::vector<uint32_t>& scores) {
  // thresholds_[k]: the smallest column (counted from the start of the
  // pass) at which a common subsequence of length k + 1 of the rows so far
  // can end. Within a row the pairs are taken from the last column back, so
  // that no two of them chain.
  std::vector<uint32_t>& t = thresholds_;
  t.clear();
  auto add = [&t](uint32_t q) {
    auto it = std::lower_bound(t.begin(), t.end(), q);
    if (it == t.end()) {
      t.push_back(q);
    } else {
      *it = q;
    }
  };
  const size_t rows = r1 - r0;
  for (size_t r = 0; r < rows; ++r) {
    const uint32_t s = a_[forward ? r0 + r : r1 - 1 - r];
    const uint32_t c = count_[s];
    if (c == 0) continue;
    const uint32_t* p = positions_.data() + (first_[s] - c);
    if (forward) {
      for (uint32_t k = c; k-- > 0;) add(static_cast<uint32_t>(p[k] - b0));
    } else {
      for (uint32_t k = 0; k < c; ++k) add(static_cast<uint32_t>(b1 - 1 - p[k]));
    }
  }
  // The length over the first j columns: the thresholds below j.
  size_t below = 0;
  for (size_t j = 0; j < scores.size(); ++j) {
    while (below < t.size() && t[below] < j) ++below;
    scores[j] = static_cast<uint32_t>(below);
  }
}

void SymbolLcs::DenseScores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
                            std::vector<uint32_t>& scores) {
  const size_t columns = b1 - b0;
  const size_t words = Words(columns);
  // Bit q stands for the column b0 + q forward, b1 - 1 - q backward.
  auto bit = [&](uint32_t p) -> size_t { return forward ? p - b0 : b1 - 1 - p; };
  // Symbols with at least as many columns as the table has words get a
  // mask of their own, built once; the others are set into a scratch mask
  // for their row and cleared after it. At most `columns / words` symbols,
  // about 64, are hot, so the masks take about one word per column.
  std::vector<uint32_t> hot;
  for (size_t i = r0; i < r1; ++i) {
    const uint32_t s = a_[i];
    if (count_[s] >= words && hot_[s] == 0) {
      hot.push_back(s);
      hot_[s] = static_cast<uint32_t>(hot.size());
    }
  }
  masks_.assign(hot.size() * words, 0);
  std::vector<size_t> lowest(hot.size(), words);
  for (size_t h = 0; h < hot.size(); ++h) {
    const uint32_t s = hot[h];
    const uint32_t c = count_[s];
    uint64_t* m = masks_.data() + h * words;
    for (const uint32_t *p = positions_.data() + (first_[s] - c), *e = p + c; p < e; ++p) {
      const size_t q = bit(*p);
      m[q / 64] |= uint64_t{1} << (q % 64);
      lowest[h] = std::min(lowest[h], q / 64);
    }
  }
  // Cold rows of a batch each set their columns into a scratch mask of
  // their own, cleared once the batch is done.
  scratch_.assign(kBatch * words, 0);
  bits_.assign(words, ~uint64_t{0});
  Row batch[kBatch];
  uint32_t cold[kBatch];
  size_t count = 0;
  auto flush = [&] {
    StepRows(bits_.data(), batch, count, words);
    for (size_t r = 0; r < count; ++r) {
      const uint32_t s = cold[r];
      if (s == kUnset) continue;
      const uint32_t c = count_[s];
      uint64_t* m = scratch_.data() + r * words;
      for (const uint32_t *p = positions_.data() + (first_[s] - c), *e = p + c; p < e; ++p) {
        m[bit(*p) / 64] = 0;
      }
    }
    count = 0;
  };
  const size_t rows = r1 - r0;
  for (size_t r = 0; r < rows; ++r) {
    const uint32_t s = a_[forward ? r0 + r : r1 - 1 - r];
    const uint32_t c = count_[s];
    if (c == 0) continue;
    if (hot_[s] != 0) {
      const size_t h = hot_[s] - 1;
      batch[count] = {masks_.data() + h * words, lowest[h]};
      cold[count] = kUnset;
    } else {
      uint64_t* m = scratch_.data() + count * words;
      size_t from = words;
      for (const uint32_t *p = positions_.data() + (first_[s] - c), *e = p + c; p < e; ++p) {
        const size_t q = bit(*p);
        m[q / 64] |= uint64_t{1} << (q % 64);
        from = std::min(from, q / 64);
      }
      batch[count] = {m, from};
      cold[count] = s;
    }
    if (++count == kBatch) flush();
  }
  if (count > 0) flush();
  for (uint32_t s : hot) hot_[s] = 0;
  // The length over the first j columns: j less the one bits below j.
  uint32_t ones = 0;
  for (size_t j = 0; j < columns; ++j) {
    scores[j] = static_cast<uint32_t>(j) - ones;
    ones += static_cast<uint32_t>((bits_[j / 64] >> (j % 64)) & 1);
  }
  scores[columns] = static_cast<uint32_t>(columns) - ones;
}

void SymbolLcs::Run(size_t a0, size_t a1, size_t b0, size_t b1, std::vector<Change>& out) {
  Prepare();
  std::vector<Range> pending = {{a0, a1, b0, b1}};
  while (!pending.empty()) {
    Range r = pending.back();
    pending.pop_back();
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0]) ++r.a0, ++r.b0;
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1]) --r.a1, --r.b1;
    const size_t rows = r.a1 - r.a0;
    const size_t columns = r.b1 - r.b0;
    if (rows == 0 || columns == 0) {
      internal::Append(out, r.a0, r.b0, rows, columns);
      continue;
    }
    if (rows == 1 || columns == 1) {
      // One element against a run: it pairs with its first equal, if any.
      size_t i = r.a0, j = r.b0;
      if (rows == 1) {
        while (j < r.b1 && b_[j] != a_[i]) ++j;
      } else {
        while (i < r.a1 && a_[i] != b_[j]) ++i;
      }
      if (i == r.a1 || j == r.b1) {
        internal::Append(out, r.a0, r.b0, rows, columns);
      } else {
        internal::Append(out, r.a0, r.b0, i - r.a0, j - r.b0);
        internal::Append(out, i + 1, j + 1, r.a1 - i - 1, r.b1 - j - 1);
      }
      continue;
    }
    const size_t mid = r.a0 + rows / 2;
    Scores(r.a0, mid, r.b0, r.b1, true, forward_);
    Scores(mid, r.a1, r.b0, r.b1, false, backward_);
    size_t split = 0;
    uint32_t best = 0;
    for (size_t j = 0; j <= columns; ++j) {
      const uint32_t total = forward_[j] + backward_[columns - j];
      if (total > best || j == 0) {
        best = total;
        split = j;
      }
    }
    // The part before the split first, so that records come out in order.
    pending.push_back({mid, r.a1, r.b0 + split, r.b1});
    pending.push_back({r.a0, mid, r.b0, r.b0 + split});
  }
}

std::vector<Change> DiffSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                uint32_t symbols) {
  internal::KeptSymbols k = internal::KeepSharedSymbols(a, b, symbols);
  if (k.all) {
    auto eq = [x = a.data(), y = b.data()](size_t i, size_t j) -> bool { return x[i] == y[j]; };
    return internal::DiffKeptSymbols(a, b, symbols, eq);
  }
  // The kept symbols themselves, without going through the positions.
  auto eq = [x = k.a.data(), y = k.b.data()](size_t i, size_t j) -> bool { return x[i] == y[j]; };
  std::vector<Change> kept_changes = internal::DiffKeptSymbols(k.a, k.b, symbols, eq);
  return ExpandKept(kept_changes, k.left, k.right, a.size(), b.size());
}

namespace internal {

KeptSymbols KeepSharedSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                              uint32_t symbols) {
  // Bit 0: on the left; bit 1: on the right.
  std::vector<uint8_t> sides(symbols, 0);
  for (uint32_t s : a) sides[s] |= 1;
  for (uint32_t s : b) sides[s] |= 2;
  KeptSymbols k;
  auto shared = [&](uint32_t s) { return sides[s] == 3; };
  if (std::all_of(a.begin(), a.end(), shared) && std::all_of(b.begin(), b.end(), shared)) {
    k.all = true;
    return k;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (sides[a[i]] == 3) {
      k.left.push_back(i);
      k.a.push_back(a[i]);
    }
  }
  for (size_t j = 0; j < b.size(); ++j) {
    if (sides[b[j]] == 3) {
      k.right.push_back(j);
      k.b.push_back(b[j]);
    }
  }
  return k;
}

uint64_t Budget(SymbolLcs& lcs, std::span<const uint32_t> a, std::span<const uint32_t> b) {
  // Short ranges cost the routine little whatever their script.
  constexpr size_t kShort = 256;
  size_t n = a.size(), m = b.size(), head = 0;
  while (head < n && head < m && a[head] == b[head]) ++head;
  while (n > head && m > head && a[n - 1] == b[m - 1]) --n, --m;
  if ((n - head) + (m - head) <= kShort) return std::numeric_limits<uint64_t>::max();
  return lcs.Cost(head, n, head, m) / kBudgetShare;
}

}  // namespace internal
}  // namespace kestrel::myers
