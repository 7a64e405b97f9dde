#include "myers/myers.h"

#include <algorithm>
#include <cassert>
#include <utility>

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

// (key, position) for every position, in increasing order of key.
std::vector<std::pair<uint64_t, size_t>> ByKey(std::span<const uint64_t> keys) {
  std::vector<std::pair<uint64_t, size_t>> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out[i] = {keys[i], i};
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Kept KeepShared(std::span<const uint64_t> left_keys, std::span<const uint64_t> right_keys) {
  // One walk over both sides sorted by key marks the positions whose key
  // the other side has; sorting beats looking each key up one by one.
  const auto left = ByKey(left_keys);
  const auto right = ByKey(right_keys);
  std::vector<bool> keep_left(left.size());
  std::vector<bool> keep_right(right.size());
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const uint64_t key = std::min(left[i].first, right[j].first);
    const bool shared = left[i].first == right[j].first;
    for (; i < left.size() && left[i].first == key; ++i) keep_left[left[i].second] = shared;
    for (; j < right.size() && right[j].first == key; ++j) keep_right[right[j].second] = shared;
  }
  return {KeptIndices(keep_left), KeptIndices(keep_right)};
}

}  // namespace kestrel::myers
