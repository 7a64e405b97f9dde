// MakePatch: a comparison tree's changes as JSON Patch operations.
//
// The changes arrive in walk order, which is the order the operations
// apply in. Every array on the current path keeps the count of additions
// and removals emitted in it so far: an element the left array has sits,
// when its operation applies, at its left index less the removals and plus
// the additions before it. That holds in a pruned tree too, where an
// ignored element was neither added nor removed. An added element is
// placed by its right index, corrected by the difference between the two
// measures seen at the array's last element with a left side (zero unless
// pruning dropped whole elements before it), and never past the array's
// end.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/changes.h"
#include "kestrel/patch.h"

namespace kestrel::patch {
namespace {

void AppendIndexToken(size_t index, std::string& out) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  out.push_back('/');
  out.append(digits, end);
}

bool SameSegment(const diff::PathSegment& a, const diff::PathSegment& b) {
  if (a.is_index != b.is_index) return false;
  if (a.is_index) return a.index == b.index && a.rhs_index == b.rhs_index;
  return a.key == b.key;
}

// The pointer of `path`, for a message: indices as the report names them,
// since no position has been worked out for them.
std::string PointerForMessage(std::span<const diff::PathSegment> path) {
  std::string out;
  for (const diff::PathSegment& s : path) {
    if (s.is_index) {
      AppendIndexToken(s.index, out);
    } else {
      AppendPointerToken(s.key, out);
    }
  }
  return out;
}

// One array's progress while its changes are emitted.
struct ArrayProgress {
  size_t added = 0;
  size_t removed = 0;
  // Position less right index, as last seen at an element with a left side.
  ptrdiff_t shift = 0;
  // The left array's length, once an addition asked (SIZE_MAX: not found).
  bool measured = false;
  size_t left_length = SIZE_MAX;

  // An array matched by key or as a set: its node, the pointer of the
  // array, and whether its moves were emitted.
  const diff::Differ* paired = nullptr;
  std::string pointer;
  bool moves_done = false;

  size_t PositionOfLeft(size_t left_index) const { return left_index - removed + added; }
  void Saw(size_t position, size_t rhs_index) {
    shift = static_cast<ptrdiff_t>(position) - static_cast<ptrdiff_t>(rhs_index);
  }
};

class PatchMaker {
 public:
  PatchMaker(const Value& left, const MakeOptions& options, std::vector<Operation>& ops)
      : left_(left), options_(options), ops_(ops) {}

  // Takes the next change; the first error stops the making.
  void Take(const diff::Change& c) {
    if (err_) return;
    if (!c.tail.empty()) {
      err_ = Error::New("a patch cannot name the path below " + PointerForMessage(c.path) +
                        ": it is a caller's own node");
      return;
    }
    for (const diff::PathSegment& s : c.path) {
      if (!s.is_index && s.key_value.kind() != ValueKind::String) {
        err_ = Error::New("a patch cannot name the member " + PointerForMessage(c.path) +
                          ": its key is not text");
        return;
      }
    }
    const size_t n = c.path.size();
    size_t common = 0;
    while (common < n && common < prev_.size() && SameSegment(prev_[common], c.path[common])) {
      ++common;
    }
    const bool continues_run = !run_values_.empty() && c.kind == diff::ChangeKind::kRemoved &&
                               n == run_depth_ + 1 && common == run_depth_ &&
                               c.path[run_depth_].is_index &&
                               c.path[run_depth_].index == run_first_ + run_values_.size();
    if (!run_values_.empty() && !continues_run) FlushRun();
    prev_.assign(c.path.begin(), c.path.end());

    if (n == 0) {
      Root(c);
      return;
    }
    // The pointer and the arrays of the ancestors that stayed; the others
    // are entered now.
    if (common > n - 1) common = n - 1;
    if (common > ends_.size() - 1) common = ends_.size() - 1;
    // The paired arrays left behind get their moves, the deepest first.
    for (size_t d = arrays_.size(); d-- > common + 1;) Moves(arrays_[d]);
    pointer_.resize(ends_[common]);
    ends_.resize(common + 1);
    arrays_.resize(common + 1);
    arrays_.resize(n);
    for (size_t d = common; d + 1 < n; ++d) {
      const diff::PathSegment& s = c.path[d];
      Enter(arrays_[d], s);
      if (s.is_index) {
        size_t position = arrays_[d].PositionOfLeft(s.index);
        arrays_[d].Saw(position, s.rhs_index);
        AppendIndexToken(position, pointer_);
      } else {
        AppendPointerToken(s.key, pointer_);
      }
      ends_.push_back(pointer_.size());
    }
    Leaf(c, n - 1);
  }

  Error Finish() {
    if (!err_ && !run_values_.empty()) FlushRun();
    for (size_t d = arrays_.size(); d-- > 0;) Moves(arrays_[d]);
    return err_;
  }

 private:
  void Root(const diff::Change& c) {
    switch (c.kind) {
      case diff::ChangeKind::kAdded:
        Emit(OpKind::kAdd, std::string(), c.rhs);
        return;
      case diff::ChangeKind::kRemoved:
        err_ = Error::New("a patch cannot remove the whole document");
        return;
      case diff::ChangeKind::kChanged:
      case diff::ChangeKind::kTypeChanged:
        Replace(std::string(), c.lhs, c.rhs);
        return;
      case diff::ChangeKind::kMoved:  // the root has no place to move from
        return;
    }
  }

  // Notes the array of segment `s` when it is matched by key or as a set;
  // pointer_ is the array's pointer.
  void Enter(ArrayProgress& array, const diff::PathSegment& s) {
    if (s.paired_array == nullptr || array.paired != nullptr) return;
    array.paired = s.paired_array;
    array.pointer = pointer_;
  }

  // The moves of a paired array, once, after its removals (so its pairs
  // stand in the left's order at 0, 1, ...) and before its additions: each
  // moved pair, in the right's order, goes right after the pair that
  // precedes it there, which is in place by then, so that the pairs end in
  // the right's order. Positions are counted over slots laid out ahead (a
  // pair's own, and right after each unmoved pair the moved ones that
  // follow it in the right's order), a Fenwick tree telling how many are
  // occupied before a slot.
  void Moves(ArrayProgress& array) {
    if (array.paired == nullptr || array.moves_done || err_) return;
    array.moves_done = true;
    std::span<const diff::ElementPair> pairs = diff::ElementPairs(*array.paired);
    size_t moved = 0;
    for (const diff::ElementPair& p : pairs) moved += p.moved;
    if (moved == 0) return;
    const size_t n = pairs.size();
    std::vector<uint32_t> order(n);  // the pairs in the right's order
    for (uint32_t p = 0; p < n; ++p) order[p] = p;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return pairs[a].rhs_index < pairs[b].rhs_index; });
    std::vector<uint32_t> own(n), dest(n);
    uint32_t slots = 0;
    std::vector<uint32_t> rank(n);
    for (uint32_t t = 0; t < n; ++t) rank[order[t]] = t;
    // The moved pairs that follow pair `p` in the right's order (p == n:
    // those before every unmoved pair).
    auto chain = [&](size_t from_rank) {
      for (size_t t = from_rank; t < n && pairs[order[t]].moved; ++t) dest[order[t]] = slots++;
    };
    chain(0);
    for (uint32_t p = 0; p < n; ++p) {
      own[p] = slots++;
      if (!pairs[p].moved) chain(rank[p] + 1);
    }
    std::vector<uint32_t> tree(slots + 1, 0);
    auto add = [&](uint32_t slot, int delta) {
      for (uint32_t i = slot + 1; i <= slots; i += i & (~i + 1)) tree[i] += delta;
    };
    auto before = [&](uint32_t slot) {  // occupied slots below `slot`
      uint32_t sum = 0;
      for (uint32_t i = slot; i > 0; i -= i & (~i + 1)) sum += tree[i];
      return sum;
    };
    for (uint32_t p = 0; p < n; ++p) add(own[p], 1);
    for (uint32_t t = 0; t < n; ++t) {
      uint32_t p = order[t];
      if (!pairs[p].moved) continue;
      uint32_t from = before(own[p]);
      add(own[p], -1);
      uint32_t to = before(dest[p]);
      add(dest[p], 1);
      Operation& o = ops_.emplace_back();
      o.op = OpKind::kMove;
      o.from = array.pointer;
      AppendIndexToken(from, o.from);
      o.path = array.pointer;
      AppendIndexToken(to, o.path);
    }
  }

  // The change of the last segment, at depth d below the pointer built so
  // far.
  void Leaf(const diff::Change& c, size_t d) {
    const diff::PathSegment& s = c.path[d];
    ArrayProgress& array = arrays_[d];
    Enter(array, s);
    if (c.kind == diff::ChangeKind::kMoved) return;  // emitted with the others
    std::string path = pointer_;
    if (array.paired != nullptr && c.kind == diff::ChangeKind::kAdded) {
      // After the removals and the moves the pairs stand in the right's
      // order, so each addition, in that order, goes at its own index.
      Moves(array);
      AppendIndexToken(s.rhs_index, path);
      ++array.added;
      Emit(OpKind::kAdd, std::move(path), c.rhs);
      return;
    }
    if (!s.is_index) {
      AppendPointerToken(s.key, path);
    } else if (c.kind == diff::ChangeKind::kRemoved) {
      if (run_values_.empty()) {
        run_depth_ = d;
        run_first_ = s.index;
        run_position_ = array.PositionOfLeft(s.index);
        array.Saw(run_position_, s.rhs_index);
        run_pointer_ = pointer_;
      }
      run_values_.push_back(c.lhs);
      return;
    } else if (c.kind == diff::ChangeKind::kAdded) {
      ptrdiff_t at = static_cast<ptrdiff_t>(s.rhs_index) + array.shift;
      size_t position = at < 0 ? 0 : static_cast<size_t>(at);
      if (!array.measured) {
        array.measured = true;
        array.left_length = LeftLength(c.path, d);
      }
      if (array.left_length != SIZE_MAX) {
        position = std::min(position, array.left_length - array.removed + array.added);
      }
      AppendIndexToken(position, path);
      ++array.added;
    } else {
      size_t position = array.PositionOfLeft(s.index);
      array.Saw(position, s.rhs_index);
      AppendIndexToken(position, path);
    }
    switch (c.kind) {
      case diff::ChangeKind::kAdded:
        Emit(OpKind::kAdd, std::move(path), c.rhs);
        return;
      case diff::ChangeKind::kRemoved:
        if (options_.check) Emit(OpKind::kTest, path, c.lhs);
        Emit(OpKind::kRemove, std::move(path), Value());
        return;
      case diff::ChangeKind::kChanged:
      case diff::ChangeKind::kTypeChanged:
        Replace(std::move(path), c.lhs, c.rhs);
        return;
      case diff::ChangeKind::kMoved:  // emitted with the array's other moves
        return;
    }
  }

  // The length of the left array that segment d of `path` is in (every
  // step above it is an element or member both sides have); SIZE_MAX when
  // the path does not lead to one.
  size_t LeftLength(std::span<const diff::PathSegment> path, size_t d) const {
    Value v = left_;
    for (size_t k = 0; k < d; ++k) {
      const diff::PathSegment& s = path[k];
      if (s.is_index) {
        if (v.kind() != ValueKind::Array || s.index >= v.Len()) return SIZE_MAX;
        v = v.Element(s.index);
        continue;
      }
      if (v.kind() != ValueKind::Object || !v.HasStringKeys()) return SIZE_MAX;
      size_t lo = 0, hi = v.ObjectSize();
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (v.StringKey(mid) < s.key) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo == v.ObjectSize() || v.StringKey(lo) != s.key) return SIZE_MAX;
      v = v.StringValues()[lo];
    }
    return v.kind() == ValueKind::Array ? v.Len() : SIZE_MAX;
  }

  void Replace(std::string path, const Value& lhs, const Value& rhs) {
    if (options_.check) Emit(OpKind::kTest, path, lhs);
    Emit(OpKind::kReplace, std::move(path), rhs);
  }

  // The pending removals of one array, from the back of their run, so that
  // each index is right when its operation applies.
  void FlushRun() {
    for (size_t k = run_values_.size(); k-- > 0;) {
      std::string path = run_pointer_;
      AppendIndexToken(run_position_ + k, path);
      if (options_.check) Emit(OpKind::kTest, path, run_values_[k]);
      Emit(OpKind::kRemove, std::move(path), Value());
    }
    if (run_depth_ < arrays_.size()) arrays_[run_depth_].removed += run_values_.size();
    run_values_.clear();
  }

  void Emit(OpKind op, std::string path, const Value& value) {
    Operation& o = ops_.emplace_back();
    o.op = op;
    o.path = std::move(path);
    o.value = value;
  }

  Value left_;
  const MakeOptions& options_;
  std::vector<Operation>& ops_;
  Error err_;
  // The previous change's path; pointer_ is the pointer of its ancestors,
  // ends_[d] the length of the pointer of its first d segments, arrays_[d]
  // the progress of the array its segment d is in (when it is an index).
  std::vector<diff::PathSegment> prev_;
  std::string pointer_;
  std::vector<size_t> ends_ = {0};
  std::vector<ArrayProgress> arrays_;
  // A run of removals of consecutive left elements of one array, waiting
  // to be emitted from its back.
  std::vector<Value> run_values_;
  size_t run_depth_ = 0;
  size_t run_first_ = 0;
  size_t run_position_ = 0;
  std::string run_pointer_;
};

}  // namespace

Error MakePatch(diff::Differ& root, const MakeOptions& options, std::vector<Operation>* ops) {
  ops->clear();
  PatchMaker maker(root.LHS(), options, *ops);
  Error err = diff::ForEachChange(root, [&maker](const diff::Change& c) { maker.Take(c); });
  if (!err) err = maker.Finish();
  if (err) ops->clear();
  return err;
}

}  // namespace kestrel::patch
