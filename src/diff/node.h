// Internal: the base of the engine's own differ classes and the state of
// one rendering.
#ifndef KESTREL_DIFF_NODE_H_
#define KESTREL_DIFF_NODE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/layout.h"
#include "kestrel/differ.h"
#include "kestrel/output.h"

namespace kestrel::diff {

struct RenderContext;

// The base of the engine's own differ classes, which render by appending
// to a shared buffer; StringIndent and Strings run those appends. Every
// engine class has a class other than kOther, which is how a Differ is
// known for one of them (NodeOf).
class Node : public Differ {
 public:
  std::string StringIndent(std::string_view key, std::string_view prefix,
                           const Output& output) const final;
  std::vector<std::string> Strings() const final;
  // Appends the rendering to ctx.out, with ctx.prefix as the prefix.
  virtual void AppendIndent(RenderContext& ctx, std::string_view key) const = 0;
  // Appends the listing's lines to `lines`, each led by `line_prefix`.
  virtual void AppendStrings(std::vector<std::string>& lines,
                             std::string_view line_prefix) const = 0;
};

// Returns `d` as one of the engine's own nodes, or null for a caller's.
inline const Node* NodeOf(const Differ* d, DifferClass c) {
  return c == DifferClass::kOther ? nullptr : static_cast<const Node*>(d);
}
inline const Node* NodeOf(const Differ* d) { return NodeOf(d, d->Class()); }

// Renders or lists any node: the engine's own through their appends, a
// caller's through StringIndent and Strings. `c` is d.Class().
void AppendIndentOf(const Differ& d, DifferClass c, RenderContext& ctx, std::string_view key);
void AppendStringsOf(const Differ& d, DifferClass c, std::vector<std::string>& lines,
                     std::string_view line_prefix);

struct Change;
// Sets `entry` to the report's entry of `change`: its label, " " + `lead`
// + the change's path + ": ", and the change's rendering. `label` is
// scratch for the label.
void MakeReportEntry(const Change& change, std::string_view lead, const Output& output,
                     const Layout& layout, std::string& label, std::string& entry);

// The state of one rendering: the output buffer, the current line prefix, the
// options and the layout chosen from them. A container extends `prefix` for
// its children and cuts it back.
//
// With a sink set, a rendering hands `out` to it whenever it has grown past
// kFlushAt bytes (and the caller flushes the rest at the end), so a large
// rendering needs no more than that much buffer; every byte is still
// appended once and written once.
struct RenderContext {
  RenderContext(std::string& buffer, std::string line_prefix, const Output& options)
      : RenderContext(buffer, std::move(line_prefix), options, LayoutOf(options)) {}
  // With the layout of `options` chosen already.
  RenderContext(std::string& buffer, std::string line_prefix, const Output& options,
                const Layout& chosen)
      : out(buffer), prefix(std::move(line_prefix)), output(options), layout(chosen) {}

  std::string& out;
  std::string prefix;
  const Output& output;
  const Layout layout;
  // Scratch for the children's keys, used as a stack.
  std::string keys;
  Sink* sink = nullptr;  // where to flush; null: keep everything in `out`
  size_t flushed = 0;    // bytes already handed to the sink
  bool write_failed = false;

  static constexpr size_t kFlushAt = 1 << 18;

  std::string_view sep() const { return layout.separator; }
  // The position of the end of the rendering so far, counting flushed bytes.
  size_t Position() const { return flushed + out.size(); }
  // Cuts the rendering back to `position`, which must not have been flushed.
  void Truncate(size_t position) { out.resize(position - flushed); }
  // Hands `out` to the sink when it has grown large enough. Returns true
  // iff that write failed (a rendering stops then).
  bool MaybeFlush() {
    if (sink == nullptr || out.size() < kFlushAt) return false;
    Flush();
    return write_failed;
  }
  // Hands `out` to the sink (REQUIRES: one is set) and empties it. After a
  // failed write nothing more is handed over.
  void Flush();
};

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_NODE_H_
