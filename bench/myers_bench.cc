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
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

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

BENCHMARK(BM_Edits)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditsKept)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disjoint)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisjointKept)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scattered)->Arg(20'000)->Arg(80'000)->Arg(320'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScatteredKept)->Arg(320'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel::myers

BENCHMARK_MAIN();
