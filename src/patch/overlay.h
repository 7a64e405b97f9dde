// The mutable overlay in which patches are applied: the document stays
// immutable arena Values, and each container an operation changes is copied
// once into a mutable node that stands in its parent's place as a Value of
// a private type. At the end the touched nodes become arena Values again;
// everything untouched is shared.
#ifndef KESTREL_PATCH_OVERLAY_H_
#define KESTREL_PATCH_OVERLAY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/arena.h"
#include "kestrel/value.h"

namespace kestrel::patch {

// An array as a sequence of chunks, so that an insertion or removal moves
// at most a chunk's elements and finding an index walks the chunks' sizes
// (from the last position found, when it lies ahead: patches tend to go
// forward through an array).
class ChunkedArray {
 public:
  static constexpr size_t kChunk = 512;

  ChunkedArray(const Value* elements, size_t n);

  size_t size() const { return size_; }
  // REQUIRES: i < size().
  Value& At(size_t i) {
    auto [c, offset] = Locate(i);
    return chunks_[c][offset];
  }
  // REQUIRES: i <= size().
  void Insert(size_t i, const Value& v);
  // REQUIRES: i < size(). Returns the element removed.
  Value Erase(size_t i);

  const std::vector<std::vector<Value>>& chunks() const { return chunks_; }

 private:
  // The chunk that holds index i and i's offset in it; for i == size(), the
  // end of the last chunk.
  std::pair<size_t, size_t> Locate(size_t i);
  // A change in chunk c: positions found beyond it are stale.
  void Changed(size_t c) {
    if (c < hint_chunk_) hint_chunk_ = hint_start_ = 0;
  }

  std::vector<std::vector<Value>> chunks_;  // never empty; only the first may be
  size_t size_ = 0;
  size_t hint_chunk_ = 0;  // a chunk and the index of its first element
  size_t hint_start_ = 0;
};

// An object's members in their order, with removed members left as gaps.
// A member of the original object is found by bisection of its sorted keys
// and a table from key index to position; members added later, once more
// than a few, through a hash index of their own. Making one costs a copy of
// the members and no hashing, however wide the object.
class MutableObject {
 public:
  struct Member {
    std::string_view key;  // stable: the document's or the patch's bytes
    Value value;
    bool live;
  };

  MutableObject() = default;
  // `object` is a string-keyed object; its document order is kept.
  explicit MutableObject(const Value& object);

  size_t size() const { return live_; }
  Value* Find(std::string_view key);
  // Sets the member `key` to `v`, where it is or at the end.
  void Set(std::string_view key, const Value& v);
  // Removes the member `key`; false when there is none.
  bool Remove(std::string_view key, Value* removed);

  const std::vector<Member>& members() const { return members_; }

 private:
  static constexpr size_t kIndexFrom = 8;
  struct KeyHash {
    size_t operator()(std::string_view s) const;
  };
  // The position of the live member `key`, or members_.size().
  size_t Position(std::string_view key) const;

  std::vector<Member> members_;
  size_t live_ = 0;
  Value original_;                // the object made mutable, or null
  std::vector<uint32_t> of_key_;  // key index in original_ -> position
  size_t first_added_ = 0;        // the members after the original ones
  std::unordered_map<std::string_view, uint32_t, KeyHash> added_;  // once many
  bool indexed_ = false;                                           // added_ is in use
};

// The types of the Values that stand for mutable nodes.
const TypeDescriptor* MutableArrayType();
const TypeDescriptor* MutableObjectType();

inline bool IsMutableArray(const Value& v) { return v.type() == MutableArrayType(); }
inline bool IsMutableObject(const Value& v) { return v.type() == MutableObjectType(); }
inline ChunkedArray* AsMutableArray(const Value& v) {
  return static_cast<ChunkedArray*>(const_cast<void*>(v.pointer()));
}
inline MutableObject* AsMutableObject(const Value& v) {
  return static_cast<MutableObject*>(const_cast<void*>(v.pointer()));
}

// The mutable nodes of one application, and the conversions.
class Overlay {
 public:
  explicit Overlay(Arena& arena) : arena_(arena) {}

  // Returns `v` as a mutable node: itself when it is one, a new node for
  // an array or a string-keyed object, `v` for anything else.
  Value Mutable(const Value& v);
  // A new mutable object without members.
  Value NewObject() { return Value::FromPointer(MutableObjectType(), &objects_.emplace_back()); }
  // Returns `v` with every mutable node in it turned into arena Values
  // (objects in their members' order). The nodes stay as they are.
  Value Materialize(const Value& v);

 private:
  Arena& arena_;
  std::deque<ChunkedArray> arrays_;
  std::deque<MutableObject> objects_;
};

}  // namespace kestrel::patch

#endif  // KESTREL_PATCH_OVERLAY_H_
