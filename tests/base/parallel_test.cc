#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cpus.h"

namespace kestrel {
namespace {

TEST(PiecesFor, BoundedByWorkAndCpus) {
  EXPECT_EQ(PiecesFor(0, 100), 1u);
  EXPECT_EQ(PiecesFor(199, 100), 1u);
  EXPECT_EQ(PiecesFor(1000, 0, 1), 1u);
  EXPECT_EQ(PiecesFor(200, 100), std::min<size_t>(2, UsableCpus()));
  EXPECT_LE(PiecesFor(size_t{1} << 40, 1), UsableCpus());
  EXPECT_LE(PiecesFor(size_t{1} << 40, 1, 3), 3u);
}

TEST(RunPieces, RunsEveryPieceOnce) {
  for (size_t n : {0, 1, 2, 7, 64}) {
    std::vector<std::atomic<int>> runs(n);
    RunPieces(n, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << n << " pieces, piece " << i;
  }
}

// A piece that throws ends only itself: the others run, and the first
// exception in piece order comes back to the caller once all are done.
TEST(RunPieces, ThrowingPiecesEndOnlyThemselves) {
  for (size_t n : {1, 2, 6}) {
    std::vector<std::atomic<int>> runs(n);
    try {
      RunPieces(n, [&](size_t i) {
        if (i % 2 == 0) throw std::runtime_error(std::to_string(i));
        runs[i].fetch_add(1);
      });
      ADD_FAILURE() << "nothing thrown for " << n << " pieces";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "0") << n << " pieces";
    }
    for (size_t i = 1; i < n; i += 2) EXPECT_EQ(runs[i].load(), 1) << n << " pieces, piece " << i;
  }
}

}  // namespace
}  // namespace kestrel
