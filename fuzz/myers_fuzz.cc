// libFuzzer target for arrays aligned by a shortest edit script. The input
// is split at its first NUL byte into two JSON documents; when both decode,
// they are compared with the hashed element tests and with full
// comparisons for every test, and the two trees must render and report
// alike in every layout; the same for the alignment that pairs the
// elements of its changes. A document against itself must be identical.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\0');
  if (split == std::string_view::npos) return 0;
  json::DecodeResult left = json::Decode(text.substr(0, split));
  json::DecodeResult right = json::Decode(text.substr(split + 1));
  if (left.error || right.error) return 0;

  for (bool pairing : {false, true}) {
    std::vector<diff::ConfigOpt> myers{pairing ? diff::UseSliceMyersPairing()
                                               : diff::UseSliceMyers()};
    std::vector<diff::ConfigOpt> exact{[pairing](diff::config c) {
      c.sliceFn = pairing ? diff::NewMyersSlicePairingExact : diff::NewMyersSliceExact;
      return c;
    }};
    auto [self, self_err] = diff::Diff(left.doc.root, left.doc.root, myers);
    Check(!self_err && self->Diff() == diff::Identical);

    auto [hashed, e1] = diff::Diff(left.doc.root, right.doc.root, myers);
    auto [full, e2] = diff::Diff(left.doc.root, right.doc.root, exact);
    Check(!e1 && !e2);
    Check(hashed->Diff() == full->Diff());
    Check(Renderings(hashed.get()) == Renderings(full.get()));
  }
  return 0;
}
