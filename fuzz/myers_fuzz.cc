// libFuzzer target for arrays aligned by a shortest edit script. The input
// is split at its first NUL byte into two JSON documents; when both decode,
// they are compared with the hashed element tests and with full
// comparisons for every test, and the two trees must render and report
// alike in every layout. A document against itself must be identical.
//
// The same bytes, read as two sequences of symbols over a small alphabet,
// must get a well-formed script from the bounded alignment exactly as
// short as the plain routine's.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "diff/slice.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/report.h"
#include "myers/lcs.h"
#include "myers/myers.h"

namespace {

using namespace kestrel;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> Renderings(diff::Differ* root) {
  std::vector<std::string> out;
  for (int mode = 0; mode < 3; ++mode) {
    diff::Output o;
    o.Indent = "  ";
    o.ShowTypes = mode == 1;
    o.JSON = o.JSONValues = mode == 2;
    out.push_back(root->StringIndent("", "", o));
    auto [entries, err] = diff::Report(root, o);
    Check(!err);
    for (std::string& e : entries) out.push_back(std::move(e));
  }
  return out;
}

// Splits the bytes after the first at a NUL into two sequences of symbols
// below 1 + data[0] % 8, and checks the bounded alignment against the plain
// one, for inputs of up to 4 KiB.
void CheckSymbols(const uint8_t* data, size_t size) {
  // The plain routine's time grows with the square of the length.
  if (size == 0 || size > 4096) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  CheckSymbols(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\0');
  if (split == std::string_view::npos) return 0;
  json::DecodeResult left = json::Decode(text.substr(0, split));
  json::DecodeResult right = json::Decode(text.substr(split + 1));
  if (left.error || right.error) return 0;

  std::vector<diff::ConfigOpt> myers{diff::UseSliceMyers()};
  std::vector<diff::ConfigOpt> exact{[](diff::config c) {
    c.sliceFn = diff::NewMyersSliceExact;
    return c;
  }};
  auto [self, self_err] = diff::Diff(left.doc.root, left.doc.root, myers);
  Check(!self_err && self->Diff() == diff::Identical);

  auto [hashed, e1] = diff::Diff(left.doc.root, right.doc.root, myers);
  auto [full, e2] = diff::Diff(left.doc.root, right.doc.root, exact);
  Check(!e1 && !e2);
  Check(hashed->Diff() == full->Diff());
  Check(Renderings(hashed.get()) == Renderings(full.get()));
  return 0;
}
