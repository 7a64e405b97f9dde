// Internal: how the engine's parallel paths cut their work into pieces.
//
// A long array is built, and a container with many children rendered, in
// ranges of children on several threads (through PiecesFor and RunPieces,
// base/parallel.h), their results joined in order. The sizes below say how
// much work makes a piece; small trees never split. Tests shrink them so
// that small trees split too, and compare the result with the sequential
// one (SplitSizes::Never()).
#ifndef KESTREL_DIFF_SPLIT_H_
#define KESTREL_DIFF_SPLIT_H_

#include <cstddef>
#include <cstdint>

namespace kestrel::diff {

struct SplitSizes {
  // The elements of an array pair per piece of its comparison: pairs of
  // plain leaves (cheap), and pairs that need a full comparison.
  size_t build_leaves = size_t{1} << 15;
  size_t build_values = size_t{1} << 10;
  // The children of a differing container per rendered chunk; a container
  // renders in chunks when it has at least `render_least` children.
  size_t render_children = 128;
  size_t render_least = 4096;

  // Sizes that never split anything: the sequential paths.
  static constexpr SplitSizes Never() {
    return {SIZE_MAX / 4, SIZE_MAX / 4, SIZE_MAX / 4, SIZE_MAX / 4};
  }
};

// The sizes in force. Tests may change them between comparisons (never
// while one runs).
inline SplitSizes& Splits() {
  static SplitSizes sizes;
  return sizes;
}

// Whether a container of `n` children may be worth building in pieces:
// the cheap test that nearly every container fails.
inline bool MaySplitBuild(size_t n) {
  const SplitSizes& s = Splits();
  return n >= 2 * (s.build_leaves < s.build_values ? s.build_leaves : s.build_values);
}

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_SPLIT_H_
