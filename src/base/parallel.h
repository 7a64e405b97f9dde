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
#include <exception>
#include <new>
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
// A piece whose thread cannot be started (no thread, or no memory for one)
// runs on the calling thread after piece 0. Pieces must not depend on one
// another's progress (any of them may run after all the others). A piece
// that throws (memory running out, say) ends its own piece only; once all
// have finished, the exception of the first such piece in order is thrown
// again here.
template <class Fn>
void RunPieces(size_t n, const Fn& fn) {
  if (n == 0) return;
  if (n == 1) {
    fn(0);
    return;
  }
  std::vector<std::exception_ptr> errors(n);
  std::vector<std::thread> workers;
  size_t started = 1;
  auto run = [&fn, &errors](size_t i) {
    try {
      fn(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  try {
    workers.reserve(n - 1);
    for (; started < n; ++started) workers.emplace_back([&run, started] { run(started); });
  } catch (const std::system_error&) {
    // No more threads: this one runs the rest.
  } catch (const std::bad_alloc&) {
    // No memory for another thread: the same.
  }
  run(0);
  for (size_t i = started; i < n; ++i) run(i);
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace kestrel

#endif  // KESTREL_BASE_PARALLEL_H_
