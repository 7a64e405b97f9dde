// Where a benchmark program finds its workload: a directory made by
// bench/gen.py, holding left.json and right.json. KESTREL_BENCH_DATA names
// it, as it does for bench/e2e.sh: either the workload's own directory or
// the directory of all of them (bench-data/ by default, from the directory
// the program runs in, as e2e.sh has it from the top of the tree), in which
// case the workload is its subdirectory NAME.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kestrel::bench {

inline bool HasPair(const std::string& dir) {
  struct stat st;
  return ::stat((dir + "/left.json").c_str(), &st) == 0 &&
         ::stat((dir + "/right.json").c_str(), &st) == 0;
}

// The workload's directory, or "" when there is none.
inline std::string WorkloadDir(const std::string& name) {
  const char* env = std::getenv("KESTREL_BENCH_DATA");
  const std::string root = env != nullptr && *env != '\0' ? env : "bench-data";
  if (HasPair(root)) return root;
  if (HasPair(root + "/" + name)) return root + "/" + name;
  return "";
}

// What to run to make the workload NAME with the generator's ARGS.
inline std::string HowToMake(const std::string& name, const std::string& args) {
  const char* env = std::getenv("KESTREL_BENCH_DATA");
  const std::string root = env != nullptr && *env != '\0' ? env : "bench-data";
  return "no workload in " + root + " or " + root + "/" + name +
         ": make it with\n  python3 bench/gen.py " + args + " --out " + root + "/" + name;
}

}  // namespace kestrel::bench
