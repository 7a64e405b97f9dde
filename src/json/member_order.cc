#include "json/member_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "kestrel/value.h"
#include "text/bytes.h"

namespace kestrel::json::internal {
namespace {

// Large objects usually come nearly sorted (a few keys added or moved).
// Splits the members into an ascending run, kept in `perm` itself (which
// has room for n), and the rest; when the rest is small, sorts only it and
// merges the two in place. Returns false, with `perm`
// overwritten, when too much is out of order for that to pay.
template <class Less>
bool SortNearlySorted(size_t n, const Less& less, std::vector<uint32_t>& perm) {
  std::vector<uint32_t> rest;
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = static_cast<uint32_t>(i);
    // A key above both of its neighbours would hold back the rest of the
    // run: it goes with the rest instead.
    bool spike = i + 1 < n && less(x + 1, x) && (run == 0 || !less(x + 1, perm[run - 1]));
    if (!spike && (run == 0 || !less(x, perm[run - 1]))) {
      perm[run++] = x;
    } else {
      rest.push_back(x);
      if (rest.size() > n / 8) return false;
    }
  }
  std::sort(rest.begin(), rest.end(), less);
  // The run moves to the back, perm[n - run, n), and the merge fills perm
  // from the front: it never overwrites a run element not yet placed, and
  // once the rest is used up the remaining run is in place already.
  uint32_t* p = perm.data();
  size_t from = n - run;
  std::memmove(p + from, p, run * sizeof(uint32_t));
  size_t k = 0;
  for (uint32_t r : rest) {
    while (from < n && less(p[from], r)) p[k++] = p[from++];
    p[k++] = r;
  }
  return true;
}

// Puts the members at the places `rest` (ascending, each out of the run
// that the others make) where they belong: they are copied out and
// sorted, the run moves to the back in order, and the two merge from the
// front, never past a run member not yet placed. Sets `repeats` when two
// of the members compared share a key.
template <class Compare>
void MergeRest(const char** keys, Value* values, size_t n, const std::vector<uint32_t>& rest,
               const Compare& compare, bool& repeats) {
  struct Member {
    const char* key;
    Value value;
    uint32_t at;
  };
  std::vector<Member> out_of_order;
  out_of_order.reserve(rest.size());
  for (uint32_t x : rest) out_of_order.push_back({keys[x], values[x], x});
  std::sort(out_of_order.begin(), out_of_order.end(), [&](const Member& a, const Member& b) {
    int c = compare(a.key, b.key);
    return c != 0 ? c < 0 : a.at < b.at;
  });
  for (size_t j = 1; j < out_of_order.size() && !repeats; ++j) {
    repeats = compare(out_of_order[j - 1].key, out_of_order[j].key) == 0;
  }
  size_t from = n;
  for (size_t x = n, r = rest.size(); x-- > 0;) {
    if (r > 0 && rest[r - 1] == x) {
      --r;
      continue;
    }
    --from;
    keys[from] = keys[x];
    values[from] = values[x];
  }
  // The document place of the run member at `from`: its rank in the run
  // plus the rest members before it, counted as the merge goes.
  size_t rank = 0, before = 0;
  auto place = [&] {
    while (before < rest.size() && rest[before] <= rank + before) ++before;
    return rank + before;
  };
  size_t k = 0;
  for (const Member& m : out_of_order) {
    while (from < n) {
      int c = compare(keys[from], m.key);
      repeats = repeats || c == 0;
      if (c > 0 || (c == 0 && place() > m.at)) break;
      keys[k] = keys[from];
      values[k] = values[from];
      ++k, ++from, ++rank;
    }
    keys[k] = m.key;
    values[k] = m.value;
    ++k;
  }
}

}  // namespace

bool SortMembersInPlace(const char** keys, Value* values, size_t n, size_t* count) {
  // The order of two keys' bytes, prefixes first: negative, zero or
  // positive.
  auto compare = [](const char* a, const char* b) {
    if (a == b) return 0;
    uint64_t pa = KeyPrefix(a), pb = KeyPrefix(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    return text::CompareBytes(StrRep::View(a), StrRep::View(b));
  };
  // Members are ordered by key, then by their place in the document.
  auto less = [&](size_t a, size_t b) {
    int c = compare(keys[a], keys[b]);
    return c != 0 ? c < 0 : a < b;
  };
  size_t ascending = 1;  // members [0, ascending) are in order
  while (ascending < n && compare(keys[ascending - 1], keys[ascending]) < 0) ++ascending;
  if (ascending >= n) {
    *count = n;
    return true;
  }
  bool repeats = false;  // whether two members share a key

  // The ascending run and the rest, split as SortNearlySorted splits them;
  // the run is the members not in `rest`, in place. The members in order
  // before the first one out of it are the run's start, but for the last
  // of them, which may stand above the rest.
  std::vector<uint32_t> rest;
  size_t last = ascending >= 2 ? ascending - 2 : 0;  // the run's last member
  bool any = ascending >= 2;
  for (size_t x = ascending - 1; x < n; ++x) {
    bool spike = x + 1 < n && less(x + 1, x) && (!any || !less(x + 1, last));
    if (!spike && any) {
      int c = compare(keys[x], keys[last]);
      if (c >= 0) {
        repeats = repeats || c == 0;
        last = x;
        continue;
      }
    } else if (!spike) {
      any = true;
      last = x;
      continue;
    }
    rest.push_back(static_cast<uint32_t>(x));
    if (rest.size() > n / 8) return false;
  }
  if (!rest.empty()) MergeRest(keys, values, n, rest, compare, repeats);

  // Of equal keys (adjacent now, in document order) only the last stays.
  size_t kept = n;
  if (repeats) {
    kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n && compare(keys[i], keys[i + 1]) == 0) continue;
      keys[kept] = keys[i];
      values[kept] = values[i];
      ++kept;
    }
  }
  *count = kept;
  return true;
}

bool SortMembers(const char* const* keys, size_t n, std::vector<uint32_t>& perm) {
  if (n < 2) return true;
  bool sorted = true;
  if (n <= 16) {
    for (size_t i = 1; i < n && sorted; ++i) {
      sorted = text::CompareBytes(StrRep::View(keys[i - 1]), StrRep::View(keys[i])) < 0;
    }
  } else {
    uint64_t prev = KeyPrefix(keys[0]);
    for (size_t i = 1; i < n && sorted; ++i) {
      uint64_t cur = KeyPrefix(keys[i]);
      sorted = prev < cur || (prev == cur && text::CompareBytes(StrRep::View(keys[i - 1]),
                                                                StrRep::View(keys[i])) < 0);
      prev = cur;
    }
  }
  if (sorted) return true;
  perm.resize(n);
  for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
  // Interned keys of equal text share their rep; keys beyond the
  // interning limit are compared by their bytes.
  auto same = [&](uint32_t a, uint32_t b) {
    return keys[a] == keys[b] || StrRep::View(keys[a]) == StrRep::View(keys[b]);
  };
  auto less = [&](uint32_t a, uint32_t b) {
    if (keys[a] != keys[b]) {
      int c = text::CompareBytes(StrRep::View(keys[a]), StrRep::View(keys[b]));
      if (c != 0) return c < 0;
    }
    return a < b;
  };
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      uint32_t x = perm[i];
      size_t j = i;
      for (; j > 0 && less(x, perm[j - 1]); --j) perm[j] = perm[j - 1];
      perm[j] = x;
    }
  } else {
    // Whole keys are compared only on equal prefixes. (The prefixes are
    // read again at each comparison: an array of them would add to the
    // decoder's peak as much as the keys' pointers.)
    auto less_by_prefix = [&](uint32_t a, uint32_t b) {
      uint64_t pa = KeyPrefix(keys[a]), pb = KeyPrefix(keys[b]);
      if (pa != pb) return pa < pb;
      return less(a, b);
    };
    if (!SortNearlySorted(n, less_by_prefix, perm)) {
      // Sorted with the prefixes beside the indices, which the sort then
      // reads in place (`perm` was overwritten).
      std::vector<std::pair<uint64_t, uint32_t>> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = {KeyPrefix(keys[i]), static_cast<uint32_t>(i)};
      std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        return less(x.second, y.second);
      });
      for (size_t i = 0; i < n; ++i) perm[i] = order[i].second;
    }
  }
  // Of equal keys (adjacent now, in input order) only the last stays.
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && same(perm[i], perm[i + 1])) continue;
    perm[out++] = perm[i];
  }
  perm.resize(out);
  return false;
}

}  // namespace kestrel::json::internal
