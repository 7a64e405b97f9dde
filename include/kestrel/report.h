// The report: one entry per difference, labelled by the node's path.
#ifndef KESTREL_REPORT_H_
#define KESTREL_REPORT_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/cxx20.h"
#include "kestrel/differ.h"

namespace kestrel::diff {

// Walks the tree from `differ` and returns one entry per changed leaf,
// missing or excess node, or pair of different types, in walk order: the
// node's rendering with " " + path + ": " as its key and an empty prefix (a
// changed leaf gives its "-" and "+" lines in one entry). Also returns the
// walk's error (the report's own walk never fails). The tree is not changed.
std::pair<std::vector<std::string>, Error> Report(Differ* differ, const Output& output);

// The same entries, each handed to `emit` as soon as it is made (the text
// is valid during the call only), so that a caller can print a large report
// without holding it all.
Error ReportEach(Differ* differ, const Output& output,
                 const std::function<void(std::string_view entry)>& emit);

}  // namespace kestrel::diff

#endif  // KESTREL_REPORT_H_
