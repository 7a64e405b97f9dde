/*
 * Compares two streams position by position and renders the outcome, by two routes. stream::Build
 * pulls both sides through diffStreamValues and keeps values and child nodes in one node, which
 * renders itself afterwards. StreamRenderer::Add takes one position at a time, lets its node go
 * and leaves only text in a StreamText; WriteStreamRendering then joins such pieces in order.
 * Identical streams print differently from differing ones, and that is settled only at the last
 * position, so both routes hold on to what the identical form needs.
 */
#include "diff/stream.h"

#include <charconv>

#include "diff/cyclic_detection.h"
#include "diff/node.h"
#include "diff/rules.h"
#include "diff/slice.h"
#include "kestrel/changes.h"
#include "kestrel/errors.h"
#include "text/controls.h"

namespace kestrel::diff {

// Reads one value from each side on every call, even when the left read fails or has ended, so the
// two sides advance together. The slots are filled unless both sides have ended, and the
// comparison is given the slots rather than the locals in `pos`.
StreamPosition diffStreamValues(Builder& b, Stream& left, Stream& right, Value* lhs_slot,
                                Value* rhs_slot, size_t index) {
  StreamPosition pos;
  Error lerr = left.NextValue(&pos.lhs);
  Error rerr = right.NextValue(&pos.rhs);
  bool lend = lerr.Is(EndOfStream());
  bool rend = rerr.Is(EndOfStream());
  if (lend && rend) {
    pos.end = true;
    return pos;
  }
  *lhs_slot = pos.lhs;
  *rhs_slot = pos.rhs;
  // A read failure outranks the other side's end: if the left has ended and the right fails, the
  // position reports the failure, not an addition. When both fail, the left's error is the one
  // kept.
  if (lerr && !lend) {
    pos.read_err = std::move(lerr);
  } else if (rerr && !rend) {
    pos.read_err = std::move(rerr);
  } else if (lend) {
    pos.child.node = std::make_unique<streamExcess>(pos.rhs);
  } else if (rend) {
    pos.child.node = std::make_unique<streamMissing>(pos.lhs);
  } else {
    pos.child = b.DiffElement(index, *lhs_slot, *rhs_slot);
  }
  return pos;
}

// Both arguments must hold streams, since they are dereferenced unchecked; newStream tests that
// first. After a read error the value lists are one longer than the entries, because the slots
// stay while no child is added.
Built stream::Build(Builder& b, const Value& lhs, const Value& rhs) {
  auto node = std::make_unique<stream>(lhs, rhs);
  Stream& left = *lhs.AsStream();
  Stream& right = *rhs.AsStream();
  EntryList<StreamEntry> entries;
  bool any = false;
  Error err;
  for (;;) {
    // The slots are made before the read so that the comparison works on the stored values.
    // Growing a deque at its end leaves references to its earlier elements valid.
    Value* l = &node->lhs_values_.emplace_back();
    Value* r = &node->rhs_values_.emplace_back();
    StreamPosition pos = diffStreamValues(b, left, right, l, r, entries.size());
    if (pos.end) {
      node->lhs_values_.pop_back();
      node->rhs_values_.pop_back();
      break;
    }
    if (pos.read_err) {
      err = std::move(pos.read_err);
      break;
    }
    any |= pos.child.err || (pos.child.node != nullptr && !pos.child.identical);
    // Counts the positions that have a right value; a null node is no removal, so it counts too.
    // With three left values and two right ones, positions 0 and 1 count and position 2 does not,
    // giving 2.
    if (pos.child.node == nullptr || pos.child.node->Class() != DifferClass::kStreamMissing) {
      ++node->rhs_count_;
    }
    // Pushed before the error is looked at, so a failing child is still the last entry.
    entries.push_back({std::move(pos.child.node)});
    if (pos.child.err) {
      err = std::move(pos.child.err);
      break;
    }
    if (!Indexable(entries.size() + 1)) {
      // A list holds fewer entries: the comparison stops there.
      err = ErrTooLarge(lhs);
      break;
    }
  }
  FitEntries(entries);
  node->diffs_ = std::move(entries);
  for (StreamEntry& e : node->diffs_) node->Adopt(e.child.get());
  // An error takes precedence over differences already found.
  node->SetClassification(err ? Type{-1} : any ? ContentDiffer : Identical);
  bool identical = !err && !any;
  return {std::move(node), std::move(err), identical};
}

std::pair<std::unique_ptr<Differ>, Error> newStream(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v) {
  if (!lhs.IsStream()) return {nullptr, NewErrInvalidStream(lhs)};
  if (!rhs.IsStream()) return {nullptr, NewErrInvalidStream(rhs)};
  Builder b(c, v);
  Built built = stream::Build(b, lhs, rhs);
  return {std::move(built.node), std::move(built.err)};
}

void stream::openString(RenderContext& ctx, std::string_view key) const {
  // The list of left values is always of the type []interface {}.
  AppendArrayOpening(ctx, key, "[]interface {}");
}

// Identical children may have no node to render, so the identical form is written from the stored
// left values instead of the entries.
void stream::AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const {
  if (t == Identical) {
    StreamStringsIndent(ctx, key, lhs_values_);
  } else {
    EntryContainer::AppendOwnIndent(ctx, key, t);
  }
}

void stream::AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                              Type t) const {
  if (t == Identical) {
    StreamStrings(lines, line_prefix, lhs_values_);
  } else {
    EntryContainer::AppendOwnStrings(lines, line_prefix, t);
  }
}

void StreamStringsIndent(RenderContext& ctx, std::string_view key,
                         const std::deque<Value>& values) {
  bool first = true;
  for (const Value& v : values) {
    if (!first) ctx.out.append(ctx.sep());
    first = false;
    AppendLeafLine(ctx, ' ', key, indirectValueOf(v).value, Colorizer::kNone);
    // Something of this rendering is written already, so nothing before
    // it can be cut back any more: a long stream may go out as it renders.
    ctx.MaybeFlush();
  }
}

void StreamStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                   const std::deque<Value>& values) {
  for (const Value& v : values) AppendTypedLine(lines, line_prefix, "  ", indirectValueOf(v).value);
}

// Options apply in order, each to the result of the one before, so a later one can override an
// earlier one or the default newSlice. On a rule error the config is still returned beside it.
std::pair<config, Error> StreamConfig(const std::vector<ConfigOpt>& opts) {
  config c{newSlice};
  for (const ConfigOpt& opt : opts) c = opt(c);
  if (c.rules != nullptr && c.rules->error) return {c, c.rules->error};
  return {c, Error()};
}

Error StreamTooLarge(const Value& lhs) { return ErrTooLarge(lhs); }

StreamRenderer::StreamRenderer(const config& c, const Output& output, bool report)
    : output_(output), layout_(LayoutOf(output)), report_(report), builder_(c, visited_) {}

StreamRenderer::~StreamRenderer() = default;

// A null pointer marks a side that has ended; at most one may be null. A comparison error returns
// before `out` is touched, so it still holds just the earlier positions.
Error StreamRenderer::Add(size_t index, const Value* lhs, const Value* rhs, StreamText& out) {
  Built child;
  if (lhs == nullptr) {
    child.node = std::make_unique<streamExcess>(*rhs);
  } else if (rhs == nullptr) {
    child.node = std::make_unique<streamMissing>(*lhs);
  } else {
    child = builder_.DiffElement(index, *lhs, *rhs);
    if (child.err) return std::move(child.err);
  }
  ++out.positions;
  bool identical = child.node == nullptr || child.identical;
  out.differs |= !identical;
  if (report_) {
    // The report's entries of this position, as ReportEach words them for
    // the whole stream: the position's segment leads every label.
    if (identical) return Error();
    // The walk fails only in a caller's own walker, which a stream of
    // decoded values never holds.
    lead_.clear();
    AppendIndexSegment(lead_, index);
    ForEachChange(*child.node, [&](const Change& change) {
      MakeReportEntry(change, lead_, output_, layout_, label_, entry_);
      out.text.append(entry_);
      out.text.push_back('\n');
    });
    return Error();
  }
  // A child of the stream's rendering: led by the separator, with the
  // stream's indent as its prefix and no key.
  size_t mark = out.text.size();
  // Written ahead of knowing whether the child shows anything; `mark` lets it be taken back.
  out.text.append(layout_.separator);
  RenderContext ctx(out.text, output_.Indent, output_, layout_);
  if (child.node == nullptr) {
    ctx.out.push_back(' ');
    ctx.out.append(ctx.prefix);
    // The leaf's range leaves out separator, space and indent, as the identical form adds its own.
    // With empty text, a separator of 2 characters and an indent of 2, the value 17 gets the range
    // 5 to 7.
    size_t begin = ctx.out.size();
    layout_.leaf.Append(ctx.out, indirectValueOf(*lhs).value, Colorizer::kNone);
    out.leaves.push_back({begin, ctx.out.size(), false});
    return Error();
  }
  size_t body = out.text.size();
  AppendIndentOf(*child.node, child.node->Class(), ctx, "");
  // Without this cut, a child that renders to nothing would leave two separators in a row.
  if (out.text.size() == body) out.text.resize(mark);  // nothing to show
  if (identical) {
    // An identical stream shows the left value itself, which the node's
    // rendering need not spell the same way.
    size_t begin = out.alt_text.size();
    layout_.leaf.Append(out.alt_text, indirectValueOf(*lhs).value, Colorizer::kNone);
    out.leaves.push_back({begin, out.alt_text.size(), true});
  }
  return Error();
}

// Expects the runs in stream order, made without report mode, whose text has no leading
// separators. Returns false at the first write the sink refuses.
bool WriteStreamRendering(Sink& sink, const std::vector<const StreamText*>& runs,
                          const Output& output) {
  const Layout layout = LayoutOf(output);
  bool differs = false;
  for (const StreamText* run : runs) differs |= run->differs;
  std::string buffer;
  // Writes the buffer out once it reaches kFlushAt, or at once when forced; an empty buffer counts
  // as success without a write.
  auto flush = [&](bool force) {
    if (!force && buffer.size() < RenderContext::kFlushAt) return true;
    bool ok = buffer.empty() || sink.Write(buffer);
    buffer.clear();
    return ok;
  };
  // A single differing run rules this form out for all of them. With no leaves at all, the output
  // is one newline.
  if (!differs) {
    // One line per left value: " " and the value, joined by the separator.
    bool first = true;
    for (const StreamText* run : runs) {
      for (const StreamText::Leaf& leaf : run->leaves) {
        if (!first) buffer.append(layout.separator);
        first = false;
        buffer.push_back(' ');
        const std::string& from = leaf.alt ? run->alt_text : run->text;
        buffer.append(from, leaf.begin, leaf.end - leaf.begin);
        if (!flush(false)) return false;
      }
    }
    buffer.push_back('\n');
    return flush(true);
  }
  RenderContext ctx(buffer, std::string(), output, layout);
  AppendArrayOpening(ctx, "", "[]interface {}");
  buffer.push_back('\n');
  // Forced because the runs' text goes straight to the sink, past the buffer; an opening line
  // still buffered would come out after it.
  if (!flush(true)) return false;
  bool first = true;
  for (const StreamText* run : runs) {
    std::string_view text = run->text;
    if (text.empty()) continue;
    // The first position shown has no separator before it.
    if (first) text.remove_prefix(layout.separator.size());
    first = false;
    if (!text.empty() && !sink.Write(text)) return false;
  }
  buffer.append("\n ");
  buffer.push_back(layout.array_close);
  buffer.push_back('\n');
  return flush(true);
}

}  // namespace kestrel::diff
