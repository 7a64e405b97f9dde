// Work split over the CPUs the process may use: a count of pieces sized
// from the affinity mask, and a way to run them on threads of their own.
//
//   size_t n = PiecesFor(elements, 1 << 15);
//   RunPieces(n, [&](size_t i) { Work(i * elements / n, (i + 1) * elements / n); });
//
// With one CPU (or little work) there is one piece and it runs on the
// calling thread: nothing is started and nothing waits.
#ifndef KESTREL_BASE_PARALLEL_H_
#define KESTREL_BASE_PARALLEL_H_

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cpus.h"

namespace kestrel {

// Returns how many pieces `total` units of work should be split into: one
// per `per_piece` units, but no more than the CPUs the process may use and
// `max_pieces`, and at least 1. The CPUs are asked for only when more than
// one piece could pay, so small work costs no system call.
inline size_t PiecesFor(size_t total, size_t per_piece, size_t max_pieces = 64) {
  if (per_piece == 0) per_piece = 1;
  size_t wanted = std::min(total / per_piece, max_pieces);
  if (wanted < 2) return 1;
  return std::max<size_t>(1, std::min(wanted, UsableCpus()));
}

// Runs fn(i) for every i in [0, n) and returns when all have finished:
// piece 0 on the calling thread, each other piece on a thread of its own.
// A piece whose thread cannot be started runs on the calling thread after
// piece 0. `fn` must not throw; pieces must not depend on one another's
// progress (any of them may run after all the others).
template <class Fn>
void RunPieces(size_t n, const Fn& fn) {
  if (n == 0) return;
  std::vector<std::thread> workers;
  workers.reserve(n - 1);
  size_t started = 1;
  for (; started < n; ++started) {
    try {
      workers.emplace_back([&fn, started] { fn(started); });
    } catch (const std::system_error&) {
      break;  // no more threads: this one runs the rest
    }
  }
  fn(0);
  for (size_t i = started; i < n; ++i) fn(i);
  for (std::thread& w : workers) w.join();
}

}  // namespace kestrel

#endif  // KESTREL_BASE_PARALLEL_H_
