// AppendMergePatch: a comparison tree's changes as one merge patch.
//
// The patch is built as a value and written by AppendJson, so that it is
// laid out as every other document. The changes arrive in walk order, so
// the objects of the patch are open along the current path only: a stack
// of them, each closed into its parent when the walk leaves it.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/arena.h"
#include "kestrel/changes.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"

namespace kestrel::patch {
namespace {

bool IsObject(const Value& v) { return v.kind() == ValueKind::Object; }

// The member `key` of the string-keyed object `object`, or null when it
// has none.
const Value* FindMember(const Value& object, std::string_view key) {
  if (!IsObject(object) || !object.HasStringKeys()) return nullptr;
  size_t lo = 0, hi = object.ObjectSize();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    std::string_view k = object.StringKey(mid);
    if (k == key) return &object.StringValues()[mid];
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// A merge patch builds an object it sets where the target has none from
// {}, and a null member in it means "remove": such an object comes out
// without its null members. Returns the pointer (below `at`) of the first
// null member of `v` at any depth of objects, outside arrays; empty when
// there is none.
std::string FirstNullMember(const Value& v, const std::string& at) {
  if (!IsObject(v) || !v.HasStringKeys()) return std::string();
  struct Frame {
    Value object;
    size_t next;
    size_t end;  // the length of `path` for this object
  };
  std::string path = at;
  std::vector<Frame> stack{{v, 0, path.size()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.object.ObjectSize()) {
      stack.pop_back();
      continue;
    }
    size_t i = f.next++;
    path.resize(f.end);
    AppendPointerToken(f.object.StringKey(i), path);
    const Value& member = f.object.StringValues()[i];
    if (member.IsNull()) return path;
    if (IsObject(member) && member.HasStringKeys()) stack.push_back({member, 0, path.size()});
  }
  return std::string();
}

class MergeMaker {
 public:
  MergeMaker(const Value& left, const Value& right, bool pruned_root, Arena& arena)
      : left_(left), right_(right), pruned_root_(pruned_root), arena_(arena) {
    open_.emplace_back();
  }

  void Take(const diff::Change& c) {
    if (err_ || whole_) return;
    // The members down to the first array: a change inside an array sets
    // its whole new value.
    size_t keys = 0;
    while (keys < c.path.size() && !c.path[keys].is_index) ++keys;
    if (keys == 0) {
      whole_ = true;
      return;
    }
    for (size_t d = 0; d < keys; ++d) {
      if (c.path[d].key_value.kind() != ValueKind::String) {
        err_ = Error::New("a merge patch cannot name the member " + Pointer(c.path, keys) +
                          ": its key is not text");
        return;
      }
    }
    Enter(c.path, keys - 1);
    Open& top = open_.back();
    std::string_view key = c.path[keys - 1].key;
    if (keys < c.path.size()) {
      // Every change of one array comes in a row; the first sets it.
      if (top.array_set && !top.keys.empty() && top.keys.back() == key) return;
      const Value* array = RightAt(c.path, keys);
      if (array == nullptr) {
        err_ = Error::New("a merge patch cannot name the member " + Pointer(c.path, keys) +
                          ": the right document has no such member");
        return;
      }
      top.keys.push_back(key);
      top.values.push_back(*array);
      top.array_set = true;
      return;
    }
    top.array_set = false;
    if (c.kind == diff::ChangeKind::kRemoved) {
      top.keys.push_back(key);
      top.values.push_back(Value());
      return;
    }
    if (c.rhs.IsNull()) {
      err_ = Error::New("a merge patch cannot set " + Pointer(c.path, keys) +
                        " to null: null removes the member");
      return;
    }
    if (IsObject(c.rhs)) {
      if (c.kind != diff::ChangeKind::kAdded && IsObject(c.lhs)) {
        err_ = Error::New("a merge patch cannot replace the object " + Pointer(c.path, keys) +
                          " by an object of another type");
        return;
      }
      std::string at = FirstNullMember(c.rhs, Pointer(c.path, keys));
      if (!at.empty()) {
        err_ = Error::New("a merge patch cannot set " + Pointer(c.path, keys) +
                          " to an object that holds null at " + at);
        return;
      }
    }
    top.keys.push_back(key);
    top.values.push_back(c.rhs);
  }

  // Sets *out to the whole patch.
  Error Finish(Value* out) {
    if (err_) return err_;
    if (whole_) {
      if (IsObject(right_) && !IsObject(left_)) {
        std::string at = FirstNullMember(right_, std::string());
        if (!at.empty()) {
          return Error::New(
              "a merge patch cannot set the document to an object that holds null at " + at);
        }
      } else if (IsObject(right_) && IsObject(left_)) {
        return Error::New("a merge patch cannot replace the document by an object of another type");
      }
      *out = right_;
      return Error();
    }
    while (open_.size() > 1) Close();
    // Nothing to change. {} keeps an object, but a merge patch that is an
    // object turns any other document into an object: what keeps a
    // document that is not one is the document itself.
    if (open_.back().keys.empty() && !IsObject(left_) && !pruned_root_) {
      *out = left_;
      return Error();
    }
    *out = Build(open_.back());
    return Error();
  }

 private:
  // An object of the patch being filled: its key in its parent and its
  // members so far.
  struct Open {
    std::string_view key;
    std::vector<std::string_view> keys;
    std::vector<Value> values;
    bool array_set = false;  // the last member is an array set whole
  };

  // Makes the open objects those of the members path[0, depth).
  void Enter(std::span<const diff::PathSegment> path, size_t depth) {
    size_t common = 0;
    while (common < depth && common + 1 < open_.size() &&
           open_[common + 1].key == path[common].key) {
      ++common;
    }
    while (open_.size() > common + 1) Close();
    for (size_t d = common; d < depth; ++d) {
      open_.back().array_set = false;
      Open& o = open_.emplace_back();
      o.key = path[d].key;
    }
  }

  void Close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    Open& parent = open_.back();
    parent.keys.push_back(done.key);
    parent.values.push_back(Build(done));
    parent.array_set = false;
  }

  Value Build(const Open& o) {
    return json::MakeOrderedObject(arena_, o.keys.data(), o.values.data(), o.keys.size());
  }

  // The right document's value at the members path[0, n).
  const Value* RightAt(std::span<const diff::PathSegment> path, size_t n) const {
    const Value* v = &right_;
    for (size_t d = 0; d < n && v != nullptr; ++d) v = FindMember(*v, path[d].key);
    return v;
  }

  static std::string Pointer(std::span<const diff::PathSegment> path, size_t n) {
    std::string out;
    for (size_t d = 0; d < n; ++d) AppendPointerToken(path[d].key, out);
    return out;
  }

  Value left_;
  Value right_;
  bool pruned_root_;
  Arena& arena_;
  std::vector<Open> open_;
  bool whole_ = false;
  Error err_;
};

}  // namespace

Error MakeMergePatch(diff::Differ& root, Arena& arena, Value* out) {
  // A pruned root has no values to keep: its patch is {}.
  MergeMaker maker(root.LHS(), root.RHS(), root.Class() == diff::DifferClass::kIgnore, arena);
  Error err = diff::ForEachChange(root, [&maker](const diff::Change& c) { maker.Take(c); });
  if (!err) err = maker.Finish(out);
  return err;
}

Error AppendMergePatch(diff::Differ& root, const WriteOptions& options, std::string& out) {
  Arena arena;
  Value patch;
  if (Error err = MakeMergePatch(root, arena, &patch)) return err;
  AppendJson(patch, options, out);
  return Error();
}

}  // namespace kestrel::patch
