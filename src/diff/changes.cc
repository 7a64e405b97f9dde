#include "kestrel/changes.h"

#include <string>
#include <vector>

#include "diff/container.h"
#include "kestrel/jpath.h"
#include "kestrel/walk.h"

namespace kestrel::diff {

std::string_view ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kAdded:
      return "added";
    case ChangeKind::kRemoved:
      return "removed";
    case ChangeKind::kChanged:
      return "changed";
    case ChangeKind::kTypeChanged:
      return "type changed";
    case ChangeKind::kMoved:
      return "moved";
  }
  return "changed";
}

void AppendSegment(std::string& path, const PathSegment& segment) {
  if (segment.is_index) {
    AppendIndexSegment(path, segment.index);
    return;
  }
  path.push_back('.');
  // A record field has a name and no key value; a member's key, even a
  // null one, is rendered from its value.
  if (segment.key_value.IsNull() && !segment.key.empty()) {
    jpath::AppendEscapedText(path, segment.key);
  } else {
    jpath::AppendEscapedKey(path, segment.key_value);
  }
}

namespace {

class ChangeWalk {
 public:
  explicit ChangeWalk(const std::function<void(const Change&)>& fn) : fn_(fn) {}

  // Reports `node` when it is a difference of its own and walks into it
  // when it is a differing node with children.
  Error Visit(Differ* node) {
    Type t = node->Diff();
    Offer(node, t, std::string_view());
    if (t == Identical) return Error();
    Walker* walker = node->AsWalker();
    if (walker == nullptr) return Error();
    if (Container* c = Container::Of(node)) return Children(c);
    return Foreign(walker);
  }

 private:
  // The report's rule: a pair of different types, or a differing node
  // without children (a changed leaf, a missing or excess member).
  void Offer(Differ* node, Type t, std::string_view tail) {
    if (t != TypesDiffer && (t != ContentDiffer || node->AsWalker() != nullptr)) return;
    ChangeKind kind = ChangeKind::kChanged;
    if (t == TypesDiffer) {
      kind = ChangeKind::kTypeChanged;
    } else if (IsExcess(node)) {
      kind = ChangeKind::kAdded;
    } else {
      DifferClass cls = node->Class();
      if (cls == DifferClass::kMapMissing || cls == DifferClass::kSliceMissing ||
          cls == DifferClass::kStreamMissing) {
        kind = ChangeKind::kRemoved;
      }
    }
    fn_(Change{segments_, tail, kind, node->LHS(), node->RHS(), node});
  }

  // The differing descendants of `top`, in its order, without recursion
  // (trees are as deep as the documents).
  Error Children(Container* top) {
    struct Frame {
      Container* c;
      size_t next;
      size_t depth;
      bool moves;
    };
    std::vector<Frame> stack;
    const size_t base = segments_.size();
    top->EnsureChildren();
    stack.push_back({top, 0, base, top->moves()});
    Error err;
    while (!stack.empty()) {
      Frame& f = stack.back();
      // Identical children without nodes report nothing: they are skipped
      // in runs (a move is listed, and is a change of its own).
      if (!f.moves && f.next < f.c->ChildCount()) f.next = f.c->NextListed(f.next);
      if (f.next == f.c->ChildCount()) {
        stack.pop_back();
        continue;
      }
      Container* c = f.c;
      size_t i = f.next++;
      size_t depth = f.depth;
      if (f.moves && c->MovedAt(i)) {
        // The move comes first, then what changed inside the pair.
        Differ* pair = c->SlotAt(i).get();
        segments_.resize(depth);
        segments_.push_back(c->SegmentAt(i));
        fn_(Change{segments_, std::string_view(), ChangeKind::kMoved, pair->LHS(), pair->RHS(),
                   pair});
      }
      Container::LeafPair leaf;
      Differ* child = c->ChildOrLeafAt(i, leaf);
      if (child == nullptr) {
        // An unbuilt child is identical, and so is everything below it,
        // unless it is a leaf pair: that change's node is made for the
        // call.
        if (!leaf) continue;
        WithLeafPair(*leaf.lhs, *leaf.rhs, [&](Node& node) {
          Type t = node.Diff();
          if (t == Identical) return;
          segments_.resize(depth);
          segments_.push_back(c->SegmentAt(i));
          Offer(&node, t, std::string_view());
        });
        continue;
      }
      Type t = child->Diff();
      if (t == Identical) continue;
      segments_.resize(depth);
      segments_.push_back(c->SegmentAt(i));
      Offer(child, t, std::string_view());
      Walker* walker = child->AsWalker();
      if (walker == nullptr) continue;
      if (Container* cc = Container::Of(child)) {
        cc->EnsureChildren();
        stack.push_back({cc, 0, segments_.size(), cc->moves()});
        continue;
      }
      err = Foreign(walker);
      if (err) break;
    }
    segments_.resize(base);
    return err;
  }

  // The children of a caller's own Walker, through its own walk: their
  // path below it is the text that walk gives.
  Error Foreign(Walker* walker) {
    WalkFn fn = [this](Differ*, Differ* node, std::string_view path) -> WalkResult {
      Offer(node, node->Diff(), path);
      return {nullptr, Error()};
    };
    WalkState state{std::string(), fn, WalkOptions{.visit_identical = false}};
    return walker->WalkChildren(state);
  }

  const std::function<void(const Change&)>& fn_;
  std::vector<PathSegment> segments_;
};

}  // namespace

Error ForEachChange(Differ& root, const std::function<void(const Change&)>& fn) {
  ChangeWalk walk(fn);
  return walk.Visit(&root);
}

}  // namespace kestrel::diff
