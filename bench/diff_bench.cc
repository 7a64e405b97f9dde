// Benchmarks of the comparison stages, each on its own: building the tree
// (Compare; CompareAligned with arrays aligned as --slice-myers does, arg
// 0, and by the alignment that pairs the elements of its changes, arg 1,
// which must cost about the same; CompareKeyed with the arrays of records
// matched by key, arg 0, and as keyed sets, arg 1), the indented rendering (Render, plain
// and JSON-style) and the report (Report). Bytes processed are the two documents' sizes, so every
// row reads as MB/s of input.
//
// Workload: the records workload of bench/gen.py,
//   python3 bench/gen.py records --mb 10 --out bench-data/records10
// found as bench/workload.h says: KESTREL_BENCH_DATA=DIR, DIR holding
// left.json and right.json or a subdirectory records10 that does (DIR is
// bench-data by default).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/report.h"
#include "workload.h"

namespace {

using namespace kestrel;

struct Pair {
  Document lhs, rhs;
  size_t bytes = 0;
  bool ok = false;
};

Pair& Workload() {
  static Pair* pair = [] {
    auto* p = new Pair;
    const std::string dir = bench::WorkloadDir("records10");
    if (dir.empty()) return p;
    json::FileResult l = json::DecodeFile(std::string(dir) + "/left.json");
    json::FileResult r = json::DecodeFile(std::string(dir) + "/right.json");
    if (l.error || r.error) return p;
    p->lhs = std::move(l.doc);
    p->rhs = std::move(r.doc);
    for (const char* name : {"/left.json", "/right.json"}) {
      if (FILE* f = std::fopen((dir + name).c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        p->bytes += static_cast<size_t>(std::ftell(f));
        std::fclose(f);
      }
    }
    p->ok = true;
    return p;
  }();
  return *pair;
}

bool Ready(benchmark::State& state) {
  if (Workload().ok) return true;
  static const std::string why = bench::HowToMake("records10", "records --mb 10");
  state.SkipWithError(why.c_str());
  return false;
}

void BM_Compare(benchmark::State& state) {
  if (!Ready(state)) return;
  Pair& w = Workload();
  for (auto _ : state) {
    auto [root, err] = diff::Diff(w.lhs.root, w.rhs.root);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

void BM_CompareAligned(benchmark::State& state) {
  if (!Ready(state)) return;
  Pair& w = Workload();
  const std::vector<diff::ConfigOpt> opts{state.range(0) != 0 ? diff::UseSliceMyersPairing()
                                                              : diff::UseSliceMyers()};
  for (auto _ : state) {
    auto [root, err] = diff::Diff(w.lhs.root, w.rhs.root, opts);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

// The records' arrays of records matched by "id" (arg 0), and as keyed
// sets (arg 1), beside BM_Compare (by position) on the same documents:
// the matching is linear, so the rows must stay close.
void BM_CompareKeyed(benchmark::State& state) {
  if (!Ready(state)) return;
  Pair& w = Workload();
  std::vector<diff::ConfigOpt> opts{diff::UseKey("{.users,.orders,.events}", "id")};
  if (state.range(0) != 0) opts.push_back(diff::UseUnordered("{.users,.orders,.events}"));
  for (auto _ : state) {
    auto [root, err] = diff::Diff(w.lhs.root, w.rhs.root, opts);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

void BM_Render(benchmark::State& state) {
  if (!Ready(state)) return;
  Pair& w = Workload();
  auto [root, err] = diff::Diff(w.lhs.root, w.rhs.root);
  diff::Output output;
  output.JSON = output.JSONValues = state.range(0) != 0;
  // The rendering is handed out in pieces, as the tool writes it.
  struct Counting final : diff::Sink {
    size_t bytes = 0;
    bool Write(std::string_view data) override {
      benchmark::DoNotOptimize(data.data());
      bytes += data.size();
      return true;
    }
  };
  size_t out_bytes = 0;
  for (auto _ : state) {
    Counting sink;
    diff::WriteIndent(sink, *root, "", "", output);
    out_bytes = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
  state.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
}

void BM_Report(benchmark::State& state) {
  if (!Ready(state)) return;
  Pair& w = Workload();
  auto [root, err] = diff::Diff(w.lhs.root, w.rhs.root);
  size_t entries = 0;
  for (auto _ : state) {
    auto [lines, report_err] = diff::Report(root.get(), diff::Output());
    entries = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareAligned)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareKeyed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
