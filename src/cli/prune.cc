#include "cli/prune.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "diff/container.h"
#include "diff/map.h"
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

// Scratch space for Piece.
struct PieceBuffers {
  std::string segment;
  std::string piece;
};

// Writes the path segment `seg`, stripped as a path in state `strip` is,
// to b.piece and returns it; `strip` is carried on. Sets `text` to the
// segment unstripped (valid until the next call with `b`). Inlined: the
// walk asks it for nearly every child it visits.
__attribute__((always_inline)) inline std::string_view Piece(const diff::PathSegment& seg,
                                                             cli::StripState& strip,
                                                             std::string_view& text,
                                                             PieceBuffers& b) {
  // The common key: text that needs no quotes, after a plain path.
  if (!seg.is_index && strip.Plain() && !seg.key.empty() &&
      (seg.key_value.IsNull() || seg.key_value.type() == typedesc::String())) {
    bool plain = !NeedsQuotes(seg.key);
    if (plain) {
      if (b.piece.size() < seg.key.size() + 1) b.piece.resize(seg.key.size() + 1);
      b.piece[0] = '.';
      std::memcpy(b.piece.data() + 1, seg.key.data(), seg.key.size());
      text = std::string_view(b.piece.data(), seg.key.size() + 1);
      return text;
    }
  }
  b.segment.clear();
  diff::AppendSegment(b.segment, seg);
  text = b.segment;
  if (b.piece.size() < b.segment.size()) b.piece.resize(b.segment.size());
  return std::string_view(b.piece.data(), StripPiece(b.segment, strip, b.piece.data()));
}

// A stretch of identical children without nodes of an object pair:
// children [begin, end), whose keys are the left object's keys from
// `keys` on.
struct Gap {
  size_t begin;
  size_t end;
  const char* const* keys;
};

// What the walk can tell of an object's member paths from the first and
// last bytes of their keys, the object's path being on top of a matcher.
// A key whose segment is plain is "." and the key; a key that needs quotes
// has a segment that starts with '."' and ends with the quote. When no
// quoted segment matches, the plain segment's first byte is asked about:
// whether no such path matches, or which do (Tail::kSuffixes: those whose
// keys end, after that byte, with a suffix, so never one whose last byte
// ends no suffix).
struct KeyFilter {
  enum Lead : uint8_t { kUnknown, kNone, kSuffixes };
  Lead lead[256] = {};  // by the key's first byte; kUnknown for all unless no quoted one matches
  uint64_t last_bytes[4] = {};  // the last bytes of the suffixes, as a bit set
  const std::vector<std::string>* suffixes = nullptr;

  explicit KeyFilter(glob::SetMatcher& m) {
    using Tail = glob::SetMatcher::Tail;
    suffixes = &m.Suffixes();
    for (const std::string& s : *suffixes) {
      const auto b = static_cast<unsigned char>(s.back());
      last_bytes[b >> 6] |= uint64_t{1} << (b & 63);
    }
    const auto bit = [&](unsigned char b) { return (last_bytes[b >> 6] >> (b & 63)) & 1; };
    const Tail quoted = m.TailAfter(".\"");
    if (quoted != Tail::kNone && !(quoted == Tail::kSuffixes && !bit('"'))) return;
    char head[2] = {'.', 0};
    for (int b = 0; b < 128; ++b) {
      head[1] = static_cast<char>(b);
      const Tail t = m.TailAfter(std::string_view(head, 2));
      lead[b] = t == Tail::kNone ? kNone : t == Tail::kSuffixes ? kSuffixes : kUnknown;
    }
  }

  // Whether the path of a member with key `key` does not match, known from
  // the filter alone (false: it may match).
  bool Misses(std::string_view key) const {
    if (key.empty()) return false;
    const Lead l = lead[static_cast<unsigned char>(key[0])];
    if (l != kSuffixes) return l == kNone;
    const auto last = static_cast<unsigned char>(key.back());
    if (((last_bytes[last >> 6] >> (last & 63)) & 1) == 0) return true;
    const std::string_view rest = key.substr(1);
    for (const std::string& s : *suffixes) {
      if (rest.ends_with(s)) return false;
    }
    return true;
  }
};

// Appends to `drops`, in order, the children of `gaps` in [lo, hi) whose
// path matches. The object's path is on top of `m` at `depth`, and leaves
// the stripping in state `strip`, which is Plain(); `filter` was made from
// there. Its keys are of type `key_type`, which is typedesc::String().
void ScanGaps(const std::vector<Gap>& gaps, size_t lo, size_t hi, glob::SetMatcher& m, size_t depth,
              const cli::StripState& strip, const KeyFilter& filter, const TypeDescriptor* key_type,
              std::vector<uint32_t>& drops, PieceBuffers& b) {
  auto g = std::lower_bound(gaps.begin(), gaps.end(), lo,
                            [](const Gap& gap, size_t i) { return gap.end <= i; });
  m.Truncate(depth);
  m.Push(".");
  for (; g != gaps.end() && g->begin < hi; ++g) {
    const size_t begin = std::max(g->begin, lo), end = std::min(g->end, hi);
    for (size_t i = begin; i < end; ++i) {
      const char* rep = g->keys[i - g->begin];
      const std::string_view key = StrRep::View(rep);
      if (filter.Misses(key)) continue;
      bool matches;
      if (!key.empty() && !NeedsQuotes(key)) {
        // Its segment is "." and the key: the key is matched on from the
        // object's path and the dot, with no text built.
        matches = m.MatchesWith(key);
      } else {
        // The segment as SegmentAt gives it, matched from the object's path.
        diff::PathSegment seg{false, 0, key, Value::FromPointer(key_type, rep)};
        cli::StripState after = strip;
        std::string_view text;
        m.Truncate(depth);
        matches = m.MatchesWith(Piece(seg, after, text, b));
        m.Push(".");
      }
      if (matches) drops.push_back(static_cast<uint32_t>(i));
    }
  }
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
    // A wide object pair's plan (Plan): its listed children and the
    // children of its runs that go, in order, with the next of each.
    bool planned = false;
    std::vector<uint32_t> listed{};
    std::vector<uint32_t> drops{};
    size_t next_listed = 0;
    size_t next_drop = 0;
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

  // Whether the path of child i, which has no node, matches.
  bool UnbuiltMatches(Frame& f, size_t i) {
    matcher_.Truncate(f.depth);
    diff::PathSegment seg = f.c->SegmentAt(i);
    cli::StripState strip = f.strip;
    std::string_view text;
    if (seg.is_index && strip.Plain()) {
      // Every index segment "[n]" is stripped to "[]" here: one answer for
      // all of the container's elements.
      if (f.element < 0) {
        f.element = matcher_.MatchesWith(Piece(seg, strip, text, buffers_)) ? 1 : 0;
      }
      return f.element == 1;
    }
    return matcher_.MatchesWith(Piece(seg, strip, text, buffers_));
  }

  // Plans the walk over a wide object pair's `n` children, at least
  // PruneSplits().plan_least (frame `f`, on top, not begun): its listed children, to be visited as
  // any others, and those of its runs whose paths match, found from their keys alone, over several
  // threads for a large object. Leaves other containers alone.
  void Plan(Frame& f, size_t n) {
    Container* c = f.c;
    if (!f.strip.Plain() || c->Class() != DifferClass::kMap) return;
    const auto* m = static_cast<const diff::mapDiff*>(c);
    const Value& lhs = m->LHS();
    if (lhs.kind() != ValueKind::Object || lhs.type()->key != typedesc::String()) return;
    // Read before anything is replaced: a replacement may list every child.
    std::vector<Gap> gaps;
    size_t unlisted = 0;
    for (size_t i = 0; i < n;) {
      const size_t next = c->NextListed(i);
      if (next > i) {
        gaps.push_back({i, next, lhs.StringKeys() + m->LeftMember(i)});
        unlisted += next - i;
      }
      if (next == n) break;
      f.listed.push_back(static_cast<uint32_t>(next));
      i = next + 1;
    }
    f.planned = true;
    if (gaps.empty()) return;
    const TypeDescriptor* key_type = lhs.type()->key;
    matcher_.Truncate(f.depth);
    const KeyFilter filter(matcher_);
    const size_t pieces = PiecesFor(unlisted, PruneSplits().scan_piece);
    if (pieces == 1) {
      ScanGaps(gaps, 0, n, matcher_, f.depth, f.strip, filter, key_type, f.drops, buffers_);
      return;
    }
    // Each range with a matcher of its own, copied from the walk's before
    // any range starts.
    std::vector<glob::SetMatcher> matchers(pieces, matcher_);
    std::vector<std::vector<uint32_t>> drops(pieces);
    RunPieces(pieces, [&](size_t p) {
      PieceBuffers b;
      ScanGaps(gaps, p * n / pieces, (p + 1) * n / pieces, matchers[p], f.depth, f.strip, filter,
               key_type, drops[p], b);
    });
    size_t total = 0;
    for (const std::vector<uint32_t>& d : drops) total += d.size();
    f.drops.reserve(total);
    for (const std::vector<uint32_t>& d : drops) f.drops.insert(f.drops.end(), d.begin(), d.end());
  }

  Error Walk(Container* root, bool live) {
    if (!live && !flags_) return Error();
    root->EnsureChildren();
    std::vector<Frame> stack;
    stack.push_back({root, 0, path_.size(), matcher_.Depth(), cli::StripState(), live});
    while (!stack.empty()) {
      Frame& f = stack.back();
      Container* c = f.c;
      const size_t n = c->ChildCount();
      if (f.next == 0 && !f.planned && f.live && n >= PruneSplits().plan_least) Plan(f, n);
      if (f.planned) {
        // The children of runs that stay are passed over; those that go
        // are replaced in order among the listed ones.
        size_t listed = f.next_listed < f.listed.size() ? f.listed[f.next_listed] : n;
        size_t drop = f.next_drop < f.drops.size() ? f.drops[f.next_drop] : n;
        if (drop < listed) {
          ++f.next_drop;
          c->Replace(drop, diff::NewIgnore());
          continue;
        }
        f.next = listed;
        if (listed < n) ++f.next_listed;
      } else if ((!f.live || f.element == 0) && f.next < n) {
        // Without a live pattern only differences matter, nor when every
        // element's path is known not to match: the identical children of
        // runs are skipped.
        f.next = c->NextListed(f.next);
      }
      if (f.next == n) {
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
        matcher_.Push(Piece(c->SegmentAt(i), strip, text, buffers_));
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
  PieceBuffers buffers_;
};

}  // namespace

PruneSizes& PruneSplits() {
  static PruneSizes sizes;
  return sizes;
}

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
