#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace kestrel
