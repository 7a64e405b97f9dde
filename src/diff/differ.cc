/*
 * Renders and walks diff trees. The public entry points set up a buffer, line list or walk state,
 * and the recursive appends fill it. AppendIndentOf and AppendStringsOf let engine nodes write in
 * place and fall back to the returned strings of other Differs.
 */
#include "kestrel/differ.h"

#include "diff/node.h"

namespace kestrel::diff {

std::string_view Type::String() const {
  switch (value) {
    case 0:
      return "types differ";
    case 1:
      return "content differ";
    case 2:
      return "identical";
    default:
      return "invalid type";
  }
}

void RenderContext::Flush() {
  // After one failed write the sink is not called again, but flushed still advances and the buffer
  // is still emptied, so rendering can run on without piling up text.
  if (!write_failed) write_failed = !sink->Write(out);
  flushed += out.size();
  out.clear();
}

bool WriteIndent(Sink& sink, const Differ& d, std::string_view key, std::string_view prefix,
                 const Output& output) {
  std::string out;
  RenderContext ctx(out, std::string(prefix), output);
  ctx.sink = &sink;
  AppendIndentOf(d, d.Class(), ctx, key);
  // Sends what is still buffered; without it the tail of the output would be lost and its write
  // failure missed.
  ctx.Flush();
  return !ctx.write_failed;
}

std::string Node::StringIndent(std::string_view key, std::string_view prefix,
                               const Output& output) const {
  std::string out;
  RenderContext ctx(out, std::string(prefix), output);
  AppendIndent(ctx, key);
  return out;
}

std::vector<std::string> Node::Strings() const {
  std::vector<std::string> lines;
  AppendStrings(lines, "");
  return lines;
}

const Value& Differ::LHS() const {
  // One null Value serves every call, so the returned reference outlives the Differ.
  static const Value kNull;
  return kNull;
}

const Value& Differ::RHS() const { return Differ::LHS(); }

// A caller's own Differ implements StringIndent and Strings; the engine's
// classes (Node) implement the appends instead.
void AppendIndentOf(const Differ& d, DifferClass c, RenderContext& ctx, std::string_view key) {
  if (const Node* node = NodeOf(&d, c)) {
    node->AppendIndent(ctx, key);
    return;
  }
  ctx.out.append(d.StringIndent(key, ctx.prefix, ctx.output));
}

void AppendStringsOf(const Differ& d, DifferClass c, std::vector<std::string>& lines,
                     std::string_view line_prefix) {
  if (const Node* node = NodeOf(&d, c)) {
    node->AppendStrings(lines, line_prefix);
    return;
  }
  for (std::string& line : d.Strings()) {
    if (line_prefix.empty()) {
      lines.push_back(std::move(line));
    } else {
      // The prefix goes before each line: "a: " and "b" give "a: b". An empty prefix lets the line
      // be moved unchanged.
      std::string prefixed(line_prefix);
      prefixed.append(line);
      lines.push_back(std::move(prefixed));
    }
  }
}

Error Walker::Walk(std::string_view path, const WalkFn& fn, WalkOptions options) {
  WalkState state{std::string(path), fn, options};
  return WalkChildren(state);
}

}  // namespace kestrel::diff
