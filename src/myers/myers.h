// Shortest edit scripts between two sequences known only through an equality
// test on their positions.
//
// The left sequence has n elements, the right one m; the caller supplies
// eq(i, j), true iff left element i equals right element j. The routine finds
// a longest common subsequence and describes everything outside it as change
// records.
//
// Method: the common leading and trailing elements of a range are matched
// greedily; what remains is split at a middle snake, found by searching for
// the furthest points reachable with d edits from the start and from the end
// at the same time until the two searches meet. Each of the two parts has a
// shortest script at most half as long, rounded up, and is processed the same
// way. The parts wait on an explicit stack that holds at most one of them per
// halving, so its depth stays logarithmic in the length of the script and
// sequences of any length are safe.
//
// Cost, with D the length of the script returned: time O((n + m) * D) at
// worst, and close to O(n + m + D^2) when elements rarely equal each other by
// accident; the number of calls to eq is within a small factor of that.
// Working memory is O(n + m) besides the result.
#ifndef KESTREL_MYERS_MYERS_H_
#define KESTREL_MYERS_MYERS_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace kestrel::myers {

// One change: the left elements [A, A + Del) are removed and the right
// elements [B, B + Ins) are added in their place. At least one of Del and Ins
// is non-zero.
struct Change {
  size_t A;
  size_t B;
  size_t Del;
  size_t Ins;

  friend bool operator==(const Change&, const Change&) = default;
};

// An equality test on positions: eq(i, j) with i a left and j a right
// position.
template <typename Eq>
concept Equality = std::predicate<Eq&, size_t, size_t>;

// Returns a shortest edit script turning the left sequence [0, n) into the
// right one [0, m). The records satisfy:
//   1. They are in increasing order of A and of B and do not overlap.
//   2. Outside them, the k-th left element that no record removes pairs with
//      the k-th right element that no record adds, and eq reported each such
//      pair equal. So as many left as right elements lie between two
//      consecutive records, before the first one and after the last one.
//   3. They are maximal: two records are separated by at least one pair, and
//      a record holds all removals and additions between its two pairs, so
//      it may have both Del and Ins non-zero.
//   4. The total of Del and Ins over all records is as small as possible:
//      n + m - 2 * (length of a longest common subsequence).
// Which of several equally short scripts comes back is the routine's own
// choice, but the same answers of eq always give the same result.
//
// Requires eq to be callable as bool(size_t i, size_t j). It is called only
// with 0 <= i < n and 0 <= j < m, any number of times and in any order, and
// is called directly (no type erasure). It should answer consistently: if it
// does not, the routine still ends and its result still satisfies 1 to 3
// (each pair was reported equal at least once), but it may not be shortest.
template <Equality Eq>
std::vector<Change> Diff(size_t n, size_t m, Eq&& eq);

// Runs on subsequences.
//
// Elements with no equal on the other side are in no common subsequence, so
// a caller can drop them (for instance every element whose hash occurs
// nowhere on the other side), align the rest, and have removals and additions
// of the dropped elements folded back in. The script stays shortest as long
// as only such elements are dropped; otherwise it is shortest among scripts
// that pair no dropped element.

// Returns the records over the whole sequences [0, n) and [0, m) that pair
// left_kept[p] with right_kept[q] wherever `kept_changes` pairs p with q, and
// remove or add every other element. The result satisfies 1 to 3 above; its
// length is that of kept_changes plus the number of elements not kept.
//
// Requires left_kept and right_kept strictly increasing, with elements below
// n and m, and kept_changes to satisfy 1 and 2 for sequences of
// left_kept.size() and right_kept.size() elements (as Diff's results do).
std::vector<Change> ExpandKept(std::span<const Change> kept_changes,
                               std::span<const size_t> left_kept,
                               std::span<const size_t> right_kept, size_t n, size_t m);

// Returns the positions i with mask[i] true, in increasing order.
std::vector<size_t> KeptIndices(const std::vector<bool>& mask);

// Positions on each side whose key occurs among the other side's keys, in
// increasing order.
struct Kept {
  std::vector<size_t> left;
  std::vector<size_t> right;
};

// Returns, for keys given to each element (equal elements must have equal
// keys, for instance a hash), the positions of the left keys that occur among
// right_keys and of the right keys that occur among left_keys.
// Takes O((n + m) log(n + m)) time.
Kept KeepShared(std::span<const uint64_t> left_keys, std::span<const uint64_t> right_keys);

// Returns the script over [0, n) and [0, m) found by Diff on the elements
// left_kept and right_kept only, expanded by ExpandKept. eq is called with
// positions of the whole sequences, and only with kept ones.
//
// Requires left_kept and right_kept strictly increasing, with elements below
// n and m.
template <Equality Eq>
std::vector<Change> DiffKept(size_t n, size_t m, std::span<const size_t> left_kept,
                             std::span<const size_t> right_kept, Eq&& eq) {
  std::vector<Change> kept_changes =
      Diff(left_kept.size(), right_kept.size(),
           [&](size_t i, size_t j) -> bool { return eq(left_kept[i], right_kept[j]); });
  return ExpandKept(kept_changes, left_kept, right_kept, n, m);
}

// The same with a mask per side: the sequences have left_keep.size() and
// right_keep.size() elements, and those whose mask entry is true are kept.
template <Equality Eq>
std::vector<Change> DiffKept(const std::vector<bool>& left_keep,
                             const std::vector<bool>& right_keep, Eq&& eq) {
  const std::vector<size_t> left = KeptIndices(left_keep);
  const std::vector<size_t> right = KeptIndices(right_keep);
  return DiffKept(left_keep.size(), right_keep.size(), left, right, eq);
}

// Implementation.

namespace internal {

// Appends the change [a, a + del) / [b, b + ins) to `out`, folding it into
// the last record when that one ends exactly where the change begins.
inline void Append(std::vector<Change>& out, size_t a, size_t b, size_t del, size_t ins) {
  if (del == 0 && ins == 0) return;
  if (!out.empty()) {
    Change& last = out.back();
    if (last.A + last.Del == a && last.B + last.Ins == b) {
      last.Del += del;
      last.Ins += ins;
      return;
    }
  }
  out.push_back({a, b, del, ins});
}

// One round of a search from one corner of an n x m range, in coordinates
// where that corner is (0, 0) and the range is [0, n] x [0, m]. A point (x, y)
// lies on diagonal k = x - y; v[k] is the largest x reached on diagonal k,
// for the diagonals -m <= k <= n (v may be indexed from -m - 1 to n + 1).
//
// On entry v holds the furthest points reachable with at most d - 1 edits on
// the diagonals of round d - 1; this computes them for at most d edits on the
// diagonals of round d: those with |k| <= d, of the parity of d, inside the
// range. A point one edit away from diagonal k +- 1 is moved along its snake
// while same(x, y). When the furthest point of a neighbour lies on the far
// edge, so that the edit would leave the range, the neighbouring point on
// that edge is taken instead: it is reachable with one edit more.
//
// For each diagonal, in increasing order, calls stop(k, start, end) with the
// x where its snake starts and ends; returns true as soon as stop does.
//
// Adds to *work one for every diagonal and every step along a snake.
template <typename Same, typename Stop>
bool Advance(ptrdiff_t* v, ptrdiff_t n, ptrdiff_t m, ptrdiff_t d, Same same, Stop stop,
             uint64_t* work) {
  const ptrdiff_t prev_lo = std::max(-(d - 1), -m);
  const ptrdiff_t prev_hi = std::min(d - 1, n);
  ptrdiff_t lo = std::max(-d, -m);
  ptrdiff_t hi = std::min(d, n);
  if ((lo + d) % 2 != 0) ++lo;
  if ((hi + d) % 2 != 0) --hi;
  // A diagonal outside the last round gets -1, which loses to any move from
  // the other neighbour, so the loop needs no tests at the ends.
  if (lo - 1 < prev_lo) v[lo - 1] = -1;
  if (hi + 1 > prev_hi) v[hi + 1] = -1;
  // Counted here rather than through `work`, which could alias v.
  uint64_t steps = 0;
  for (ptrdiff_t k = lo; k <= hi; k += 2) {
    const ptrdiff_t right = std::min(v[k - 1] + 1, n);
    const ptrdiff_t down = std::min(v[k + 1], m + k);
    ptrdiff_t x = std::max(right, down);
    const ptrdiff_t start = x;
    const ptrdiff_t limit = std::min(n, m + k);
    while (x < limit && same(x, x - k)) ++x;
    steps += static_cast<uint64_t>(x - start) + 1;
    v[k] = x;
    if (stop(k, start, x)) {
      *work += steps;
      return true;
    }
  }
  *work += steps;
  return false;
}

// A fallback that is never called.
struct NoFallback {
  void operator()(size_t, size_t, size_t, size_t, std::vector<Change>&) const {}
};

template <typename Eq>
class Aligner {
 public:
  // Once the work counted by Advance passes `budget`, the range at hand and
  // every later one go to the fallback instead.
  explicit Aligner(Eq& eq, uint64_t budget = std::numeric_limits<uint64_t>::max())
      : eq_(eq), budget_(budget) {}

  // Returns the script over [0, n) and [0, m). fallback(a0, a1, b0, b1, out)
  // must append to `out` the records of a shortest script for the left
  // elements [a0, a1) against the right ones [b0, b1).
  template <typename Fallback = NoFallback>
  std::vector<Change> Run(size_t n, size_t m, Fallback&& fallback = {}) {
    std::vector<Change> out;
    std::vector<Range> pending = {{0, n, 0, m}};
    while (!pending.empty()) {
      Range r = pending.back();
      pending.pop_back();
      while (r.a0 < r.a1 && r.b0 < r.b1 && eq_(r.a0, r.b0)) ++r.a0, ++r.b0;
      while (r.a0 < r.a1 && r.b0 < r.b1 && eq_(r.a1 - 1, r.b1 - 1)) --r.a1, --r.b1;
      const size_t del = r.a1 - r.a0;
      const size_t ins = r.b1 - r.b0;
      Split s;
      Found found = del == 0 || ins == 0 ? Found::kNone : FindSplit(r, &s);
      if (found == Found::kOverBudget) {
        // Each range lies on a shortest path, so shortest scripts of the
        // rest make a shortest one of the whole.
        fallback(r.a0, r.a1, r.b0, r.b1, out);
        while (!pending.empty()) {
          r = pending.back();
          pending.pop_back();
          fallback(r.a0, r.a1, r.b0, r.b1, out);
        }
        break;
      }
      if (found == Found::kNone || s.sx + s.sy == del + ins || s.ex + s.ey == 0) {
        // A split that leaves the whole range on one side comes only from an
        // eq that answers inconsistently; giving up on optimality there
        // keeps the loop finite.
        Append(out, r.a0, r.b0, del, ins);
        continue;
      }
      // The part before the snake is processed first, so that records come
      // out in order; the stack holds at most one later part per level.
      pending.push_back({r.a0 + s.ex, r.a1, r.b0 + s.ey, r.b1});
      pending.push_back({r.a0, r.a0 + s.sx, r.b0, r.b0 + s.sy});
    }
    return out;
  }

 private:
  // Left elements [a0, a1) against right elements [b0, b1).
  struct Range {
    size_t a0, a1, b0, b1;
  };
  // A snake from (sx, sy) to (ex, ey), relative to the range's start, that
  // lies on a shortest path through the range.
  struct Split {
    size_t sx, sy, ex, ey;
  };

  enum class Found { kSplit, kNone, kOverBudget };

  // Finds the middle snake of `r`, whose first elements differ and whose
  // last elements differ, both sides non-empty. Returns kNone only if the
  // searches never meet, which an inconsistent eq alone can cause, and
  // kOverBudget as soon as the work passes the budget.
  Found FindSplit(const Range& r, Split* split) {
    const auto n = static_cast<ptrdiff_t>(r.a1 - r.a0);
    const auto m = static_cast<ptrdiff_t>(r.b1 - r.b0);
    const ptrdiff_t delta = n - m;
    // Every later range lies inside the first one that gets here.
    if (forward_.size() < static_cast<size_t>(n + m + 3)) {
      forward_.resize(n + m + 3);
      backward_.resize(n + m + 3);
    }
    ptrdiff_t* f = forward_.data() + m + 1;
    ptrdiff_t* b = backward_.data() + m + 1;
    // The backward search runs on both sequences reversed: its point (x, y)
    // is (n - x, m - y) of the range, its diagonal k is diagonal delta - k.
    // The offsets are copied: stores into f and b could otherwise alias them
    // and force a reload at every step.
    auto same_forward = [&eq = eq_, a = r.a0, b = r.b0](ptrdiff_t x, ptrdiff_t y) -> bool {
      return eq(a + x, b + y);
    };
    auto same_backward = [&eq = eq_, a = r.a1 - 1, b = r.b1 - 1](ptrdiff_t x, ptrdiff_t y) -> bool {
      return eq(a - x, b - y);
    };
    // The corners have no snakes: their elements differ.
    f[0] = 0;
    b[0] = 0;
    // A shortest script has the parity of delta. When delta is odd the
    // searches first meet after d edits forward and d - 1 backward, so the
    // forward round checks for overlap; when it is even, after d and d, so
    // the backward round does.
    const bool odd = (delta % 2) != 0;
    for (ptrdiff_t d = 1; d <= n + m; ++d) {
      auto meet_forward = [&](ptrdiff_t k, ptrdiff_t start, ptrdiff_t end) {
        const ptrdiff_t kb = delta - k;
        if (!odd || kb < -(d - 1) || kb > d - 1 || end + b[kb] < n) return false;
        *split = {static_cast<size_t>(start), static_cast<size_t>(start - k),
                  static_cast<size_t>(end), static_cast<size_t>(end - k)};
        return true;
      };
      if (Advance(f, n, m, d, same_forward, meet_forward, &work_)) return Found::kSplit;
      auto meet_backward = [&](ptrdiff_t kb, ptrdiff_t start, ptrdiff_t end) {
        const ptrdiff_t k = delta - kb;
        if (odd || k < -d || k > d || f[k] + end < n) return false;
        *split = {static_cast<size_t>(n - end), static_cast<size_t>(n - end - k),
                  static_cast<size_t>(n - start), static_cast<size_t>(n - start - k)};
        return true;
      };
      if (Advance(b, n, m, d, same_backward, meet_backward, &work_)) return Found::kSplit;
      if (work_ > budget_) return Found::kOverBudget;
    }
    return Found::kNone;
  }

  Eq& eq_;
  uint64_t budget_;
  uint64_t work_ = 0;
  std::vector<ptrdiff_t> forward_;
  std::vector<ptrdiff_t> backward_;
};

}  // namespace internal

template <Equality Eq>
std::vector<Change> Diff(size_t n, size_t m, Eq&& eq) {
  return internal::Aligner<std::remove_reference_t<Eq>>(eq).Run(n, m);
}

}  // namespace kestrel::myers

#endif  // KESTREL_MYERS_MYERS_H_
