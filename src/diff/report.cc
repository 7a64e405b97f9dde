#include "kestrel/report.h"

#include "diff/node.h"
#include "kestrel/walk.h"
#include "text/controls.h"

namespace kestrel::diff {

Error ReportEach(Differ* differ, const Output& output,
                 const std::function<void(std::string_view entry)>& emit) {
  std::string label;
  std::string entry;
  const Layout layout = LayoutOf(output);
  WalkFn fn = [&](Differ*, Differ* node, std::string_view path) -> WalkResult {
    Type t = node->Diff();
    if (t == TypesDiffer || (t == ContentDiffer && node->AsWalker() == nullptr)) {
      label.clear();
      label.push_back(' ');
      label.append(path.data(), path.size());
      // Quoted keys in the path hold escapes only; the others are raw.
      if (output.TerminalSafe) text::EscapeControls(label, 1, text::ControlEscapes::kPlain);
      label.append(": ", 2);
      entry.clear();
      RenderContext ctx(entry, std::string(), output, layout);
      AppendIndentOf(*node, node->Class(), ctx, label);
      emit(entry);
    }
    return {nullptr, Error()};
  };
  // An identical node gives no entry, and nothing below it can differ, so
  // the walk need not visit identical nodes at all.
  WalkState state{std::string(), fn, WalkOptions{.visit_identical = false}};
  auto [replacement, err] = WalkStep(state, nullptr, differ);
  return err;
}

std::pair<std::vector<std::string>, Error> Report(Differ* differ, const Output& output) {
  std::vector<std::string> entries;
  Error err =
      ReportEach(differ, output, [&](std::string_view entry) { entries.emplace_back(entry); });
  return {std::move(entries), std::move(err)};
}

}  // namespace kestrel::diff
