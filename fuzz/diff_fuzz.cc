// libFuzzer target for the whole compare-and-render path. The input is split
// at its first NUL byte into two JSON documents (the first input byte also
// chooses the options: the pruning, and the alignment of arrays); when both
// decode, they are compared, pruned with a pattern taken from the input,
// rendered in every layout and reported, and the invariants are checked: a
// document against itself is identical with an empty report, rendering
// never fails, a rendering for a terminal holds no terminal controls, each
// change's path, taken at its right indices, leads to its right value,
// building every node of the tree (a full walk) changes none of what it
// shows, and the pruning walk leaves the tree that the general walk, shown
// every node and matching every path whole, leaves.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/patterns.h"
#include "cli/prune.h"
#include "diff/split.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/report.h"
#include "kestrel/walk.h"
#include "text/controls.h"

namespace {

using namespace kestrel;

void Check(bool ok) {
  if (!ok) std::abort();
}

// True iff `s` holds no character that a terminal acts on.
bool NoControls(const std::string& s) {
  std::string escaped = s;
  text::EscapeControls(escaped, 0, text::ControlEscapes::kPlain);
  return escaped == s;
}

void RenderAll(diff::Differ* root, std::string& scratch) {
  for (int mode = 0; mode < 6; ++mode) {
    diff::Output out;
    out.Indent = mode == 3 ? "" : "  ";
    out.ShowTypes = mode == 1;
    out.JSON = out.JSONValues = mode == 2 || mode == 5;
    out.TerminalSafe = mode >= 4;
    scratch = root->StringIndent("", "", out);
    auto [entries, err] = diff::Report(root, out);
    Check(!err);
    Check(entries.empty() == (root->Diff() == diff::Identical));
    if (out.TerminalSafe) {
      Check(NoControls(scratch));
      for (const std::string& entry : entries) Check(NoControls(entry));
    }
    root->Strings();
  }
}

// The plain and JSON-style renderings and the report, with the piece sizes
// `sizes` in force.
std::string Shown(diff::Differ* root, const diff::SplitSizes& sizes) {
  diff::Splits() = sizes;
  std::string all;
  for (bool json : {false, true}) {
    diff::Output out;
    out.JSON = out.JSONValues = json;
    all += root->StringIndent("", "", out);
    auto [entries, err] = diff::Report(root, out);
    Check(!err);
    for (const std::string& e : entries) all += "\n" + e;
  }
  diff::Splits() = diff::SplitSizes();
  return all;
}

// Pieces of a child or two, so that small trees split.
constexpr diff::SplitSizes kTiny{1, 1, 2, 3};

// The pruning rule through the general walk.
std::unique_ptr<diff::Differ> PruneByGeneralWalk(std::unique_ptr<diff::Differ> root, uint8_t flags,
                                                 const cli::ignorePatterns& ignore) {
  diff::WalkFn fn = [&](diff::Differ* parent, diff::Differ* node,
                        std::string_view path) -> diff::WalkResult {
    bool drop = ignore.Match(path);
    if (!drop && diff::IsExcess(node)) {
      bool under_stream = parent != nullptr && parent->Class() == diff::DifferClass::kStream;
      drop = under_stream ? (flags & 4) != 0 : (flags & 1) != 0;
    }
    if (!drop && (flags & 2)) {
      drop = node->Class() == diff::DifferClass::kScalar && node->Diff() == diff::ContentDiffer;
    }
    if (drop) return {diff::NewIgnore(), Error()};
    return {};
  };
  diff::WalkOptions options;
  options.skip_identical = true;
  options.transient_identical = true;
  auto [pruned, err] = diff::walk(nullptr, std::move(root), "", fn, options);
  Check(!err);
  return std::move(pruned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 16) return 0;
  uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = rest.find('\0');
  if (split == std::string_view::npos) return 0;
  std::string_view left_text = rest.substr(0, split);
  std::string_view right_text = rest.substr(split + 1);
  // An optional pattern follows a second NUL byte.
  std::string_view pattern;
  if (size_t second = right_text.find('\0'); second != std::string_view::npos) {
    pattern = right_text.substr(second + 1);
    right_text = right_text.substr(0, second);
  }
  json::DecodeResult left = json::Decode(left_text);
  json::DecodeResult right = json::Decode(right_text);
  if (left.error || right.error) return 0;

  std::vector<diff::ConfigOpt> opts;
  if (flags & 8) opts.push_back(flags & 16 ? diff::UseSliceMyersPairing() : diff::UseSliceMyers());

  std::string scratch;
  auto [self, self_err] = diff::Diff(left.doc.root, left.doc.root, opts);
  Check(!self_err && self->Diff() == diff::Identical);
  RenderAll(self.get(), scratch);

  auto [root, err] = diff::Diff(left.doc.root, right.doc.root, opts);
  Check(!err);
  RenderAll(root.get(), scratch);
  // Built in ranges and rendered in chunks, the tree shows the same as
  // built and rendered in one piece.
  std::string sequential = Shown(root.get(), diff::SplitSizes::Never());
  Check(Shown(root.get(), kTiny) == sequential);
  diff::Splits() = kTiny;
  auto [pieces, pieces_err] = diff::Diff(left.doc.root, right.doc.root, opts);
  diff::Splits() = diff::SplitSizes();
  Check(!pieces_err && Shown(pieces.get(), diff::SplitSizes::Never()) == sequential);
  // One change per report entry, and its path leads to its right value
  // when each index step takes the step's right index.
  size_t changes = 0;
  Check(!diff::ForEachChange(*root, [&](const diff::Change& c) {
    ++changes;
    Value at = right.doc.root;
    for (size_t k = 0; k < c.path.size(); ++k) {
      const diff::PathSegment& s = c.path[k];
      bool last = k + 1 == c.path.size();
      if (s.is_index) {
        Check(at.type() == typedesc::JsonArray());
        if (last && c.kind == diff::ChangeKind::kRemoved) {
          Check(s.rhs_index <= at.Len());
          return;
        }
        Check(s.rhs_index < at.Len());
        at = at.Element(s.rhs_index);
      } else {
        Check(at.type() == typedesc::JsonObject());
        if (last && c.kind == diff::ChangeKind::kRemoved) return;
        size_t i = 0;
        while (i < at.ObjectSize() && at.StringKey(i) != s.key) ++i;
        Check(i < at.ObjectSize());
        at = at.StringValues()[i];
      }
    }
    Check(at.type() == c.rhs.type() && at.bits() == c.rhs.bits());
  }));
  auto [report, report_err] = diff::Report(root.get(), diff::Output());
  Check(!report_err && report.size() == changes);
  // Changed scalars go without nodes until a walk asks for them: a walk
  // that builds every node leaves the rendering, listing and report alone.
  diff::Output json_out;
  json_out.JSON = json_out.JSONValues = true;
  std::string unbuilt = root->StringIndent("", "", json_out);
  std::vector<std::string> unbuilt_lines = root->Strings();
  if (diff::Walker* walker = root->AsWalker()) {
    Check(!walker->Walk(
        "", [](diff::Differ*, diff::Differ*, std::string_view) { return diff::WalkResult{}; }));
  }
  Check(root->StringIndent("", "", json_out) == unbuilt);
  Check(root->Strings() == unbuilt_lines);
  auto [built_report, built_err] = diff::Report(root.get(), diff::Output());
  Check(!built_err && built_report == report);

  cli::ignorePatterns ignore;
  if (!pattern.empty()) ignore.UnmarshalFlag(pattern);
  // Every object planned and its runs' keys matched in ranges of a child
  // or two on several threads, or as the tool does.
  if (flags & 32) cli::PruneSplits() = {1, static_cast<size_t>(1 + ((flags >> 6) & 1))};
  auto [pruned, prune_err] =
      cli::pruneIgnore(std::move(root), flags & 1, flags & 2, flags & 4, ignore);
  cli::PruneSplits() = cli::PruneSizes();
  Check(!prune_err);
  RenderAll(pruned.get(), scratch);
  // Pruned children render nothing, also in chunks.
  Check(Shown(pruned.get(), kTiny) == Shown(pruned.get(), diff::SplitSizes::Never()));

  auto [again, again_err] = diff::Diff(left.doc.root, right.doc.root, opts);
  Check(!again_err);
  std::unique_ptr<diff::Differ> want = PruneByGeneralWalk(std::move(again), flags, ignore);
  for (int json = 0; json < 2; ++json) {
    diff::Output out;
    out.JSON = out.JSONValues = json == 1;
    Check(pruned->StringIndent("", "", out) == want->StringIndent("", "", out));
    Check(diff::Report(pruned.get(), out).first == diff::Report(want.get(), out).first);
  }
  return 0;
}
