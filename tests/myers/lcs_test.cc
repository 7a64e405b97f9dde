#include "myers/lcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrel::myers {
namespace {

using Seq = std::vector<uint32_t>;

// Length of a longest common subsequence, by the quadratic table in two
// rows.
size_t LcsLength(const Seq& a, const Seq& b) {
  std::vector<size_t> prev(b.size() + 1, 0), row(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    std::swap(prev, row);
  }
  return prev[b.size()];
}

uint32_t Symbols(const Seq& a, const Seq& b) {
  uint32_t top = 0;
  for (uint32_t s : a) top = std::max(top, s + 1);
  for (uint32_t s : b) top = std::max(top, s + 1);
  return top;
}

// Empty when `changes` are well formed over a and b (in order, maximal,
// every pair outside them equal) and shortest; otherwise what is wrong.
std::string Check(const std::vector<Change>& changes, const Seq& a, const Seq& b, size_t lcs) {
  size_t i = 0, j = 0, total = 0;
  auto pairs = [&](size_t to_a, size_t to_b) -> std::string {
    if (to_a - i != to_b - j) return "unequal runs of pairs before " + std::to_string(to_a);
    for (; i < to_a; ++i, ++j) {
      if (a[i] != b[j]) return "unequal pair at " + std::to_string(i) + ", " + std::to_string(j);
    }
    return "";
  };
  for (size_t k = 0; k < changes.size(); ++k) {
    const Change& c = changes[k];
    if (c.Del + c.Ins == 0) return "empty record";
    if (c.A < i || c.B < j || (k > 0 && c.A == i)) return "record overlaps or touches the last";
    if (c.A + c.Del > a.size() || c.B + c.Ins > b.size()) return "record out of range";
    if (std::string e = pairs(c.A, c.B); !e.empty()) return e;
    i = c.A + c.Del;
    j = c.B + c.Ins;
    total += c.Del + c.Ins;
  }
  if (std::string e = pairs(a.size(), b.size()); !e.empty()) return e;
  if (total != a.size() + b.size() - 2 * lcs) {
    return "script of " + std::to_string(total) + ", shortest is " +
           std::to_string(a.size() + b.size() - 2 * lcs);
  }
  return "";
}

// Random pairs over alphabets of 1 to 40 symbols, of lengths on both sides
// of the word boundaries of the dense table, independent or one an edit of
// the other.
std::pair<Seq, Seq> RandomPair(std::mt19937& rng, size_t max_len) {
  const uint32_t k = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
  auto symbol = [&] { return std::uniform_int_distribution<uint32_t>(0, k - 1)(rng); };
  Seq a(std::uniform_int_distribution<size_t>(0, max_len)(rng));
  for (uint32_t& x : a) x = symbol();
  Seq b;
  if (rng() % 2 == 0) {
    b.resize(std::uniform_int_distribution<size_t>(0, max_len)(rng));
    for (uint32_t& x : b) x = symbol();
  } else {
    const uint32_t edit = std::uniform_int_distribution<uint32_t>(2, 12)(rng);
    for (uint32_t x : a) {
      const uint32_t r = static_cast<uint32_t>(rng() % edit);
      if (r == 0) continue;
      if (r == 1) b.push_back(symbol());
      b.push_back(x);
    }
  }
  return {a, b};
}

TEST(SymbolLcsTest, EveryMethodGivesAShortestScript) {
  const SymbolLcs::Method methods[] = {SymbolLcs::Method::kSparse, SymbolLcs::Method::kDense,
                                       SymbolLcs::Method::kCheapest};
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    auto [a, b] = RandomPair(rng, round % 3 == 0 ? 300 : 70);
    const size_t lcs = LcsLength(a, b);
    for (SymbolLcs::Method method : methods) {
      SymbolLcs engine(a, b, Symbols(a, b), method);
      std::vector<Change> out;
      engine.Run(0, a.size(), 0, b.size(), out);
      ASSERT_EQ(Check(out, a, b, lcs), "")
          << "round " << round << ", method " << static_cast<int>(method);
    }
    // Past a few hundred elements the alignment routine hands long scripts
    // over, and the two must fit together.
    ASSERT_EQ(Check(DiffSymbols(a, b, Symbols(a, b)), a, b, lcs), "") << "round " << round;
  }
}

TEST(SymbolLcsTest, RunsOnAPartAndFoldsIntoTheRecordBefore) {
  const Seq a = {9, 1, 2, 3, 9, 9};
  const Seq b = {8, 3, 2, 1, 8};
  SymbolLcs engine(a, b, 10);
  std::vector<Change> out = {{0, 0, 1, 1}};
  engine.Run(1, 4, 1, 4, out);
  // [1, 2, 3] against [3, 2, 1] keeps one element: the record that touches
  // the one before grows it, and one more ends the part.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].A, 0u);
  EXPECT_EQ(out[0].B, 0u);
  EXPECT_EQ(out[1].A + out[1].Del, 4u);
  EXPECT_EQ(out[1].B + out[1].Ins, 4u);
  EXPECT_EQ(out[0].Del + out[0].Ins + out[1].Del + out[1].Ins, 2u + 4u);
}

// The shapes that make the alignment routine's cost grow with the product
// of the lengths. The work must stay near linear in equality tests, and the
// script shortest.
TEST(DiffSymbolsTest, WorkIsBoundedOnLongScripts) {
  constexpr uint32_t kN = 20000;
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    Seq a, b;
    size_t lcs;
  };
  std::vector<Case> cases;
  {
    Case c{"reversed", {}, {}, 1};
    for (uint32_t i = 0; i < kN; ++i) c.a.push_back(i);
    c.b.assign(c.a.rbegin(), c.a.rend());
    cases.push_back(std::move(c));
  }
  {
    Case c{"runs", {}, {}, kN / 2};
    c.a.assign(kN / 2, 0);
    c.a.resize(kN, 1);
    c.b.assign(c.a.rbegin(), c.a.rend());
    cases.push_back(std::move(c));
  }
  {
    Case c{"binary", {}, {}, 0};
    for (uint32_t i = 0; i < 3000; ++i) c.a.push_back(rng() % 2), c.b.push_back(rng() % 2);
    c.lcs = LcsLength(c.a, c.b);
    cases.push_back(std::move(c));
  }
  {
    // One element in a hundred replaced, over ten symbols: a short script,
    // which the alignment routine finds itself.
    Case c{"digits", {}, {}, 0};
    for (uint32_t i = 0; i < 5 * kN; ++i) c.a.push_back(rng() % 10);
    c.b = c.a;
    size_t replaced = 0;
    for (uint32_t i = 50; i < c.b.size(); i += 100, ++replaced) c.b[i] = (c.b[i] + 1) % 10;
    // Each replacement costs at most two edits.
    c.lcs = c.a.size() - replaced;
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    uint64_t calls = 0;
    auto eq = [&](size_t i, size_t j) {
      ++calls;
      return c.a[i] == c.b[j];
    };
    std::vector<Change> out = DiffSymbols(c.a, c.b, Symbols(c.a, c.b), eq);
    const uint64_t n = c.a.size() + c.b.size();
    EXPECT_LE(calls, 64 * n * 16) << c.name;
    size_t total = 0;
    for (const Change& ch : out) total += ch.Del + ch.Ins;
    if (std::string(c.name) == "digits") {
      EXPECT_LE(total, n - 2 * c.lcs) << c.name;
      EXPECT_EQ(Check(out, c.a, c.b, (n - total) / 2), "") << c.name;
    } else {
      EXPECT_EQ(Check(out, c.a, c.b, c.lcs), "") << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrel::myers
