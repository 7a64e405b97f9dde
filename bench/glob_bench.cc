// Time per match of compiled glob patterns: the patterns users write against
// paths as the tool matches them (indices stripped), fnmatch(3) on the same
// inputs as a reference, hostile patterns that would take exponential time
// in a backtracking matcher, and long runs of literals that would take
// quadratic time in one that tries every position.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "glob/glob.h"
#include "glob/set.h"

namespace kestrel::glob {
namespace {

Pattern MustCompile(const std::string& pattern, size_t max_sequences = Pattern::kMaxSequences) {
  auto [p, err] = Pattern::Compile(pattern, max_sequences);
  if (err) std::abort();
  return std::move(p);
}

// Paths of an API dump, as the walk names them, indices stripped.
const std::vector<std::string>& TypicalPaths() {
  static const std::vector<std::string> paths = {
      "",
      ".meta",
      ".meta.generated",
      ".metadata.source",
      ".users",
      ".users[]",
      ".users[].id",
      ".users[].profile.email",
      ".users[].profile.\"display name\"",
      ".orders[].items[].sku",
      ".orders[].items[].id",
      ".events[].payload.tags[]",
      ".events[].payload.geo.lat",
      ".events[].\"x.id\"",
  };
  return paths;
}

size_t TotalBytes(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const auto& t : texts) n += t.size();
  return n;
}

void RunTypical(benchmark::State& state, const std::string& source) {
  Pattern p = MustCompile(source);
  const auto& paths = TypicalPaths();
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(p.Match(path));
  }
  state.SetItemsProcessed(state.iterations() * paths.size());
  state.SetBytesProcessed(state.iterations() * TotalBytes(paths));
}

void RunFnmatch(benchmark::State& state, const std::string& source) {
  const auto& paths = TypicalPaths();
  for (auto _ : state) {
    for (const auto& path : paths)
      benchmark::DoNotOptimize(fnmatch(source.c_str(), path.c_str(), 0));
  }
  state.SetItemsProcessed(state.iterations() * paths.size());
  state.SetBytesProcessed(state.iterations() * TotalBytes(paths));
}

BENCHMARK_CAPTURE(RunTypical, star_suffix, std::string("*.id"));
BENCHMARK_CAPTURE(RunFnmatch, star_suffix, std::string("*.id"));
BENCHMARK_CAPTURE(RunTypical, literal_star, std::string(".meta*"));
BENCHMARK_CAPTURE(RunFnmatch, literal_star, std::string(".meta*"));
BENCHMARK_CAPTURE(RunTypical, literal, std::string(".users\\[].profile.email"));
BENCHMARK_CAPTURE(RunTypical, escaped_index, std::string(".users\\[].id"));
BENCHMARK_CAPTURE(RunFnmatch, escaped_index, std::string(".users\\[].id"));
BENCHMARK_CAPTURE(RunTypical, brackets, std::string("*.[a-z][!0-9]?"));
BENCHMARK_CAPTURE(RunTypical, group, std::string("{.a,.b}"));
BENCHMARK_CAPTURE(RunTypical, group_star, std::string("{.meta*,*.id}"));

// k usual patterns tried in order against each path, as the tool does for
// `-i` given k times; most paths match none, so every pattern is tried.
void BM_PatternList(benchmark::State& state) {
  const std::string sources[] = {".meta*", "*.id",    ".users\\[].secret", "{.a,.b}",
                                 ".list*", "*.email", "*.tags\\[]",        ".events\\[].debug"};
  std::vector<Pattern> patterns;
  for (int i = 0; i < state.range(0); ++i) patterns.push_back(MustCompile(sources[i % 8]));
  const auto& paths = TypicalPaths();
  for (auto _ : state) {
    for (const auto& path : paths) {
      bool any = false;
      for (const Pattern& p : patterns) {
        if (p.Match(path)) {
          any = true;
          break;
        }
      }
      benchmark::DoNotOptimize(any);
    }
  }
  state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_PatternList)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// The classic case for backtracking matchers: every star but the last can
// take many lengths, and the final b never comes. range(1) is the largest
// expansion matched as sequences (0: the automaton).
void BM_Hostile(benchmark::State& state, const std::string& source) {
  Pattern p = MustCompile(source, state.range(1));
  const std::string text(state.range(0), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(p.Match(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
void HostileArgs(benchmark::internal::Benchmark* b) {
  for (int64_t matcher : {int64_t{Pattern::kMaxSequences}, int64_t{0}}) {
    for (int64_t n : {1000, 10000, 100000}) b->Args({n, matcher});
  }
}
// Refused at once by the trailing literal.
BENCHMARK_CAPTURE(BM_Hostile, stars, std::string("*a*a*a*a*a*a*b"))->Apply(HostileArgs);
// A bracket at the end takes the scan to the end of the text.
BENCHMARK_CAPTURE(BM_Hostile, stars_bracket, std::string("*a*a*a*a*a*a*[b]"))->Apply(HostileArgs);
// After the star, 20 a's match and the bracket fails, at every position.
BENCHMARK_CAPTURE(BM_Hostile, long_segment, std::string("*") + std::string(20, 'a') + "[b]")
    ->Apply(HostileArgs);
// Alternatives that overlap at every character: far too many ways to split
// a text of a's, and far too many sequences to expand.
BENCHMARK_CAPTURE(BM_Hostile, overlapping_groups,
                  [] {
                    std::string s;
                    for (int i = 0; i < 64; ++i) s += "{a,aa,*a}";
                    s += "b";
                    return s;
                  }())
    ->Args({1000, 0})
    ->Args({10000, 0});

// {*a,{*a,{*a,...{*a,b}...}}} nested range(0) deep, against 10000 a's + c.
// Deep enough that it always takes the automaton.
void BM_NestedGroups(benchmark::State& state) {
  std::string source;
  for (int i = 0; i < state.range(0); ++i) source += "{*a,";
  source += "b";
  source.append(state.range(0), '}');
  Pattern p = MustCompile(source);
  std::string text(10000, 'a');
  text += "c";
  for (auto _ : state) benchmark::DoNotOptimize(p.Match(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_NestedGroups)->Arg(20)->Arg(100)->Arg(1000);

// Long runs of literals after a star, against a harmless pattern on the same
// input, the matcher built afresh each time as the tool builds it once.
// Key: one text of 4 MB of 'k' (a path with one long key). Deep: a stack of
// 5000 pieces "[]" (the stripped paths of arrays nested 5000 deep), each
// text on it matched.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
const std::string kHarmless = "*kx*";
const std::string kLongKey = "*" + std::string(1000, 'k') + "x*";
const std::string kLongPairs = "*" + Repeat("\\[\\]", 3000) + "x*";

void BM_PatternKey(benchmark::State& state, const std::string& source) {
  Pattern p = MustCompile(source);
  const std::string text = "." + std::string(4 << 20, 'k');
  for (auto _ : state) benchmark::DoNotOptimize(p.Match(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK_CAPTURE(BM_PatternKey, harmless, kHarmless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PatternKey, long_literal, kLongKey)->Unit(benchmark::kMillisecond);

void BM_SetKey(benchmark::State& state, const std::string& source) {
  PatternSet set;
  if (set.Add(source)) std::abort();
  const std::string text = "." + std::string(4 << 20, 'k');
  for (auto _ : state) {
    SetMatcher m(set);
    benchmark::DoNotOptimize(m.Match(text));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK_CAPTURE(BM_SetKey, harmless, kHarmless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetKey, long_literal, kLongKey)->Unit(benchmark::kMillisecond);

void BM_SetDeep(benchmark::State& state, const std::string& source) {
  PatternSet set;
  if (set.Add(source)) std::abort();
  for (auto _ : state) {
    SetMatcher m(set);
    for (int depth = 0; depth < 5000; ++depth) {
      m.Push("[]");
      benchmark::DoNotOptimize(m.Matches());
    }
  }
}
BENCHMARK_CAPTURE(BM_SetDeep, harmless, kHarmless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetDeep, long_literal, kLongPairs)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state, const std::string& source) {
  for (auto _ : state) benchmark::DoNotOptimize(Pattern::Compile(source));
}
BENCHMARK_CAPTURE(BM_Compile, star_suffix, std::string("*.id"));
BENCHMARK_CAPTURE(BM_Compile, group_star, std::string("{.meta*,*.id}"));
BENCHMARK_CAPTURE(BM_Compile, deep_groups, [] {
  std::string s(10000, '{');
  s += "a";
  s.append(10000, '}');
  return s;
}());

}  // namespace
}  // namespace kestrel::glob

BENCHMARK_MAIN();
