// The traversal loops over containers, each with an explicit stack.
#include "diff/container.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/parallel.h"
#include "diff/build.h"
#include "diff/scalar.h"
#include "diff/slice.h"
#include "diff/split.h"
#include "kestrel/walk.h"

namespace kestrel::diff {
std::unique_ptr<Differ> IdenticalNode(const Value& lhs, const Value& rhs) {
  Dispatched l = indirectValueOf(lhs);
  Dispatched r = indirectValueOf(rhs);
  if (IsNullSide(l.value) || IsScalarKind(l.kind)) {
    return std::make_unique<scalar>(l.value, r.value);
  }
  // Identical arrays pair position by position under every array differ.
  static const KindTable kPositional(newSlice);
  if (const ContainerKind* kind = kPositional.For(l.kind)) {
    return kind->Lazy(l.value, r.value);
  }
  return std::make_unique<types>(l.value, r.value);
}

Error ErrTooLarge(const Value& v) {
  std::string m(v.TypeLabel());
  m += " is too large to compare";
  return Error::New(std::move(m));
}

namespace {

Type LeafPairType(const Container::LeafPair& leaf) {
  return WithLeafPair(*leaf.lhs, *leaf.rhs, [](const Differ& d) { return d.Diff(); });
}

}  // namespace

// Classification: a container that has to ask its children pushes the first
// child container whose own answer is not known yet, and resumes where it
// stopped once that child knows.
struct ClassifyLoop {
  static Type Run(const Container* root) {
    struct Frame {
      const Container* c;
      size_t next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Container* c = f.c;
      if (f.next == 0) {
        Type own = c->OwnClassification();
        if (own != ContentDiffer) {
          c->cached_ = static_cast<signed char>(own.value);
          stack.pop_back();
          continue;
        }
      }
      Type result = Identical;
      bool pushed = false;
      if (c->moves_) {
        // A move is a difference of the container itself.
        f.next = c->ChildCount();
        result = ContentDiffer;
      }
      for (size_t n = c->ChildCount(); f.next < n; ++f.next) {
        f.next = c->NextListed(f.next);
        if (f.next == n) break;
        Container::LeafPair leaf;
        const Differ* child = c->ChildOrLeafAt(f.next, leaf);
        if (child == nullptr) {
          // Identical and not built, or a leaf pair.
          if (leaf && LeafPairType(leaf) != Identical) {
            result = ContentDiffer;
            break;
          }
          continue;
        }
        const Container* cc = Container::Of(child);
        if (cc != nullptr && cc->cached_ < 0) {
          stack.push_back({cc, 0});
          pushed = true;
          break;
        }
        if (child->Diff() != Identical) {
          result = ContentDiffer;
          break;
        }
      }
      if (pushed) continue;
      c->cached_ = static_cast<signed char>(result.value);
      stack.pop_back();
    }
    return Type{root->cached_};
  }
};

Type Container::Diff() const {
  if (cached_ >= 0) return Type{cached_};
  return ClassifyLoop::Run(this);
}

void Container::DestroyChildren() {
  // Children are moved out level by level, so a deep tree is destroyed in a
  // loop instead of a chain of destructor calls.
  std::vector<std::unique_ptr<Differ>> pending;
  ReleaseChildren(pending);
  while (!pending.empty()) {
    std::unique_ptr<Differ> d = std::move(pending.back());
    pending.pop_back();
    if (Container* c = Container::Of(d.get())) c->ReleaseChildren(pending);
  }
}

void Container::BuildChild(std::unique_ptr<Differ>& slot, const Value& lhs, const Value& rhs) {
  slot = IdenticalNode(lhs, rhs);
  Adopt(slot.get());
}

void Container::Replace(size_t i, std::unique_ptr<Differ> replacement) {
  Adopt(replacement.get());
  SlotAt(i) = std::move(replacement);
  ChildReplaced();
}

namespace {

// The rendering loop. A container with many children renders them in
// chunks on several threads (Chunked), each chunk into a buffer of its own
// by a Renderer of its own that does not split again; the chunks are
// written in order, and no more than a window of them is ahead of the
// writer, so the rendering holds little more than that much buffer.
class Renderer {
 public:
  Renderer(RenderContext& ctx, bool split) : ctx_(ctx), split_(split) {}

  // Renders `d` with `key`. Returns false when a write failed (the
  // rendering stops there).
  bool Node(const Differ* d, std::string_view key) {
    Enter(d, key);
    return Loop();
  }

  // Renders children [begin, end) of the differing container `c` as they
  // appear inside its rendering, ctx.prefix already extended for them, as
  // if no child rendered anything before them. Returns whether one did.
  bool Range(const Container* c, size_t begin, size_t end) {
    stack_.push_back({c, begin, end, ctx_.prefix.size()});
    stack_.back().closes = false;
    Loop();
    return range_any_;
  }

 private:
  struct Frame {
    const Container* c;
    size_t next;
    size_t end;
    size_t prefix_len;
    bool closes = true;    // the frame ends with the container's closing line
    bool pending = false;  // a child was rendered and is not settled yet
    bool any = false;      // a child rendering was kept
    size_t mark = 0;       // where the current child's separator starts
    size_t body = 0;       // where the current child's text starts
    size_t key_len = 0;    // ctx.keys before the current child's key
  };

  // Renders `d` with `k`; a differing container opens and is pushed.
  void Enter(const Differ* d, std::string_view k) {
    DifferClass cls = d->Class();
    const Container* c = Container::Of(d, cls);
    if (c == nullptr) {
      AppendIndentOf(*d, cls, ctx_, k);
      return;
    }
    Type t = c->Diff();
    if (t != ContentDiffer) {
      c->AppendOwnIndent(ctx_, k, t);
      return;
    }
    c->AppendOpening(ctx_, k);
    ctx_.out.push_back('\n');
    stack_.push_back({c, 0, c->ChildCount(), ctx_.prefix.size()});
    ctx_.prefix.append(ctx_.output.Indent);
    // The opening line makes this child's rendering, and so each open
    // ancestor's, non-empty: nothing before it will be cut back, and a deep
    // descent goes out as it is made instead of piling up. (After a failed
    // write the next flush below, a buffer later, stops the rendering.)
    ctx_.MaybeFlush();
  }

  // Drops an empty child rendering with its separator. Nothing is flushed
  // between a child's mark and its body, nor while it renders nothing, so
  // what has to be cut back is always still in the buffer.
  void Settle(Frame& f) {
    if (ctx_.Position() == f.body) {
      ctx_.Truncate(f.mark);
    } else {
      f.any = true;
    }
    ctx_.keys.resize(f.key_len);
  }

  bool Loop() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.pending) {
        f.pending = false;
        Settle(f);
        // Every pending cut-back lies before an opening line already
        // written, so the buffer may go out now. Nobody reads the rest of
        // a rendering that could not be written.
        if (ctx_.MaybeFlush()) return false;
      } else if (split_ && f.closes && f.next == 0 && f.end >= Splits().render_least) {
        if (!Chunked(f)) return false;
      }
      if (f.next < f.end) {
        size_t i = f.next++;
        f.pending = true;
        f.mark = ctx_.Position();
        if (f.any) ctx_.out.append(ctx_.sep());
        f.body = ctx_.Position();
        f.key_len = ctx_.keys.size();
        f.c->AppendRenderKey(ctx_.keys, i, ctx_.layout);
        // The child reads its key before anything else appends to ctx.keys.
        std::string_view child_key(ctx_.keys.data() + f.key_len, ctx_.keys.size() - f.key_len);
        Container::LeafPair leaf;
        if (const Differ* child = f.c->ChildOrLeafAt(i, leaf)) {
          Enter(child, child_key);
        } else if (leaf) {
          WithLeafPair(*leaf.lhs, *leaf.rhs,
                       [&](const auto& d) { d.AppendIndent(ctx_, child_key); });
        } else {
          // What the identical child's node would print: its left value whole.
          AppendLeafLine(ctx_, ' ', child_key, indirectValueOf(f.c->UnbuiltValue(i)).value,
                         Colorizer::kNone);
        }
        continue;
      }
      if (!f.closes) {
        range_any_ = f.any;
        stack_.pop_back();
        continue;
      }
      ctx_.prefix.resize(f.prefix_len);
      ctx_.out.append("\n ");
      ctx_.out.append(ctx_.prefix);
      ctx_.out.push_back(f.c->ClosingChar(ctx_.layout));
      stack_.pop_back();
    }
    return true;
  }

  // Renders every child of the frame just opened in chunks over the CPUs,
  // when they are enough to pay: chunk k on whichever thread takes it, and
  // written here in order, a separator before each non-empty chunk after
  // the first. Leaves the frame with no child to render (or untouched when
  // it does not pay). Returns false when a write failed.
  // Whether the first children of `c` (a few) are leaves: no node, or a
  // node that is not a container.
  static bool LeafChildren(const Container* c) {
    const size_t n = std::min<size_t>(c->ChildCount(), 8);
    for (size_t i = 0; i < n; ++i) {
      Container::LeafPair leaf;
      const Differ* child = c->ChildOrLeafAt(i, leaf);
      if (child != nullptr ? Container::Of(child) != nullptr
                           : !leaf && !IsScalarKind(c->UnbuiltValue(i).kind()) &&
                                 c->UnbuiltValue(i).kind() != ValueKind::Null) {
        return false;
      }
    }
    return true;
  }

  static constexpr size_t kSlotRoom = size_t{256} << 10;

  bool Chunked(Frame& f) {
    const size_t n = f.end, least = std::max<size_t>(1, Splits().render_children);
    const size_t pieces = PiecesFor((n + least - 1) / least, 1);
    if (pieces < 2) return true;
    // Every chunk is handed from thread to thread twice, which must cost
    // little beside its rendering, and the chunks ahead of the writer are
    // held whole. Children of a line each (leaves) go in about four chunks
    // a thread, of at most 16 * `least` children, so that the window holds
    // a few MiB; children that open containers, of many lines, in chunks
    // of `least`.
    const bool leaves = LeafChildren(f.c);
    const size_t per =
        leaves ? std::max(least, std::min((n + 4 * pieces - 1) / (4 * pieces), 16 * least)) : least;
    const size_t chunks = (n + per - 1) / per;
    struct Slot {
      std::string out;
      bool any = false;
      bool ready = false;
      std::exception_ptr error;
    };
    // Chunks ahead of the writer: enough that a thread seldom waits for
    // it (two a thread for short chunks, a few beyond one a thread for
    // long ones).
    const size_t window = std::min(chunks, leaves ? 2 * pieces : pieces + 2);
    std::vector<Slot> slots(window);
    std::mutex mu;
    std::condition_variable ready_cv, room_cv;
    size_t claimed = 0, written = 0;
    bool stop = false, write_failed = false;
    std::exception_ptr error;
    const Container* c = f.c;
    const std::string& prefix = ctx_.prefix;

    auto render = [&](size_t k, Slot& s) {
      // A slot's first buffer is large enough for most chunks: room never
      // written costs nothing, and growing step by step would leave the
      // smaller buffers behind in this thread's heap.
      if (s.out.capacity() < kSlotRoom) s.out.reserve(kSlotRoom);
      RenderContext sub(s.out, prefix, ctx_.output, ctx_.layout);
      Renderer piece(sub, false);
      try {
        s.any = piece.Range(c, k * per, std::min(n, (k + 1) * per));
      } catch (...) {
        s.error = std::current_exception();
      }
    };
    // Writes a finished chunk after the ones before it. True iff the
    // rendering must stop.
    auto write = [&](Slot& s) {
      if (s.any) {
        if (f.any) ctx_.out.append(ctx_.sep());
        ctx_.out.append(s.out);
        f.any = true;
      }
      if (s.error) {
        error = s.error;
        return true;
      }
      if (ctx_.MaybeFlush()) {
        write_failed = true;
        return true;
      }
      return false;
    };

    c->SetShared(true);
    RunPieces(pieces, [&](size_t piece) {
      std::unique_lock<std::mutex> lock(mu);
      for (;;) {
        if (piece == 0 && written < chunks && slots[written % window].ready) {
          Slot& s = slots[written % window];
          lock.unlock();
          bool halt = write(s);
          s.out.clear();
          s.error = nullptr;
          lock.lock();
          s.ready = false;
          ++written;
          if (halt || written == chunks) {
            // Whoever still waits for room has nothing left to do.
            stop = true;
            room_cv.notify_all();
            return;
          }
          room_cv.notify_one();
          continue;
        }
        if (!stop && claimed < chunks && claimed < written + window) {
          size_t k = claimed++;
          Slot& s = slots[k % window];
          lock.unlock();
          render(k, s);
          lock.lock();
          s.ready = true;
          if (k == written) ready_cv.notify_one();
          continue;
        }
        if (piece != 0 && (stop || claimed == chunks)) return;
        (piece == 0 ? ready_cv : room_cv).wait(lock);
      }
    });
    c->SetShared(false);
    if (error) std::rethrow_exception(error);
    f.next = f.end;
    return !write_failed;
  }

  RenderContext& ctx_;
  const bool split_;
  std::vector<Frame> stack_;
  bool range_any_ = false;
};

}  // namespace

void Container::AppendIndent(RenderContext& ctx, std::string_view key) const {
  Renderer(ctx, true).Node(this, key);
}

void Container::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  struct Frame {
    const Container* c;
    size_t next;
    size_t prefix_len;
  };
  std::string prefix(line_prefix);
  std::vector<Frame> stack;
  auto enter = [&](const Differ* d) {
    DifferClass cls = d->Class();
    const Container* c = Of(d, cls);
    if (c == nullptr) {
      AppendStringsOf(*d, cls, lines, prefix);
      return;
    }
    Type t = c->Diff();
    if (t != ContentDiffer) {
      c->AppendOwnStrings(lines, prefix, t);
      return;
    }
    lines.push_back(prefix + c->ListingBrackets()[0]);
    stack.push_back({c, 0, prefix.size()});
  };

  enter(this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    prefix.resize(f.prefix_len);
    if (f.next < f.c->ChildCount()) {
      size_t i = f.next++;
      f.c->AppendListingKey(prefix, i);
      LeafPair leaf;
      if (const Differ* child = f.c->ChildOrLeafAt(i, leaf)) {
        enter(child);
      } else if (leaf) {
        WithLeafPair(*leaf.lhs, *leaf.rhs, [&](const Node& d) { d.AppendStrings(lines, prefix); });
      } else {
        AppendTypedLine(lines, prefix, "  ", indirectValueOf(f.c->UnbuiltValue(i)).value);
      }
      continue;
    }
    lines.push_back(prefix + f.c->ListingBrackets()[1]);
    stack.pop_back();
  }
}

Error Container::WalkChildren(WalkState& state) {
  struct Frame {
    Container* c;
    size_t next;
    size_t path_len;
    // When `c` replaces a child of the frame below, it takes that place
    // only once its own children were walked without error.
    std::unique_ptr<Differ> replacement;
    size_t slot;
  };
  std::vector<Frame> stack;
  EnsureChildren();
  stack.push_back({this, 0, state.path.size(), nullptr, 0});
  Error err;
  while (!stack.empty()) {
    Frame& f = stack.back();
    Container* c = f.c;
    if (f.next == c->ChildCount()) {
      state.path.resize(f.path_len);
      std::unique_ptr<Differ> replacement = std::move(f.replacement);
      size_t slot = f.slot;
      stack.pop_back();
      if (replacement) stack.back().c->Replace(slot, std::move(replacement));
      continue;
    }
    size_t i = f.next++;
    LeafPair leaf;
    Differ* child = c->ChildOrLeafAt(i, leaf);
    // A leaf pair is handed over as a node of the tree: a callback may keep it.
    if (leaf) child = c->SlotAt(i).get();
    if (!state.options.visit_identical && (child == nullptr || child->Diff() == Identical)) {
      continue;
    }
    std::unique_ptr<Differ> temporary;
    if (child == nullptr) {
      if (state.options.transient_identical && state.options.skip_identical) {
        temporary = c->UnbuiltNode(i);
        child = temporary.get();
      } else {
        child = c->SlotAt(i).get();
      }
    }
    state.path.resize(f.path_len);
    AppendSegment(state.path, c->SegmentAt(i));
    auto [replacement, fn_err] = state.fn(c, child, state.path);
    if (fn_err) {
      err = std::move(fn_err);
      break;
    }
    Differ* current = replacement ? replacement.get() : child;
    Walker* walker = current->AsWalker();
    if (walker != nullptr && !state.options.Descends(*current)) walker = nullptr;
    Container* cc = walker == nullptr ? nullptr : Of(current);
    if (cc != nullptr) {
      cc->EnsureChildren();
      stack.push_back({cc, 0, state.path.size(), std::move(replacement), i});
      continue;
    }
    if (walker != nullptr) {
      // A caller's own walker walks its children itself.
      err = walker->WalkChildren(state);
      if (err) break;
    }
    if (replacement) c->Replace(i, std::move(replacement));
  }
  if (!stack.empty()) state.path.resize(stack.front().path_len);
  return err;
}

}  // namespace kestrel::diff
