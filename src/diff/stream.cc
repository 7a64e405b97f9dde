#include "diff/stream.h"

#include <charconv>

#include "diff/cyclic_detection.h"
#include "kestrel/errors.h"

namespace kestrel::diff {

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

Built stream::Build(Builder& b, const Value& lhs, const Value& rhs) {
  auto node = std::make_unique<stream>(lhs, rhs);
  Stream& left = *lhs.AsStream();
  Stream& right = *rhs.AsStream();
  EntryList<StreamEntry> entries;
  bool any = false;
  Error err;
  for (;;) {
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
    if (pos.child.node == nullptr || pos.child.node->Class() != DifferClass::kStreamMissing) {
      ++node->rhs_count_;
    }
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

}  // namespace kestrel::diff
