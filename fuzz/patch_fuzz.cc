// libFuzzer target for making and applying patches. The input is a flags
// byte and two JSON documents split at the first NUL byte. When both
// decode (with exact values), the invariants are checked: the patch made
// from the pair (aligned by Myers' algorithm or by position, with tests or
// without) applies to the first document and gives one identical to the
// second, and so does the merge patch where one can be made; with arrays
// matched by key it is identical to the second by position, with arrays
// compared as sets identical under the same options. The second
// document is also applied to the first as a patch and as a merge patch,
// which may fail but must not crash; a merge patch always applies.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"

namespace {

using namespace kestrel;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const Value& a, const Value& b, const std::vector<diff::ConfigOpt>& opts) {
  auto [root, err] = diff::Diff(a, b, opts);
  return !err && root->Diff() == diff::Identical;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = rest.find('\0');
  if (split == std::string_view::npos) return 0;
  const json::DecodeOptions exact{.exact = true};
  json::DecodeResult left = json::Decode(rest.substr(0, split), exact);
  json::DecodeResult right = json::Decode(rest.substr(split + 1), exact);
  if (left.error || right.error) return 0;
  const Value& l = left.doc.root;
  const Value& r = right.doc.root;

  // Arbitrary patches: any outcome but a crash.
  {
    Arena arena;
    Value out;
    Error err = patch::ApplyPatch(l, r, arena, &out);
    if (!err) {
      std::string text;
      patch::AppendJson(out, {}, text);
    }
    Check(!patch::ApplyMergePatch(l, r, arena, &out));
  }

  std::vector<diff::ConfigOpt> opts;
  opts.push_back((flags & 1) ? diff::UseSlicePositional() : diff::UseSliceMyersPairing());
  // Arrays matched by key (every array, by "id" or, where it matches too,
  // "k"), or as sets: the patch then holds exactly for keyed arrays, and up
  // to order for sets.
  if (flags & 8) {
    opts.push_back(diff::UseKey("*", "id"));
    opts.push_back(diff::UseKey("*k*", "k"));
  }
  if (flags & 16) opts.push_back(diff::UseUnordered(flags & 32 ? "*" : "*s"));
  std::vector<diff::ConfigOpt> exactly = opts;
  if ((flags & 16) == 0) exactly = {diff::UseSlicePositional()};
  auto [root, err] = diff::Diff(l, r, opts);
  Check(!err);

  std::vector<patch::Operation> ops;
  Check(!patch::MakePatch(*root, {.check = (flags & 2) != 0}, &ops));
  Check(ops.empty() == (root->Diff() == diff::Identical));
  patch::WriteOptions write{.compact = (flags & 4) != 0};
  std::string text;
  patch::AppendPatch(ops, write, text);
  json::DecodeResult doc = json::Decode(text, exact);
  Check(!doc.error);
  Arena arena;
  Value result;
  Check(!patch::ApplyPatch(l, doc.doc.root, arena, &result));
  Check(Same(result, r, exactly));

  std::string merge;
  if (!patch::AppendMergePatch(*root, write, merge)) {
    json::DecodeResult m = json::Decode(merge, exact);
    Check(!m.error);
    Value merged;
    Check(!patch::ApplyMergePatch(l, m.doc.root, arena, &merged));
    Check(Same(merged, r, opts));
  }
  return 0;
}
