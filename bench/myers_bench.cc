// Time of the sequence-difference routine on integer sequences:
//   Edits        a long sequence against a copy with 1% of the elements
//                removed and 1% new ones added (a short script)
//   Disjoint     two sequences with nothing in common: the routine must
//                compare every pair; the Kept row drops the elements whose
//                key occurs nowhere on the other side first (key sets
//                included in the time)
//   Scattered    one element in ten replaced throughout, so that the script
//                grows with the length and the time with its square; the
//                Kept row shows what dropping unshared elements does to it
// The "calls" counter is the number of equality tests of one run, "script"
// the length of the script found.
//
// The bounded alignment on symbols (DiffSymbols), on the shapes that make
// the plain routine's time grow with the product of the lengths:
//   Reversed     0..n-1 against n-1..0: all distinct, one element in common
//   Runs         n/2 zeros then n/2 ones against the reverse
//   Binary       two independent random 0/1 sequences
//   Digits       random digits against a copy with 1% of them replaced: a
//                script short enough for the alignment routine itself
// Target: each of these at n = 200,000 (Digits at 1,000,000) within a few
// seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "myers/lcs.h"
#include "myers/myers.h"

namespace kestrel::myers {
namespace {

struct Pair {
  std::vector<uint64_t> left;
  std::vector<uint64_t> right;
};

// Random values below 2^40: two of them are equal by accident about never.
uint64_t Fresh(std::mt19937_64& rng) { return rng() >> 24; }

Pair Edits(size_t n) {
  std::mt19937_64 rng(1);
  Pair p;
  for (size_t i = 0; i < n; ++i) p.left.push_back(Fresh(rng));
  for (uint64_t x : p.left) {
    switch (rng() % 100) {
      case 0:
        break;  // removed
      case 1:
        p.right.push_back(Fresh(rng));  // added
        p.right.push_back(x);
        break;
      default:
        p.right.push_back(x);
    }
  }
  return p;
}

Pair Disjoint(size_t n) {
  Pair p;
  for (size_t i = 0; i < n; ++i) {
    p.left.push_back(2 * i);
    p.right.push_back(2 * i + 1);
  }
  return p;
}

Pair Scattered(size_t n) {
  std::mt19937_64 rng(2);
  Pair p;
  for (size_t i = 0; i < n; ++i) p.left.push_back(Fresh(rng));
  p.right = p.left;
  for (size_t i = 5; i < n; i += 10) p.right[i] = Fresh(rng);
  return p;
}

// Runs Diff, or DiffKept after KeepShared when `kept`, on pair p with eq.
template <typename Eq>
std::vector<Change> Run(const Pair& p, bool kept, Eq eq) {
  if (!kept) return Diff(p.left.size(), p.right.size(), eq);
  const Kept k = KeepShared(p.left, p.right);
  return DiffKept(p.left.size(), p.right.size(), k.left, k.right, eq);
}

void Measure(benchmark::State& state, const Pair& p, bool kept) {
  uint64_t calls = 0;
  size_t script = 0;
  auto counted = [&](size_t i, size_t j) {
    ++calls;
    return p.left[i] == p.right[j];
  };
  for (const Change& c : Run(p, kept, counted)) script += c.Del + c.Ins;
  auto eq = [&](size_t i, size_t j) { return p.left[i] == p.right[j]; };
  for (auto _ : state) benchmark::DoNotOptimize(Run(p, kept, eq));
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["script"] = static_cast<double>(script);
  state.SetItemsProcessed(state.iterations() * (p.left.size() + p.right.size()));
}

void BM_Edits(benchmark::State& state) { Measure(state, Edits(state.range(0)), false); }
void BM_EditsKept(benchmark::State& state) { Measure(state, Edits(state.range(0)), true); }
void BM_Disjoint(benchmark::State& state) { Measure(state, Disjoint(state.range(0)), false); }
void BM_DisjointKept(benchmark::State& state) { Measure(state, Disjoint(state.range(0)), true); }
void BM_Scattered(benchmark::State& state) { Measure(state, Scattered(state.range(0)), false); }
void BM_ScatteredKept(benchmark::State& state) { Measure(state, Scattered(state.range(0)), true); }

using Symbols = std::pair<std::vector<uint32_t>, std::vector<uint32_t>>;

Symbols Reversed(size_t n) {
  Symbols s;
  for (size_t i = 0; i < n; ++i) s.first.push_back(static_cast<uint32_t>(i));
  s.second.assign(s.first.rbegin(), s.first.rend());
  return s;
}

Symbols Runs(size_t n) {
  Symbols s;
  s.first.assign(n / 2, 0);
  s.first.resize(n, 1);
  s.second.assign(s.first.rbegin(), s.first.rend());
  return s;
}

Symbols Binary(size_t n) {
  std::mt19937_64 rng(3);
  Symbols s;
  for (size_t i = 0; i < n; ++i) s.first.push_back(rng() % 2), s.second.push_back(rng() % 2);
  return s;
}

Symbols Digits(size_t n) {
  std::mt19937_64 rng(4);
  Symbols s;
  for (size_t i = 0; i < n; ++i) s.first.push_back(rng() % 10);
  s.second = s.first;
  for (size_t i = 0; i < n / 100; ++i) {
    uint32_t& x = s.second[rng() % n];
    x = (x + 1 + rng() % 9) % 10;
  }
  return s;
}

void MeasureSymbols(benchmark::State& state, const Symbols& s) {
  uint32_t symbols = 0;
  for (uint32_t x : s.first) symbols = std::max(symbols, x + 1);
  for (uint32_t x : s.second) symbols = std::max(symbols, x + 1);
  size_t script = 0;
  for (auto _ : state) {
    std::vector<Change> out = DiffSymbols(s.first, s.second, symbols);
    script = 0;
    for (const Change& c : out) script += c.Del + c.Ins;
    benchmark::DoNotOptimize(out);
  }
  state.counters["script"] = static_cast<double>(script);
  state.SetItemsProcessed(state.iterations() * (s.first.size() + s.second.size()));
}

void BM_Reversed(benchmark::State& state) { MeasureSymbols(state, Reversed(state.range(0))); }
void BM_Runs(benchmark::State& state) { MeasureSymbols(state, Runs(state.range(0))); }
void BM_Binary(benchmark::State& state) { MeasureSymbols(state, Binary(state.range(0))); }
void BM_Digits(benchmark::State& state) { MeasureSymbols(state, Digits(state.range(0))); }

BENCHMARK(BM_Edits)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditsKept)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disjoint)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisjointKept)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scattered)->Arg(20'000)->Arg(80'000)->Arg(320'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScatteredKept)->Arg(320'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reversed)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Runs)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Binary)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Digits)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrel::myers

BENCHMARK_MAIN();
