// The processors this process may run on.
#ifndef KESTREL_BASE_CPUS_H_
#define KESTREL_BASE_CPUS_H_

#include <cstddef>

namespace kestrel {

// Returns how many CPUs the process may use (its affinity mask), at least 1.
// Worker threads are sized from it, never from the machine's total.
size_t UsableCpus();

}  // namespace kestrel

#endif  // KESTREL_BASE_CPUS_H_
