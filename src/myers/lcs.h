// Shortest edit scripts between two sequences of symbols, in time bounded by
// the shape of the input rather than by the length of the script.
//
// The elements are given as symbols: small integers, equal exactly when the
// elements are equal. A range is split in two at a middle row: the lengths
// of the longest common subsequences of the top half against every prefix
// of the columns and of the bottom half against every suffix give a column
// where some longest common subsequence crosses the middle row, and each
// part is processed the same way. The common leading and trailing elements
// of each range are matched greedily first. The scores of one half come
// from one of two methods, chosen per range by what they would cost:
//   - sparse: with R the number of equal (row, column) pairs, a longest
//     increasing subsequence over those pairs, O(R log n + n + m);
//   - dense: a bit-parallel table, 64 columns per machine word,
//     O(rows * columns / 64 + n + m).
// Working memory is linear in the lengths and the number of symbols.
#ifndef KESTREL_MYERS_LCS_H_
#define KESTREL_MYERS_LCS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "myers/myers.h"

namespace kestrel::myers {

class SymbolLcs {
 public:
  // How the scores of a half are found.
  enum class Method { kCheapest, kSparse, kDense };

  // Requires every symbol of a and b below `symbols`. The sequences must
  // outlive this object.
  SymbolLcs(std::span<const uint32_t> a, std::span<const uint32_t> b, uint32_t symbols,
            Method method = Method::kCheapest);

  // Appends to `out`, folded as Append does, the records of a shortest
  // script turning a[a0, a1) into b[b0, b1). Records already in `out` must
  // end at or before (a0, b0).
  void Run(size_t a0, size_t a1, size_t b0, size_t b1, std::vector<Change>& out);

  // Returns an estimate of what Run costs on the range, in words of the
  // dense table.
  uint64_t Cost(size_t a0, size_t a1, size_t b0, size_t b1);

 private:
  struct Range {
    size_t a0, a1, b0, b1;
  };

  // Sets scores_[j], for j in [0, b1 - b0], to the length of a longest
  // common subsequence of the rows [r0, r1) and the columns [b0, b0 + j)
  // when `forward`; otherwise to that of the rows and the columns
  // [b1 - j, b1).
  void Scores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
              std::vector<uint32_t>& scores);
  void SparseScores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
                    std::vector<uint32_t>& scores);
  void DenseScores(size_t r0, size_t r1, size_t b0, size_t b1, bool forward,
                   std::vector<uint32_t>& scores);

  // Counts the symbols of the columns [b0, b1) into count_ and returns the
  // number of equal pairs they make with the rows [r0, r1). ClearCounts
  // undoes it.
  uint64_t CountPairs(size_t r0, size_t r1, size_t b0, size_t b1);
  void ClearCounts(size_t b0, size_t b1);
  // Lists the positions of each symbol of the columns [b0, b1), increasing,
  // in positions_[first_[s], first_[s] + count_[s]). Requires CountPairs on
  // the same columns.
  void ListPositions(size_t b0, size_t b1);
  bool Sparse(uint64_t pairs, size_t rows, size_t columns) const;

  // Makes the tables per symbol, on first use.
  void Prepare();

  std::span<const uint32_t> a_;
  std::span<const uint32_t> b_;
  uint32_t symbols_;
  Method method_;
  std::vector<uint32_t> count_;  // per symbol
  std::vector<uint32_t> first_;  // per symbol
  std::vector<uint32_t> hot_;    // per symbol: its dense mask + 1, or 0
  std::vector<uint32_t> positions_;
  std::vector<uint32_t> forward_, backward_;
  std::vector<uint32_t> thresholds_;
  std::vector<uint64_t> bits_, masks_, scratch_;
};

// Returns a shortest edit script turning a into b, with properties 1 to 4
// of Diff's results, in bounded time. Elements whose symbol the other side
// lacks are left out first (see DiffKept). The alignment routine runs on the
// rest while the work it has done stays below what SymbolLcs would cost on
// the whole; the ranges it has not split by then go to SymbolLcs. So a short
// script comes at the routine's cost, and a long one at most at about twice
// SymbolLcs's.
//
// eq(i, j) is the routine's equality test, on positions of a and b; it must
// answer a[i] == b[j]. The same answers and symbols always give the same
// result, whatever eq costs.
template <Equality Eq>
std::vector<Change> DiffSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                uint32_t symbols, Eq&& eq);

// The same with the symbols' own equality as the test.
std::vector<Change> DiffSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                uint32_t symbols);

// Implementation.

namespace internal {

// The positions on each side whose symbol the other side has, and their
// symbols; or, when every element is kept, nothing but `all`.
struct KeptSymbols {
  bool all = false;
  std::vector<size_t> left, right;
  std::vector<uint32_t> a, b;
};
KeptSymbols KeepSharedSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                              uint32_t symbols);

// Returns the work budget of the alignment routine on a and b.
uint64_t Budget(SymbolLcs& lcs, std::span<const uint32_t> a, std::span<const uint32_t> b);

// The script over a and b, every symbol of which the other side has.
template <typename Eq>
std::vector<Change> DiffKeptSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                    uint32_t symbols, Eq& eq) {
  SymbolLcs lcs(a, b, symbols);
  Aligner<Eq> aligner(eq, Budget(lcs, a, b));
  return aligner.Run(a.size(), b.size(),
                     [&](size_t a0, size_t a1, size_t b0, size_t b1, std::vector<Change>& out) {
                       lcs.Run(a0, a1, b0, b1, out);
                     });
}

}  // namespace internal

template <Equality Eq>
std::vector<Change> DiffSymbols(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                uint32_t symbols, Eq&& eq) {
  internal::KeptSymbols k = internal::KeepSharedSymbols(a, b, symbols);
  if (k.all) return internal::DiffKeptSymbols(a, b, symbols, eq);
  auto kept_eq = [&](size_t i, size_t j) -> bool { return eq(k.left[i], k.right[j]); };
  std::vector<Change> kept_changes = internal::DiffKeptSymbols(k.a, k.b, symbols, kept_eq);
  return ExpandKept(kept_changes, k.left, k.right, a.size(), b.size());
}

}  // namespace kestrel::myers

#endif  // KESTREL_MYERS_LCS_H_
