// Time of the pruning walk (pruneIgnore) with --ignore patterns, the way the
// tool runs it: after the comparison, over every node of the tree, each path
// matched against the whole pattern list. Each row pairs a hostile pattern
// (or many patterns) with a harmless one on the same tree, so that the ratio
// of two rows of one run shows what the pattern itself costs.
//
//   Key:     one object member whose key is 4 MB of 'k' (a single long path);
//            `*` + 1000 k + `x*` against `*kx*`.
//   Deep:    arrays nested 5000 deep (paths up to "[0]" x 5000, stripped to
//            "[]" x 5000); `*` + 3000 `\[\]` + `x*` against `*kx*`.
//   Wide:    the `wide` workload of bench/gen.py (one object of many keys),
//            found as bench/workload.h says (KESTREL_BENCH_DATA=DIR, DIR or
//            its subdirectory wide1m holding left.json and right.json, as
//            bench/e2e.sh makes it); 1000 patterns against the first of them,
//            for exact key paths and for a mix of the usual forms.
//
// The tree is rebuilt outside the timed region for every iteration, since
// pruning replaces the nodes it ignores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/patterns.h"
#include "cli/prune.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "workload.h"

namespace kestrel {
namespace {

struct Pair {
  Document lhs, rhs;
  bool ok = false;
};

Pair Decode(const std::string& left, const std::string& right) {
  Pair p;
  json::DecodeResult l = json::Decode(left);
  json::DecodeResult r = json::Decode(right);
  if (l.error || r.error) return p;
  p.lhs = std::move(l.doc);
  p.rhs = std::move(r.doc);
  p.ok = true;
  return p;
}

const Pair& LongKey() {
  static const Pair pair = [] {
    const std::string key(4 << 20, 'k');
    return Decode("{\"" + key + "\": 1}", "{\"" + key + "\": 2}");
  }();
  return pair;
}

const Pair& DeepArrays() {
  static const Pair pair = [] {
    const int depth = 5000;
    auto doc = [&](const char* bottom) {
      return std::string(depth, '[') + bottom + std::string(depth, ']');
    };
    return Decode(doc("1"), doc("2"));
  }();
  return pair;
}

const Pair& Wide() {
  static const Pair pair = [] {
    Pair p;
    const std::string dir = bench::WorkloadDir("wide1m");
    if (dir.empty()) return p;
    json::FileResult l = json::DecodeFile(dir + "/left.json");
    json::FileResult r = json::DecodeFile(dir + "/right.json");
    if (l.error || r.error) return p;
    p.lhs = std::move(l.doc);
    p.rhs = std::move(r.doc);
    p.ok = true;
    return p;
  }();
  return pair;
}

cli::ignorePatterns Compile(const std::vector<std::string>& sources) {
  cli::ignorePatterns patterns;
  for (const std::string& s : sources) {
    if (patterns.UnmarshalFlag(s)) std::abort();
  }
  return patterns;
}

void RunPrune(benchmark::State& state, const Pair& pair, const std::vector<std::string>& sources) {
  if (!pair.ok) {
    static const std::string why = bench::HowToMake("wide1m", "wide --n 1000000");
    state.SkipWithError(why.c_str());
    return;
  }
  const cli::ignorePatterns patterns = Compile(sources);
  for (auto _ : state) {
    state.PauseTiming();
    auto [root, err] = diff::Diff(pair.lhs.root, pair.rhs.root);
    if (err) std::abort();
    state.ResumeTiming();
    auto [pruned, prune_err] = cli::pruneIgnore(std::move(root), false, false, false, patterns);
    benchmark::DoNotOptimize(pruned.get());
    state.PauseTiming();
    pruned.reset();  // freeing the tree is not part of the walk
    state.ResumeTiming();
  }
  state.counters["patterns"] = static_cast<double>(sources.size());
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHarmless = "*kx*";

void BM_Key(benchmark::State& state, const std::string& pattern) {
  RunPrune(state, LongKey(), {pattern});
}
BENCHMARK_CAPTURE(BM_Key, harmless, kHarmless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Key, long_literal, "*" + std::string(1000, 'k') + "x*")
    ->Unit(benchmark::kMillisecond);

void BM_Deep(benchmark::State& state, const std::string& pattern) {
  RunPrune(state, DeepArrays(), {pattern});
}
BENCHMARK_CAPTURE(BM_Deep, harmless, kHarmless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Deep, long_literal, "*" + Repeat("\\[\\]", 3000) + "x*")
    ->Unit(benchmark::kMillisecond);

// The keys of the wide workload's left document, in order.
std::vector<std::string> WideKeys() {
  std::vector<std::string> keys;
  const Pair& p = Wide();
  if (!p.ok || p.lhs.root.kind() != ValueKind::Object || !p.lhs.root.HasStringKeys()) return keys;
  for (size_t i = 0; i < p.lhs.root.ObjectSize(); ++i) keys.emplace_back(p.lhs.root.StringKey(i));
  return keys;
}

// n exact key paths, spread over the document: the list a user would pass
// to drop known noisy keys.
std::vector<std::string> ExactPatterns(int n) {
  std::vector<std::string> keys = WideKeys();
  std::vector<std::string> out;
  if (keys.empty()) return out;
  for (int i = 0; i < n; ++i) out.push_back("." + keys[(keys.size() / n) * i]);
  return out;
}

// n patterns of the usual forms, cycling through exact paths, prefixes with a
// star, suffixes after a star, brackets and question marks, and groups.
std::vector<std::string> MixedPatterns(int n) {
  std::vector<std::string> keys = WideKeys();
  std::vector<std::string> out;
  if (keys.empty()) return out;
  for (int i = 0; i < n; ++i) {
    const std::string& key = keys[(keys.size() / n) * i];  // k0001234_abcd
    const std::string digits = key.substr(1, 7);
    const std::string hex = key.substr(9);
    switch (i % 5) {
      case 0:
        out.push_back("." + key);
        break;
      case 1:
        out.push_back(".k" + digits.substr(0, 5) + "*");
        break;
      case 2:
        out.push_back("*_" + hex);
        break;
      case 3:
        out.push_back(".k" + digits.substr(0, 4) + "[0-4]?" + digits.substr(6) + "_*");
        break;
      case 4:
        out.push_back("{.k" + digits + "_" + hex + ",*." + hex + "}");
        break;
    }
  }
  return out;
}

void BM_WideExact(benchmark::State& state) {
  std::vector<std::string> patterns = ExactPatterns(1000);
  patterns.resize(std::min<size_t>(patterns.size(), state.range(0)));
  RunPrune(state, Wide(), patterns);
}
BENCHMARK(BM_WideExact)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WideMixed(benchmark::State& state) {
  std::vector<std::string> patterns = MixedPatterns(1000);
  patterns.resize(std::min<size_t>(patterns.size(), state.range(0)));
  RunPrune(state, Wide(), patterns);
}
BENCHMARK(BM_WideMixed)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
