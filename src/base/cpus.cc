/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to 1.
 */
#include "base/cpus.h"

#include <sched.h>

namespace kestrel {

size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace kestrel
