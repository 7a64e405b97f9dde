// Decode benchmarks for the JSON reader.
//
// Workload: a file made by bench/gen.py, by default the left side of
//   python3 bench/gen.py records --mb 10 --out bench-data/records10
// found as bench/workload.h says (KESTREL_BENCH_DATA, bench-data by
// default, or its subdirectory records10), or given as the first argument
// that is not a benchmark flag (a file, or a directory holding left.json).
//
// Rows: our Decode of the bytes in memory, the same with exact values, our
// DecodeFile of the file, and
// simdjson's DOM parse of the same bytes when it is available, once with
// one parser reused (its usual use; the reference for the speed target)
// and once with a new parser per document (fresh memory each time, as each
// decoded document has). Counters:
// arena bytes per decoded value, arena bytes / file size, and the growth of
// peak RSS while DecodeFile runs once, over the file size.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/json.h"
#include "workload.h"

#ifdef KESTREL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using kestrel::Value;
using kestrel::ValueKind;

struct Workload {
  std::string path;
  std::string bytes;
  size_t values = 0;       // values in the decoded document
  size_t arena_bytes = 0;  // arena bytes reserved by one decode
  double rss_growth = 0;   // peak RSS growth of one DecodeFile, bytes
};

size_t CountValues(const Value& root) {
  size_t n = 0;
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    Value v = todo.back();
    todo.pop_back();
    ++n;
    if (v.kind() == ValueKind::Array) {
      for (size_t i = 0; i < v.Len(); ++i) todo.push_back(v.Element(i));
    } else if (v.kind() == ValueKind::Object) {
      for (size_t i = 0; i < v.ObjectSize(); ++i) todo.push_back(v.StringValues()[i]);
    }
  }
  return n;
}

// Returns a field of /proc/self/status in bytes ("VmHWM", "VmRSS"), or -1.
long StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0 && line[std::strlen(field)] == ':') {
      return std::atol(line.c_str() + std::strlen(field) + 1) * 1024;
    }
  }
  return -1;
}

// Peak RSS growth of one DecodeFile: the peak is reset first (clear_refs 5).
double MeasureRssGrowth(const std::string& path) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  long before = StatusBytes("VmRSS");
  long peak;
  {
    kestrel::json::FileResult r = kestrel::json::DecodeFile(path);
    if (!r.error.ok()) return -1;
    peak = StatusBytes("VmHWM");
  }
  return before < 0 || peak < 0 ? -1 : static_cast<double>(peak - before);
}

void SetCounters(benchmark::State& state, const Workload& w) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes.size()));
  state.counters["arena_B_per_value"] = static_cast<double>(w.arena_bytes) / w.values;
  state.counters["arena_per_file"] = static_cast<double>(w.arena_bytes) / w.bytes.size();
}

void BM_Decode(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    kestrel::json::DecodeResult r = kestrel::json::Decode(w->bytes);
    if (!r.error.ok()) state.SkipWithError(r.error.Message().c_str());
    benchmark::DoNotOptimize(r.doc.root);
  }
  SetCounters(state, *w);
}

// The same with exact values (numbers keep their text, objects their
// order), which kestrel-patch decodes with.
void BM_DecodeExact(benchmark::State& state, const Workload* w) {
  size_t arena = 0;
  for (auto _ : state) {
    kestrel::json::DecodeResult r =
        kestrel::json::Decode(w->bytes, kestrel::json::DecodeOptions{.exact = true});
    if (!r.error.ok()) state.SkipWithError(r.error.Message().c_str());
    arena = r.doc.arena ? r.doc.arena->BytesReserved() : 0;
    benchmark::DoNotOptimize(r.doc.root);
  }
  SetCounters(state, *w);
  state.counters["arena_per_file"] = static_cast<double>(arena) / w->bytes.size();
}

void BM_DecodeFile(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    kestrel::json::FileResult r = kestrel::json::DecodeFile(w->path);
    if (!r.error.ok()) state.SkipWithError(r.error.Message().c_str());
    benchmark::DoNotOptimize(r.doc.root);
  }
  SetCounters(state, *w);
  state.counters["peak_rss_growth_per_file"] = w->rss_growth / w->bytes.size();
}

#ifdef KESTREL_HAVE_SIMDJSON
void BM_SimdjsonDom(benchmark::State& state, const Workload* w) {
  simdjson::padded_string padded(w->bytes);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    auto error = parser.parse(padded).get(doc);
    if (error) state.SkipWithError(simdjson::error_message(error));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w->bytes.size()));
}

// A new parser each time, so that its memory is fresh as a decoded
// document's arena is.
void BM_SimdjsonDomFreshParser(benchmark::State& state, const Workload* w) {
  simdjson::padded_string padded(w->bytes);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    auto error = parser.parse(padded).get(doc);
    if (error) state.SkipWithError(simdjson::error_message(error));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w->bytes.size()));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Workload w;
  if (argc > 1) {
    w.path = argv[1];
  } else {
    w.path = kestrel::bench::WorkloadDir("records10");
  }
  struct stat st;
  if (!w.path.empty() && ::stat(w.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    w.path += "/left.json";
  }
  std::ifstream in(w.path, std::ios::binary);
  if (w.path.empty() || !in) {
    std::cerr << "json_bench: "
              << (argc > 1 ? w.path + ": cannot be read"
                           : kestrel::bench::HowToMake("records10", "records --mb 10"))
              << "\n";
    return 2;
  }
  std::ostringstream data;
  data << in.rdbuf();
  w.bytes = data.str();

  w.rss_growth = MeasureRssGrowth(w.path);
  {
    kestrel::json::DecodeResult r = kestrel::json::Decode(w.bytes);
    if (!r.error.ok()) {
      std::cerr << "json_bench: " << w.path << ": " << r.error.Message() << "\n";
      return 1;
    }
    w.values = CountValues(r.doc.root);
    w.arena_bytes = r.doc.arena->BytesReserved();
  }

  // With --benchmark_repetitions, "min" is the steadiest figure on a busy
  // machine.
  auto setup = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  setup(benchmark::RegisterBenchmark("json/Decode", BM_Decode, &w));
  setup(benchmark::RegisterBenchmark("json/DecodeExact", BM_DecodeExact, &w));
  setup(benchmark::RegisterBenchmark("json/DecodeFile", BM_DecodeFile, &w));
#ifdef KESTREL_HAVE_SIMDJSON
  setup(benchmark::RegisterBenchmark("json/SimdjsonDom", BM_SimdjsonDom, &w));
  setup(benchmark::RegisterBenchmark("json/SimdjsonDomFreshParser", BM_SimdjsonDomFreshParser, &w));
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
