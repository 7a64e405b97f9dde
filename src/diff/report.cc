#include "kestrel/report.h"

#include "diff/container.h"
#include "diff/node.h"
#include "kestrel/changes.h"
#include "text/controls.h"

namespace kestrel::diff {

void MakeReportEntry(const Change& change, std::string_view lead, const Output& output,
                     const Layout& layout, std::string& label, std::string& entry) {
  label.clear();
  label.push_back(' ');
  label.append(lead);
  for (const PathSegment& segment : change.path) AppendSegment(label, segment);
  label.append(change.tail.data(), change.tail.size());
  // Quoted keys in the path hold escapes only; the others are raw.
  if (output.TerminalSafe) text::EscapeControls(label, 1, text::ControlEscapes::kPlain);
  label.append(": ", 2);
  entry.clear();
  RenderContext ctx(entry, std::string(), output, layout);
  AppendIndentOf(*change.node, change.node->Class(), ctx, label);
}

Error ReportEach(Differ* differ, const Output& output,
                 const std::function<void(std::string_view entry)>& emit) {
  std::string label;
  std::string entry;
  const Layout layout = LayoutOf(output);
  // The report is one consumer of the changes: an entry per change, its
  // label the change's path in text form.
  return ForEachChange(*differ, [&](const Change& change) {
    MakeReportEntry(change, "", output, layout, label, entry);
    emit(entry);
  });
}

std::pair<std::vector<std::string>, Error> Report(Differ* differ, const Output& output) {
  std::vector<std::string> entries;
  Error err =
      ReportEach(differ, output, [&](std::string_view entry) { entries.emplace_back(entry); });
  return {std::move(entries), std::move(err)};
}

}  // namespace kestrel::diff
