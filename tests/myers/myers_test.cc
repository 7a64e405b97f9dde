#include "myers/myers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kestrel::myers {

// Found by the test framework through the argument's namespace.
void PrintTo(const Change& c, std::ostream* os) {
  *os << "{A " << c.A << " B " << c.B << " Del " << c.Del << " Ins " << c.Ins << "}";
}

namespace {

using Seq = std::vector<int>;
using PairSet = std::set<std::pair<size_t, size_t>>;

// Length of a longest common subsequence, by the quadratic table.
size_t Lcs(const Seq& a, const Seq& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

// An equality test over a and b that remembers the pairs it reported equal
// and whether it was ever called outside the sequences.
struct Recorder {
  Recorder(const Seq& a, const Seq& b) : a(a), b(b) {}

  const Seq& a;
  const Seq& b;
  PairSet equal;
  bool out_of_range = false;

  bool operator()(size_t i, size_t j) {
    if (i >= a.size() || j >= b.size()) {
      out_of_range = true;
      return false;
    }
    if (a[i] != b[j]) return false;
    equal.insert({i, j});
    return true;
  }
};

// Checks that `changes` satisfy properties 1 to 3 over n and m elements, the
// pairs they imply being among `allowed`. Stores the script length in *total.
testing::AssertionResult WellFormed(const std::vector<Change>& changes, size_t n, size_t m,
                                    const PairSet& allowed, size_t* total) {
  *total = 0;
  size_t i = 0;  // first left and right positions after the last record
  size_t j = 0;
  auto pairs_up_to = [&](size_t a, size_t b, size_t k) -> testing::AssertionResult {
    if (a - i != b - j) {
      return testing::AssertionFailure()
             << "before record " << k << ": " << a - i << " left vs " << b - j << " right";
    }
    for (; i < a; ++i, ++j) {
      if (!allowed.count({i, j})) {
        return testing::AssertionFailure() << "pair (" << i << ", " << j << ") not reported equal";
      }
    }
    return testing::AssertionSuccess();
  };
  for (size_t k = 0; k < changes.size(); ++k) {
    const Change& c = changes[k];
    if (c.Del + c.Ins == 0) return testing::AssertionFailure() << "record " << k << " is empty";
    if (c.A < i || c.B < j || (k > 0 && c.A == i)) {
      return testing::AssertionFailure() << "record " << k << " overlaps or touches the last one";
    }
    if (c.A + c.Del > n || c.B + c.Ins > m) {
      return testing::AssertionFailure() << "record " << k << " out of range";
    }
    if (auto r = pairs_up_to(c.A, c.B, k); !r) return r;
    i = c.A + c.Del;
    j = c.B + c.Ins;
    *total += c.Del + c.Ins;
  }
  return pairs_up_to(n, m, changes.size());
}

// Left and right sequences drawn from small alphabets. Half the pairs are
// independent; in the other half the right one is an edit of the left one.
// `shift` draws the right symbols from an alphabet moved by up to that many,
// so that some symbols occur on one side only.
std::pair<Seq, Seq> RandomPair(std::mt19937& rng, int shift = 0) {
  const int k = std::uniform_int_distribution<int>(1, 4)(rng);
  const int off = std::uniform_int_distribution<int>(0, shift)(rng);
  auto n = std::uniform_int_distribution<size_t>(0, 40)(rng);
  auto symbol = [&] { return std::uniform_int_distribution<int>(0, k - 1)(rng); };
  Seq a(n);
  for (int& x : a) x = symbol();
  Seq b;
  if (rng() % 2 == 0) {
    b.resize(std::uniform_int_distribution<size_t>(0, 40)(rng));
    for (int& x : b) x = symbol() + off;
  } else {
    for (int x : a) {
      switch (rng() % 6) {
        case 0:
          break;  // removed
        case 1:
          b.push_back(symbol() + off);  // added before x
          b.push_back(x + off);
          break;
        default:
          b.push_back(x + off);
      }
    }
  }
  return {a, b};
}

TEST(DiffTest, SmallCases) {
  struct Case {
    Seq a, b;
    std::vector<Change> want;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{}, {1, 2}, {{0, 0, 0, 2}}},
      {{1, 2}, {}, {{0, 0, 2, 0}}},
      {{1, 2, 3}, {1, 2, 3}, {}},
      {{1, 3}, {1, 2, 3}, {{1, 1, 0, 1}}},
      {{1, 2}, {1, 5}, {{1, 1, 1, 1}}},
      {{5}, {1, 2, 3}, {{0, 0, 1, 3}}},
      {{9, 1, 8}, {7, 1, 6}, {{0, 0, 1, 1}, {2, 2, 1, 1}}},
      {{1, 2, 3, 4, 5}, {0, 2, 4, 6}, {{0, 0, 1, 1}, {2, 2, 1, 0}, {4, 3, 1, 1}}},
  };
  for (const Case& c : cases) {
    Recorder eq(c.a, c.b);
    EXPECT_THAT(Diff(c.a.size(), c.b.size(), eq), testing::ElementsAreArray(c.want))
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_FALSE(eq.out_of_range);
  }
}

TEST(DiffTest, RandomPairsGiveShortestWellFormedScripts) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 1500; ++trial) {
      auto [a, b] = RandomPair(rng);
      Recorder eq(a, b);
      const std::vector<Change> changes = Diff(a.size(), b.size(), eq);
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      size_t total;
      ASSERT_TRUE(WellFormed(changes, a.size(), b.size(), eq.equal, &total));
      ASSERT_EQ(total, a.size() + b.size() - 2 * Lcs(a, b));
      ASSERT_FALSE(eq.out_of_range);
    }
  }
}

// An equality test that answers at random must still end the run with a
// well-formed script whose pairs it reported equal at least once.
TEST(DiffTest, InconsistentTestStillGivesWellFormedScript) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 500; ++trial) {
    const size_t n = rng() % 60;
    const size_t m = rng() % 60;
    PairSet reported;
    bool out_of_range = false;
    const std::vector<Change> changes = Diff(n, m, [&](size_t i, size_t j) {
      out_of_range |= i >= n || j >= m;
      if (rng() % 3 != 0) return false;
      reported.insert({i, j});
      return true;
    });
    size_t total;
    ASSERT_TRUE(WellFormed(changes, n, m, reported, &total)) << n << " x " << m;
    ASSERT_FALSE(out_of_range);
  }
}

// A million elements with scattered removals, additions and substitutions,
// run on a thread with a small stack so that deep recursion would fail.
TEST(DiffTest, LongSequenceWithSmallStack) {
  constexpr int kSize = 1'000'000;
  Seq a(kSize);
  for (int i = 0; i < kSize; ++i) a[i] = i;
  std::mt19937 rng(11);
  Seq b;
  int fresh = kSize;
  int removed = 0, added = 0, replaced = 0;
  for (int x : a) {
    switch (rng() % 3000) {
      case 0:
        ++removed;
        break;
      case 1:
        ++added;
        b.push_back(fresh++);
        b.push_back(x);
        break;
      case 2:
        ++replaced;
        b.push_back(fresh++);
        break;
      default:
        b.push_back(x);
    }
  }

  struct Job {
    const Seq* a;
    const Seq* b;
    std::vector<Change> changes;
    bool out_of_range = false;
  } job{&a, &b, {}};
  auto run = [](void* p) -> void* {
    Job& job = *static_cast<Job*>(p);
    const Seq& a = *job.a;
    const Seq& b = *job.b;
    job.changes = Diff(a.size(), b.size(), [&](size_t i, size_t j) {
      if (i >= a.size() || j >= b.size()) {
        job.out_of_range = true;
        return false;
      }
      return a[i] == b[j];
    });
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  ASSERT_FALSE(job.out_of_range);
  // Every left element but the removed and replaced ones is in order on the
  // right, and nothing else is shared.
  const size_t want = removed + added + 2 * replaced;
  size_t total = 0;
  size_t i = 0, j = 0;
  for (const Change& c : job.changes) {
    ASSERT_EQ(c.A - i, c.B - j);
    for (; i < c.A; ++i, ++j) ASSERT_EQ(a[i], b[j]);
    i = c.A + c.Del;
    j = c.B + c.Ins;
    total += c.Del + c.Ins;
  }
  ASSERT_EQ(a.size() - i, b.size() - j);
  for (; i < a.size(); ++i, ++j) ASSERT_EQ(a[i], b[j]);
  EXPECT_EQ(total, want);
  EXPECT_GT(replaced, 100);
}

std::vector<uint64_t> Keys(const Seq& s) { return {s.begin(), s.end()}; }

TEST(DiffKeptTest, SmallCases) {
  struct Case {
    Seq a, b;
    std::vector<Change> want;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{1, 2, 3}, {4, 5}, {{0, 0, 3, 2}}},     // nothing kept
      {{1, 9, 2}, {1, 3, 2}, {{1, 1, 1, 1}}},  // dropped on both sides, one record
      {{7, 1, 2}, {1, 2, 8}, {{0, 0, 1, 0}, {3, 2, 0, 1}}},
      {{1, 5, 9, 2, 2}, {1, 2, 2, 5}, {{1, 1, 2, 0}, {5, 3, 0, 1}}},  // kept and dropped in one
  };
  for (const Case& c : cases) {
    const Kept kept = KeepShared(Keys(c.a), Keys(c.b));
    Recorder eq(c.a, c.b);
    EXPECT_THAT(DiffKept(c.a.size(), c.b.size(), kept.left, kept.right, eq),
                testing::ElementsAreArray(c.want))
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
}

// Dropping the elements whose key occurs nowhere on the other side keeps the
// script shortest; eq is asked only about kept elements.
TEST(DiffKeptTest, DroppingUnsharedKeysKeepsScriptsShortest) {
  for (unsigned seed : {4u, 5u, 6u}) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 1500; ++trial) {
      auto [a, b] = RandomPair(rng, /*shift=*/2);
      const Kept kept = KeepShared(Keys(a), Keys(b));
      Recorder eq(a, b);
      PairSet asked;
      const std::vector<Change> changes =
          DiffKept(a.size(), b.size(), kept.left, kept.right, [&](size_t i, size_t j) {
            asked.insert({i, j});
            return eq(i, j);
          });
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      size_t total;
      ASSERT_TRUE(WellFormed(changes, a.size(), b.size(), eq.equal, &total));
      ASSERT_EQ(total, a.size() + b.size() - 2 * Lcs(a, b));
      ASSERT_FALSE(eq.out_of_range);
      for (auto [i, j] : asked) {
        ASSERT_TRUE(std::binary_search(kept.left.begin(), kept.left.end(), i) &&
                    std::binary_search(kept.right.begin(), kept.right.end(), j))
            << "asked about (" << i << ", " << j << ")";
      }
    }
  }
}

// With any masks, the result pairs kept elements only and is a shortest
// script among those: the kept subsequences' script, spread over the whole.
TEST(DiffKeptTest, AnyMasksGiveWellFormedScriptsOverKeptElements) {
  for (unsigned seed : {8u, 9u}) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 1500; ++trial) {
      auto [a, b] = RandomPair(rng);
      const int drop = rng() % 4;  // one element in `drop + 1` is dropped, none for 0
      auto mask = [&](size_t size) {
        std::vector<bool> keep(size);
        for (size_t i = 0; i < size; ++i) keep[i] = drop == 0 || rng() % (drop + 1) != 0;
        return keep;
      };
      const std::vector<bool> keep_a = mask(a.size());
      const std::vector<bool> keep_b = mask(b.size());
      Seq kept_a, kept_b;
      for (size_t i = 0; i < a.size(); ++i) {
        if (keep_a[i]) kept_a.push_back(a[i]);
      }
      for (size_t j = 0; j < b.size(); ++j) {
        if (keep_b[j]) kept_b.push_back(b[j]);
      }
      Recorder eq(a, b);
      const std::vector<Change> changes = DiffKept(keep_a, keep_b, eq);
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      PairSet allowed;
      for (auto [i, j] : eq.equal) {
        if (keep_a[i] && keep_b[j]) allowed.insert({i, j});
      }
      size_t total;
      ASSERT_TRUE(WellFormed(changes, a.size(), b.size(), allowed, &total));
      ASSERT_EQ(total, a.size() + b.size() - 2 * Lcs(kept_a, kept_b));
    }
  }
}

}  // namespace
}  // namespace kestrel::myers
