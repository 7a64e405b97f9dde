// libFuzzer target for the bounded alignment of symbol sequences. The bytes
// after the first are split at the first NUL into two sequences of symbols
// below 1 + data[0] % 8; the bounded alignment must give a well-formed
// script (in order, maximal, every pair equal) exactly as short as the
// plain routine's.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "myers/lcs.h"
#include "myers/myers.h"

namespace {

using namespace kestrel;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The plain routine's time grows with the square of the length; past a
  // few hundred elements the alignment hands long scripts over.
  if (size == 0 || size > 2048) return 0;
  const uint32_t alphabet = 1 + data[0] % 8;
  std::vector<uint32_t> a, b;
  bool right = false;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && !right) {
      right = true;
      continue;
    }
    (right ? b : a).push_back(data[i] % alphabet);
  }
  std::vector<myers::Change> bounded = myers::DiffSymbols(a, b, alphabet);
  std::vector<myers::Change> plain =
      myers::Diff(a.size(), b.size(), [&](size_t i, size_t j) { return a[i] == b[j]; });
  auto length = [](const std::vector<myers::Change>& cs) {
    size_t total = 0;
    for (const myers::Change& c : cs) total += c.Del + c.Ins;
    return total;
  };
  Check(length(bounded) == length(plain));
  size_t i = 0, j = 0;
  for (size_t k = 0; k < bounded.size(); ++k) {
    const myers::Change& c = bounded[k];
    Check(c.Del + c.Ins > 0 && c.A >= i && c.B >= j && (k == 0 || c.A > i));
    Check(c.A - i == c.B - j && c.A + c.Del <= a.size() && c.B + c.Ins <= b.size());
    for (; i < c.A; ++i, ++j) Check(a[i] == b[j]);
    i = c.A + c.Del;
    j = c.B + c.Ins;
  }
  Check(a.size() - i == b.size() - j);
  for (; i < a.size(); ++i, ++j) Check(a[i] == b[j]);
  return 0;
}
