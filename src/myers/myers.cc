#include "myers/myers.h"

#include <algorithm>
#include <cassert>

namespace kestrel::myers {

std::vector<Change> ExpandKept(std::span<const Change> kept_changes,
                               std::span<const size_t> left_kept,
                               std::span<const size_t> right_kept, size_t n, size_t m) {
  std::vector<Change> out;
  // i and j: the first left and right positions after the last pair.
  size_t i = 0;
  size_t j = 0;
  // Everything between two consecutive pairs of the whole sequences, kept or
  // not, is one record.
  auto pair = [&](size_t p, size_t q) {
    assert(p < left_kept.size() && q < right_kept.size());
    const size_t a = left_kept[p];
    const size_t b = right_kept[q];
    assert(a >= i && a < n && b >= j && b < m);
    if (a > i || b > j) out.push_back({i, j, a - i, b - j});
    i = a + 1;
    j = b + 1;
  };
  size_t p = 0;
  size_t q = 0;
  for (const Change& c : kept_changes) {
    for (; p < c.A; ++p, ++q) pair(p, q);
    p += c.Del;
    q += c.Ins;
  }
  for (; p < left_kept.size(); ++p, ++q) pair(p, q);
  if (i < n || j < m) out.push_back({i, j, n - i, m - j});
  return out;
}

std::vector<size_t> KeptIndices(const std::vector<bool>& mask) {
  std::vector<size_t> out;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) out.push_back(i);
  }
  return out;
}

namespace {

// Positions of the keys that occur in `others`.
std::vector<size_t> Occurring(std::span<const uint64_t> keys, std::span<const uint64_t> others) {
  std::vector<uint64_t> sorted(others.begin(), others.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (std::binary_search(sorted.begin(), sorted.end(), keys[i])) out.push_back(i);
  }
  return out;
}

}  // namespace

Kept KeepShared(std::span<const uint64_t> left_keys, std::span<const uint64_t> right_keys) {
  return {Occurring(left_keys, right_keys), Occurring(right_keys, left_keys)};
}

}  // namespace kestrel::myers
