// The pre-scan of --stream inputs alone, in bytes per second: records one
// per line (as a log of events), and values packed without separators
// with strings full of escapes and brackets.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/stream_scan.h"

namespace {

std::string Records(bool packed) {
  std::string s;
  for (int i = 0; s.size() < (size_t{16} << 20); ++i) {
    s += "{\"id\":" + std::to_string(5000000000000 + i) +
         ",\"type\":\"view\",\"ts\":1627463166326,\"ratio\":0.19117634866314182,"
         "\"payload\":{\"session\":\"5c8a03095daa71c7\",\"ok\":true,\"path\":";
    s += packed ? "\"/a\\\"]}\\\\\"" : "\"/incididunt\"";
    s += "},\"meta\":null}";
    if (!packed) s += '\n';
  }
  return s;
}

void Scan(benchmark::State& state, bool packed) {
  const std::string input = Records(packed);
  std::vector<size_t> cuts;
  for (auto _ : state) {
    kestrel::cli::StreamScanner scanner;
    cuts.clear();
    scanner.Scan(input.data(), 0, input.size(), 512 * 1024, &cuts);
    benchmark::DoNotOptimize(cuts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ScanLines(benchmark::State& state) { Scan(state, false); }
void BM_ScanPacked(benchmark::State& state) { Scan(state, true); }
BENCHMARK(BM_ScanLines);
BENCHMARK(BM_ScanPacked);

}  // namespace

BENCHMARK_MAIN();
