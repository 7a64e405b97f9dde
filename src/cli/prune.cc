#include "cli/prune.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diff/container.h"
#include "diff/scalar.h"
#include "kestrel/walk.h"

namespace kestrel::cli {

namespace {

using diff::Container;
using diff::Differ;
using diff::DifferClass;

// Whether `key` holds a byte that makes its path segment quoted: [ ] . or
// a quote.
bool NeedsQuotes(std::string_view key) {
  static constexpr auto kQuoted = [] {
    std::array<bool, 256> t{};
    for (unsigned char ch : std::string_view("[].\"")) t[ch] = true;
    return t;
  }();
  bool quoted = false;
  for (char ch : key) quoted |= kQuoted[static_cast<unsigned char>(ch)];
  return quoted;
}

// The pruning walk. It visits what the rule below can replace and nothing
// else:
//  - Below an identical node every node is identical: replacing one by the
//    (identical, silent) ignore node changes nothing printed, so the walk
//    never goes there, and of an identical node only its own path counts.
//  - An identical child that has no node yet (a run of equal members or
//    elements) can only be replaced through a pattern, so only its path is
//    matched, and a node is made for it only when it is replaced.
//  - The patterns are matched a segment at a time from the parent's state.
//    Once no pattern can match any extension of a path (a dead prefix),
//    nothing below it is matched, and unless the flags prune excess nodes
//    or values there, the walk does not go below it at all.
class PruneWalk {
 public:
  PruneWalk(bool ignore_excess, bool ignore_values, bool stream_ignore_excess,
            const ignorePatterns& ignore)
      : ignore_excess_(ignore_excess),
        ignore_values_(ignore_values),
        stream_ignore_excess_(stream_ignore_excess),
        flags_(ignore_excess || ignore_values || stream_ignore_excess),
        ignore_(ignore),
        matcher_(ignore.Set()) {}

  std::pair<std::unique_ptr<Differ>, Error> Run(std::unique_ptr<Differ> root) {
    const bool live = !ignore_.Patterns().empty();
    if (Drops(nullptr, root.get(), live && matcher_.Matches())) return {diff::NewIgnore(), Error()};
    if (root->Diff() == diff::Identical) return {std::move(root), Error()};
    Error err;
    if (Container* c = Container::Of(root.get())) {
      err = Walk(c, live && !matcher_.Dead());
    } else if (diff::Walker* w = root->AsWalker()) {
      err = Foreign(w);
    }
    return {std::move(root), err};
  }

 private:
  struct Frame {
    Container* c;
    size_t next;
    size_t path_size;          // the container's path in path_
    size_t depth;              // the matcher's level for the container's path (when live)
    cli::StripState strip;     // the index stripping after that path
    bool live;                 // some pattern could match below
    signed char element = -1;  // whether an element's path "[]" matches (-1: not known)
  };

  // The rule: a node goes when a pattern matches its path, when it is an
  // excess node and its governing flag is set, or, with ignore_values, when
  // it is a pair of scalars whose contents differ.
  bool Drops(const Differ* parent, const Differ* node, bool matched) const {
    if (matched) return true;
    if (!flags_) return false;
    if (diff::IsExcess(node)) {
      bool under_stream = parent != nullptr && parent->Class() == DifferClass::kStream;
      if (under_stream ? stream_ignore_excess_ : ignore_excess_) return true;
    }
    return ignore_values_ && node->Class() == DifferClass::kScalar &&
           node->Diff() == diff::ContentDiffer;
  }

  // Writes the path segment `seg`, stripped as the frame's path leaves the
  // stripping, to piece_; `strip` is carried on. Sets `text` to the segment
  // unstripped (valid until the next call).
  std::string_view Piece(const diff::PathSegment& seg, cli::StripState& strip,
                         std::string_view& text) {
    // The common key: text that needs no quotes, after a plain path.
    if (!seg.is_index && strip.Plain() && !seg.key.empty() &&
        (seg.key_value.IsNull() || seg.key_value.type() == typedesc::String())) {
      bool plain = !NeedsQuotes(seg.key);
      if (plain) {
        if (piece_.size() < seg.key.size() + 1) piece_.resize(seg.key.size() + 1);
        piece_[0] = '.';
        std::memcpy(piece_.data() + 1, seg.key.data(), seg.key.size());
        text = std::string_view(piece_.data(), seg.key.size() + 1);
        return text;
      }
    }
    segment_.clear();
    diff::AppendSegment(segment_, seg);
    text = segment_;
    if (piece_.size() < segment_.size()) piece_.resize(segment_.size());
    return std::string_view(piece_.data(), StripPiece(segment_, strip, piece_.data()));
  }

  // Whether the path of child i, which has no node, matches.
  bool UnbuiltMatches(Frame& f, size_t i) {
    matcher_.Truncate(f.depth);
    diff::PathSegment seg = f.c->SegmentAt(i);
    cli::StripState strip = f.strip;
    std::string_view text;
    if (seg.is_index && strip.Plain()) {
      // Every index segment "[n]" is stripped to "[]" here: one answer for
      // all of the container's elements.
      if (f.element < 0) f.element = matcher_.MatchesWith(Piece(seg, strip, text)) ? 1 : 0;
      return f.element == 1;
    }
    return matcher_.MatchesWith(Piece(seg, strip, text));
  }

  Error Walk(Container* root, bool live) {
    if (!live && !flags_) return Error();
    root->EnsureChildren();
    std::vector<Frame> stack;
    stack.push_back({root, 0, path_.size(), matcher_.Depth(), cli::StripState(), live});
    while (!stack.empty()) {
      Frame& f = stack.back();
      Container* c = f.c;
      // Without a live pattern only differences matter: the identical
      // children of runs are skipped.
      if (!f.live && f.next < c->ChildCount()) f.next = c->NextListed(f.next);
      if (f.next == c->ChildCount()) {
        path_.resize(f.path_size);
        stack.pop_back();
        continue;
      }
      size_t i = f.next++;
      Container::LeafPair leaf;
      Differ* child = c->ChildOrLeafAt(i, leaf);
      if (child == nullptr) {
        // No node: identical, when only a pattern can replace it, or a
        // differing pair of leaves, which the rule is asked about on the
        // node it stands for.
        bool drop = f.live && UnbuiltMatches(f, i);
        if (!drop && leaf) {
          drop = diff::WithLeafPair(*leaf.lhs, *leaf.rhs,
                                    [&](const Differ& d) { return Drops(c, &d, false); });
        }
        if (drop) c->Replace(i, diff::NewIgnore());
        continue;
      }
      bool matched = false;
      cli::StripState strip = f.strip;
      std::string_view text;
      if (f.live) {
        matcher_.Truncate(f.depth);
        matcher_.Push(Piece(c->SegmentAt(i), strip, text));
        matched = matcher_.Matches();
      }
      if (Drops(c, child, matched)) {
        c->Replace(i, diff::NewIgnore());
        continue;
      }
      if (child->Diff() == diff::Identical) continue;
      diff::Walker* walker = child->AsWalker();
      if (walker == nullptr) continue;
      bool child_live = f.live && !matcher_.Dead();
      if (!child_live && !flags_) continue;
      path_.resize(f.path_size);
      if (f.live) {
        path_.append(text);
      } else {
        diff::AppendSegment(path_, c->SegmentAt(i));
      }
      Container* cc = Container::Of(child);
      if (cc == nullptr) {
        Error err = Foreign(walker);
        if (err) return err;
        continue;
      }
      cc->EnsureChildren();
      stack.push_back({cc, 0, path_.size(), matcher_.Depth(), strip, child_live});
    }
    return Error();
  }

  // A node that walks its own children (a caller's own): the general walk
  // from here down, each path matched whole.
  Error Foreign(diff::Walker* walker) {
    diff::WalkFn fn = [&](Differ* parent, Differ* node, std::string_view path) -> diff::WalkResult {
      if (Drops(parent, node, ignore_.Match(path))) return {diff::NewIgnore(), Error()};
      return {};
    };
    diff::WalkOptions options;
    options.skip_identical = true;
    options.visit_identical = !ignore_.Patterns().empty();
    options.transient_identical = true;
    std::string path = path_;
    return walker->Walk(path, fn, options);
  }

  const bool ignore_excess_;
  const bool ignore_values_;
  const bool stream_ignore_excess_;
  const bool flags_;  // some flag prunes nodes whatever their paths
  const ignorePatterns& ignore_;
  glob::SetMatcher matcher_;  // one level per live container on the way down
  std::string path_;          // the current container's path
  std::string segment_;
  std::string piece_;
};

}  // namespace

std::pair<std::unique_ptr<diff::Differ>, Error> pruneIgnore(std::unique_ptr<diff::Differ> root,
                                                            bool ignore_excess, bool ignore_values,
                                                            bool stream_ignore_excess,
                                                            const ignorePatterns& ignore) {
  // With nothing to ignore the walk would replace no node: skip it.
  if (!ignore_excess && !ignore_values && !stream_ignore_excess && ignore.Patterns().empty()) {
    return {std::move(root), Error()};
  }
  return PruneWalk(ignore_excess, ignore_values, stream_ignore_excess, ignore).Run(std::move(root));
}

}  // namespace kestrel::cli
