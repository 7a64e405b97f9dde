// The traversal loops over containers, each with an explicit stack.
#include "diff/container.h"

#include <string>
#include <utility>

#include "diff/build.h"
#include "diff/scalar.h"
#include "diff/slice.h"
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

void Container::AppendIndent(RenderContext& ctx, std::string_view key) const {
  struct Frame {
    const Container* c;
    size_t next;
    size_t prefix_len;
    bool any;        // a child rendering was kept
    size_t mark;     // where the current child's separator starts
    size_t body;     // where the current child's text starts
    size_t key_len;  // ctx.keys before the current child's key
  };
  std::vector<Frame> stack;
  // Renders `d` with `k`; a differing container opens and is pushed.
  auto enter = [&](const Differ* d, std::string_view k) {
    DifferClass cls = d->Class();
    const Container* c = Of(d, cls);
    if (c == nullptr) {
      AppendIndentOf(*d, cls, ctx, k);
      return;
    }
    Type t = c->Diff();
    if (t != ContentDiffer) {
      c->AppendOwnIndent(ctx, k, t);
      return;
    }
    c->AppendOpening(ctx, k);
    ctx.out.push_back('\n');
    stack.push_back({c, 0, ctx.prefix.size(), false, 0, 0, 0});
    ctx.prefix.append(ctx.output.Indent);
    // The opening line makes this child's rendering, and so each open
    // ancestor's, non-empty: nothing before it will be cut back, and a deep
    // descent goes out as it is made instead of piling up. (After a failed
    // write the next flush below, a buffer later, stops the rendering.)
    ctx.MaybeFlush();
  };
  // Drops an empty child rendering with its separator. Nothing is flushed
  // between a child's mark and its body, nor while it renders nothing, so
  // what has to be cut back is always still in the buffer.
  auto settle = [&](Frame& f) {
    if (ctx.Position() == f.body) {
      ctx.Truncate(f.mark);
    } else {
      f.any = true;
    }
    ctx.keys.resize(f.key_len);
  };

  enter(this, key);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next > 0) {
      settle(f);
      // Every pending cut-back lies before an opening line already written,
      // so the buffer may go out now. Nobody reads the rest of a rendering
      // that could not be written.
      if (ctx.MaybeFlush()) return;
    }
    if (f.next < f.c->ChildCount()) {
      size_t i = f.next++;
      f.mark = ctx.Position();
      if (f.any) ctx.out.append(ctx.sep());
      f.body = ctx.Position();
      f.key_len = ctx.keys.size();
      f.c->AppendRenderKey(ctx.keys, i, ctx.layout);
      // The child reads its key before anything else appends to ctx.keys.
      std::string_view child_key(ctx.keys.data() + f.key_len, ctx.keys.size() - f.key_len);
      LeafPair leaf;
      if (const Differ* child = f.c->ChildOrLeafAt(i, leaf)) {
        enter(child, child_key);
      } else if (leaf) {
        WithLeafPair(*leaf.lhs, *leaf.rhs, [&](const Node& d) { d.AppendIndent(ctx, child_key); });
      } else {
        // What the identical child's node would print: its left value whole.
        AppendLeafLine(ctx, ' ', child_key, indirectValueOf(f.c->UnbuiltValue(i)).value,
                       Colorizer::kNone);
      }
      continue;
    }
    ctx.prefix.resize(f.prefix_len);
    ctx.out.append("\n ");
    ctx.out.append(ctx.prefix);
    ctx.out.push_back(f.c->ClosingChar(ctx.layout));
    stack.pop_back();
  }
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
