// The stream differ: reads two Streams to their end while it is built and
// pairs their values by position (first with first, and so on); values that
// only one stream has are missing (left only) or excess (right only).
//
// The differ keeps every value read. Identical positions keep no node of
// their own, only their two values, so a long identical stream costs little
// more than the values themselves. Each pair is compared by the builder's
// explicit stack, so deep values compare without recursion.
#ifndef KESTREL_DIFF_STREAM_H_
#define KESTREL_DIFF_STREAM_H_

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/build.h"
#include "diff/config.h"
#include "diff/container.h"
#include "diff/scalar.h"
#include "kestrel/config.h"
#include "kestrel/differ.h"
#include "kestrel/output.h"
#include "kestrel/stream.h"

namespace kestrel::diff {

// Compares two streams. Returns no differ and errInvalidStream when `lhs`
// (or else `rhs`) is not a stream; otherwise a stream differ, together with
// the first read failure of either stream or the first failed comparison of
// a pair.
std::pair<std::unique_ptr<Differ>, Error> newStream(const config& c, const Value& lhs,
                                                    const Value& rhs, visited& v);

// One position of a stream comparison: the node (null: identical, not
// built). The values of position i are the i-th of each value list.
struct StreamEntry {
  std::unique_ptr<Differ> child;
};

// The result of one position: both streams asked, the left first.
struct StreamPosition {
  Built child;  // no node and no error for an identical pair
  Value lhs, rhs;
  bool end = false;  // both streams answered EndOfStream
  Error read_err;    // a read failure of either stream (the left's first)
};

// Asks the left stream and then the right one for a value and compares the
// pair with `b`: a missing or excess node when one stream has ended.
// `lhs_slot` and `rhs_slot` receive the values before the comparison and
// must stay where they are for as long as the node lives. `index` is the
// position's.
StreamPosition diffStreamValues(Builder& b, Stream& left, Stream& right, Value* lhs_slot,
                                Value* rhs_slot, size_t index);

// A pair of streams. Child i stands for position i (path segment "[i]").
// After a read failure the value lists hold one position more than the
// children: the failing one, which has no child.
class stream final : public EntryContainer<stream, StreamEntry> {
 public:
  stream(const Value& lhs, const Value& rhs) : EntryContainer(lhs, rhs, {}, Type{-1}) {}
  static std::pair<bool, Error> TypesDiffer(const Value&, const Value&) { return {false, Error()}; }

  // Reads both streams (REQUIRES: both are streams) to their end, or to the
  // first failure, comparing each pair with `b`. Always returns a node.
  static Built Build(Builder& b, const Value& lhs, const Value& rhs);

  DifferClass Class() const override { return DifferClass::kStream; }
  // The values each stream gave, one per position (null where it had
  // ended).
  const std::deque<Value>& LeftValues() const { return lhs_values_; }
  const std::deque<Value>& RightValues() const { return rhs_values_; }
  size_t index(size_t i) const { return i; }
  const Value& LeftOf(size_t i) const { return lhs_values_[i]; }
  const Value& RightOf(size_t i) const { return rhs_values_[i]; }

  // Appends the opening line: "[", after the type label of the list of left
  // values ("[]interface {} ") when types are shown outside JSON-style
  // output.
  void openString(RenderContext& ctx, std::string_view key) const;

  void AppendRenderKey(std::string&, size_t, const Layout&) const override {}
  void AppendListingKey(std::string&, size_t) const override {}
  // Position i on each side; a value only the left stream has sits at the
  // right stream's end.
  PathSegment SegmentAt(size_t i) const override {
    return {true, index(i), {}, Value(), std::min(i, rhs_count_)};
  }
  char ClosingChar(const Layout& layout) const override { return layout.array_close; }
  std::string_view ListingBrackets() const override { return "[]"; }
  // An identical stream: one line per left value, each with the key, no
  // brackets (StreamStringsIndent and StreamStrings).
  void AppendOwnIndent(RenderContext& ctx, std::string_view key, Type t) const override;
  void AppendOwnStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                        Type t) const override;
  // A stream differ is never lazy.
  void Materialize() override {}

 private:
  std::deque<Value> lhs_values_;
  std::deque<Value> rhs_values_;
  size_t rhs_count_ = 0;  // the values the right stream gave
};

// The lines of an identical stream: " " + prefix + key + the value, joined
// by the separator; the empty text for no values.
void StreamStringsIndent(RenderContext& ctx, std::string_view key, const std::deque<Value>& values);
// The listing of an identical stream: "  %T %v" per value.
void StreamStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                   const std::deque<Value>& values);

// The text of a run of consecutive stream positions, made without a
// stream node by a caller that compares positions as both streams give
// them and keeps no value once its position is rendered.
//
// `text` holds the positions as the rendering of a differing stream lays
// them out: each rendered position is led by the separator (the first of
// the whole stream drops it) and carries the line prefix of a child. A
// differing stream is its opening line, every run's text and its closing
// line. An identical stream prints one line per value, " " and the value,
// so while no position of the run differs `leaves` says where each value's
// text lies. Under the report, `text` is the entries, each with its line
// feed.
struct StreamText {
  struct Leaf {
    size_t begin;
    size_t end;
    bool alt;  // in alt_text rather than in text
  };
  std::string text;
  std::vector<Leaf> leaves;
  std::string alt_text;
  size_t positions = 0;
  bool differs = false;
};

// The comparison configuration that Diff would build from `opts`, or the
// error Diff would return without comparing.
std::pair<config, Error> StreamConfig(const std::vector<ConfigOpt>& opts);

// A stream comparison stops with StreamTooLarge(lhs) once it has compared
// this many positions (an entry list holds no more).
inline constexpr size_t kStreamPositions = static_cast<size_t>(kAbsent) - 1;
Error StreamTooLarge(const Value& lhs);

// Compares and renders stream positions one at a time into StreamTexts,
// exactly as the stream node and its rendering (or the report) would show
// them. One renderer per thread; `c` and `output` are borrowed.
class StreamRenderer {
 public:
  StreamRenderer(const config& c, const Output& output, bool report);
  ~StreamRenderer();
  StreamRenderer(const StreamRenderer&) = delete;
  StreamRenderer& operator=(const StreamRenderer&) = delete;

  // Compares the values of position `index`: `lhs` null when the left
  // stream has ended there, `rhs` likewise (not both). Appends the position
  // to `out` and returns no error, or returns the comparison's error and
  // leaves `out` as it was.
  Error Add(size_t index, const Value* lhs, const Value* rhs, StreamText& out);

 private:
  const Output& output_;
  const Layout layout_;
  const bool report_;
  visited visited_;
  Builder builder_;
  std::string lead_;  // the position's path segment
  std::string label_;
  std::string entry_;
};

// Writes a whole stream's rendering from its runs, in order, to `sink`:
// the identical form when no run differs, the differing one otherwise, and
// the final line feed. Returns false at the first failed write.
bool WriteStreamRendering(Sink& sink, const std::vector<const StreamText*>& runs,
                          const Output& output);

// A value only in the left stream, and one only in the right stream.
using streamMissing = MissingOf<DifferClass::kStreamMissing>;
using streamExcess = ExcessOf<DifferClass::kStreamExcess>;

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_STREAM_H_
