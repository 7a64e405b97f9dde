// Benchmarks of making patches, each stage on its own: building the tree
// with the pairing alignment (Tree), the bare walk of its changes
// (Changes), walking it into operations (MakePatch) and writing them
// (WritePatch). The counters tell the patch's
// size: its bytes and operations, and `changed`, the bytes of the values
// it must carry (the new value of every addition and replacement, the
// path of every removal), and `report`, the bytes of the report of the same
// tree (kestrel -r), which names every change and its values once.
//
// Workloads of bench/gen.py, found as bench/workload.h says:
//   python3 bench/gen.py records --mb 100 --out bench-data/records100
//   python3 bench/gen.py inserts --n 200000 --out bench-data/inserts200k
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "kestrel/report.h"
#include "workload.h"

namespace {

using namespace kestrel;

struct Workload {
  const char* name;
  const char* args;
  Document lhs, rhs;
  std::unique_ptr<diff::Differ> tree;
  bool loaded = false;
  bool ok = false;
};

Workload kWorkloads[] = {
    {"records100", "records --mb 100", {}, {}, nullptr},
    {"inserts200k", "inserts --n 200000", {}, {}, nullptr},
};

Workload* Load(benchmark::State& state) {
  Workload& w = kWorkloads[state.range(0)];
  if (!w.loaded) {
    w.loaded = true;
    const std::string dir = bench::WorkloadDir(w.name);
    if (!dir.empty()) {
      const json::DecodeOptions exact{.exact = true};
      json::FileResult l = json::DecodeFile(dir + "/left.json", exact);
      json::FileResult r = json::DecodeFile(dir + "/right.json", exact);
      if (!l.error && !r.error) {
        w.lhs = std::move(l.doc);
        w.rhs = std::move(r.doc);
        auto [tree, err] = diff::Diff(w.lhs.root, w.rhs.root, {diff::UseSliceMyersPairing()});
        w.tree = std::move(tree);
        w.ok = !err;
      }
    }
  }
  state.SetLabel(w.name);
  if (w.ok) return &w;
  static std::string why;
  why = bench::HowToMake(w.name, w.args);
  state.SkipWithError(why.c_str());
  return nullptr;
}

void BM_Tree(benchmark::State& state) {
  Workload* w = Load(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    auto [root, err] = diff::Diff(w->lhs.root, w->rhs.root, {diff::UseSliceMyersPairing()});
    benchmark::DoNotOptimize(root.get());
  }
}

void BM_Changes(benchmark::State& state) {
  Workload* w = Load(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    size_t n = 0;
    Error err = diff::ForEachChange(*w->tree, [&n](const diff::Change&) { ++n; });
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(err);
  }
}

void BM_MakePatch(benchmark::State& state) {
  Workload* w = Load(state);
  if (w == nullptr) return;
  std::vector<patch::Operation> ops;
  for (auto _ : state) {
    if (patch::MakePatch(*w->tree, {}, &ops)) {
      state.SkipWithError("MakePatch failed");
      return;
    }
    benchmark::DoNotOptimize(ops.data());
  }
  std::string text;
  patch::AppendPatch(ops, {}, text);
  size_t changed = 0;
  std::string value;
  for (const patch::Operation& op : ops) {
    if (op.op == patch::OpKind::kRemove) {
      changed += op.path.size();
      continue;
    }
    value.clear();
    patch::AppendJson(op.value, {.compact = true}, value);
    changed += value.size();
  }
  state.counters["ops"] = static_cast<double>(ops.size());
  state.counters["patch_bytes"] = static_cast<double>(text.size());
  state.counters["changed"] = static_cast<double>(changed);
  auto [entries, err] = diff::Report(w->tree.get(), diff::Output());
  size_t report = 0;
  for (const std::string& e : entries) report += e.size() + 1;
  state.counters["report"] = static_cast<double>(report);
}

void BM_WritePatch(benchmark::State& state) {
  Workload* w = Load(state);
  if (w == nullptr) return;
  std::vector<patch::Operation> ops;
  if (patch::MakePatch(*w->tree, {}, &ops)) return;
  std::string text;
  for (auto _ : state) {
    text.clear();
    patch::AppendPatch(ops, {}, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Tree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Changes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakePatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
