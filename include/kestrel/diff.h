// The comparison engine's entry points.
//
//   auto [root, err] = diff::Diff(lhs, rhs, {});
//   if (err) ...;                        // root is the partial tree
//   std::string text = root->StringIndent("", "", output);
//   bool same = root->Diff() == diff::Identical;
//
// The values must outlive the tree, which refers to them.
#ifndef KESTREL_DIFF_H_
#define KESTREL_DIFF_H_

#include <memory>
#include <utility>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/cxx20.h"
#include "kestrel/differ.h"
#include "kestrel/errors.h"
#include "kestrel/output.h"
#include "kestrel/value.h"
#include "kestrel/walk.h"

namespace kestrel::diff {

// Compares `lhs` with `rhs` under the options applied in order. Returns the
// root of the comparison tree and an error or none; the root is returned
// also with an error, as the tree built up to the failure.
std::pair<std::unique_ptr<Differ>, Error> Diff(const Value& lhs, const Value& rhs,
                                               const std::vector<ConfigOpt>& opts = {});

// The option that aligns arrays by a shortest edit script instead of by
// position, at every depth: identical elements pair up, the others show as
// removed and added whole.
ConfigOpt UseSliceMyers();

// The option that aligns arrays as UseSliceMyers does and then, within each
// change, pairs the removed elements with the added ones front to back:
// each pair is compared (a changed scalar, a change of type, or the
// comparison of two containers of one kind), and only the surplus of the
// longer side shows as removed or added. The alignment that patches are
// made from.
ConfigOpt UseSliceMyersPairing();

// The option that aligns arrays by position, at every depth: element i of
// one side is compared with element i of the other, and the longer side's
// tail shows as missing or excess. It is the default; given after
// UseSliceMyers it restores it.
ConfigOpt UseSlicePositional();

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_H_
