/*
 * Holds the containers a patch changes as editable nodes and turns them back into arena Values at
 * the end. Mutable copies an array or string-keyed object one level deep; the caller stores the
 * returned Value in the parent's slot and edits the node, while children stay plain until made
 * mutable themselves. Materialize walks down from the root and builds each container once its
 * children are done. Node Values are bare pointers into the Overlay's deques, so the Overlay must
 * outlive them.
 */
#include "patch/overlay.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/json.h"
#include "text/hash.h"

namespace kestrel::patch {

const TypeDescriptor* MutableArrayType() {
  static const TypeDescriptor* type = typedesc::DeclareChannel("patch.mutableArray");
  return type;
}
const TypeDescriptor* MutableObjectType() {
  static const TypeDescriptor* type = typedesc::DeclareChannel("patch.mutableObject");
  return type;
}

ChunkedArray::ChunkedArray(const Value* elements, size_t n) : size_(n) {
  chunks_.reserve(n / kChunk + 1);
  for (size_t i = 0; i < n; i += kChunk) {
    size_t m = std::min(kChunk, n - i);
    auto& chunk = chunks_.emplace_back();
    // Room to grow before the first split.
    chunk.reserve(m + m / 4);
    chunk.assign(elements + i, elements + i + m);
  }
  // Locate and Insert index a chunk even when the array is empty.
  if (chunks_.empty()) chunks_.emplace_back();
}

// Walks forward from the hint, or from chunk 0 when i lies before it. With chunks of 512, 512 and
// 176, index 1100 gives chunk 2 and offset 76, and a later 1150 starts at chunk 2. Stopping at the
// last chunk makes i == size() land at its end, where Insert appends.
std::pair<size_t, size_t> ChunkedArray::Locate(size_t i) {
  size_t c = 0;
  size_t start = 0;
  if (i >= hint_start_) {
    c = hint_chunk_;
    start = hint_start_;
  }
  while (c + 1 < chunks_.size() && i >= start + chunks_[c].size()) {
    start += chunks_[c].size();
    ++c;
  }
  hint_chunk_ = c;
  hint_start_ = start;
  return {c, i - start};
}

void ChunkedArray::Insert(size_t i, const Value& v) {
  auto [c, offset] = Locate(i);
  auto& chunk = chunks_[c];
  chunk.insert(chunk.begin() + offset, v);
  ++size_;
  Changed(c);
  if (chunk.size() >= 2 * kChunk) {
    // A chunk that reaches 1024 elements becomes two of 512. The back half is copied out first, as
    // inserting into chunks_ can move the chunk that `chunk` refers to.
    std::vector<Value> back(chunk.begin() + kChunk, chunk.end());
    chunk.resize(kChunk);
    chunks_.insert(chunks_.begin() + c + 1, std::move(back));
  }
}

Value ChunkedArray::Erase(size_t i) {
  auto [c, offset] = Locate(i);
  auto& chunk = chunks_[c];
  Value removed = chunk[offset];
  chunk.erase(chunk.begin() + offset);
  --size_;
  Changed(c);
  if (chunk.empty() && chunks_.size() > 1) chunks_.erase(chunks_.begin() + c);
  // Locate left the hint on chunk c. If c was dropped, the next chunk now starts at the same index
  // and the hint still holds, unless c was the last.
  if (hint_chunk_ >= chunks_.size()) hint_chunk_ = hint_start_ = 0;
  return removed;
}

MutableObject::MutableObject(const Value& object) : original_(object) {
  size_t n = object.ObjectSize();
  const uint32_t* order = json::DocumentOrder(object);
  members_.reserve(n);
  of_key_.resize(n);
  // With sorted keys a, b and document order b, a, order is {1, 0}: b takes position 0, so
  // of_key_[1] = 0 and of_key_[0] = 1.
  for (size_t j = 0; j < n; ++j) {
    size_t i = order ? order[j] : j;
    members_.push_back({object.StringKey(i), object.StringValues()[i], true});
    of_key_[i] = static_cast<uint32_t>(j);
  }
  live_ = n;
  first_added_ = n;
}

size_t MutableObject::KeyHash::operator()(std::string_view s) const {
  return text::HashBytes(s.data(), s.size());
}

size_t MutableObject::Position(std::string_view key) const {
  if (!original_.IsNull()) {
    size_t lo = 0;
    size_t hi = original_.ObjectSize();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      int c = original_.StringKey(mid).compare(key);
      if (c == 0) {
        size_t at = of_key_[mid];
        if (members_[at].live) return at;
        // The key was removed from its original place but may have been set again since, which
        // puts it among the added members.
        break;
      }
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  if (indexed_) {
    auto it = added_.find(key);
    return it == added_.end() ? members_.size() : it->second;
  }
  for (size_t i = first_added_; i < members_.size(); ++i) {
    if (members_[i].live && members_[i].key == key) return i;
  }
  return members_.size();
}

// The pointer goes into members_, so a later Set that appends a member can invalidate it.
Value* MutableObject::Find(std::string_view key) {
  size_t i = Position(key);
  return i == members_.size() ? nullptr : &members_[i].value;
}

void MutableObject::Set(std::string_view key, const Value& v) {
  size_t i = Position(key);
  if (i < members_.size()) {
    members_[i].value = v;
    return;
  }
  members_.push_back({key, v, true});
  ++live_;
  uint32_t at = static_cast<uint32_t>(members_.size() - 1);
  if (indexed_) {
    added_.emplace(key, at);
  } else if (members_.size() - first_added_ > kIndexFrom) {
    // The ninth added entry, gaps counted, starts the index, which takes in the live ones so far,
    // the new one included.
    for (size_t j = first_added_; j < members_.size(); ++j) {
      if (members_[j].live) added_.emplace(members_[j].key, static_cast<uint32_t>(j));
    }
    indexed_ = true;
  }
}

bool MutableObject::Remove(std::string_view key, Value* removed) {
  size_t i = Position(key);
  if (i == members_.size()) return false;
  *removed = members_[i].value;
  // The entry stays as a gap because of_key_ and added_ hold positions, which erasing it would
  // shift.
  members_[i].live = false;
  members_[i].value = Value();
  --live_;
  // Position returns what it finds in added_ without checking `live`, so a removed member must
  // leave the index.
  if (indexed_ && i >= first_added_) added_.erase(key);
  return true;
}

Value Overlay::Mutable(const Value& v) {
  if (IsMutableArray(v) || IsMutableObject(v)) return v;
  if (v.kind() == ValueKind::Array) {
    // A deque keeps its elements in place as it grows at the end, so pointers held by earlier node
    // Values stay good.
    return Value::FromPointer(MutableArrayType(), &arrays_.emplace_back(v.Elements(), v.Len()));
  }
  if (v.kind() == ValueKind::Object && v.HasStringKeys()) {
    return Value::FromPointer(MutableObjectType(), &objects_.emplace_back(v));
  }
  return v;
}

namespace {

// A mutable node being turned into an arena Value: the members or elements
// made so far and where the walk stands.
struct Pending {
  Value node;
  size_t chunk = 0;  // arrays: the position, as a chunk and an offset in it
  size_t offset = 0;
  size_t filled = 0;  // arrays: elements set so far
  Value array;        // arrays: the arena array being filled
  size_t member = 0;  // objects: the next member
  std::vector<std::string_view> keys;
  std::vector<Value> values;
};

}  // namespace

Value Overlay::Materialize(const Value& v) {
  // Plain values are shared without a look inside, so each container above a mutable node must be
  // mutable too.
  if (!IsMutableArray(v) && !IsMutableObject(v)) return v;
  ValueBuilder builder(arena_);
  std::vector<Pending> stack;
  auto open = [&](const Value& node) {
    Pending& p = stack.emplace_back();
    p.node = node;
    if (IsMutableArray(node)) {
      p.array = builder.NewArray(typedesc::JsonArray(), AsMutableArray(node)->size());
    } else {
      size_t n = AsMutableObject(node)->size();
      p.keys.reserve(n);
      p.values.reserve(n);
    }
  };
  // Adds a finished value to the node on top of the stack.
  auto add = [&](Pending& p, const Value& child) {
    if (IsMutableArray(p.node)) {
      ValueBuilder::SetElement(p.array, p.filled++, child);
      if (++p.offset == AsMutableArray(p.node)->chunks()[p.chunk].size()) {
        ++p.chunk;
        p.offset = 0;
      }
    } else {
      // The position moves on only now, so while a child node was open it still named that child's
      // key.
      p.keys.push_back(AsMutableObject(p.node)->members()[p.member].key);
      p.values.push_back(child);
      ++p.member;
    }
  };
  open(v);
  for (;;) {
    // Fetched anew each round, as open may move the stack's entries.
    Pending& p = stack.back();
    // The next child, or null when the node is complete.
    const Value* next = nullptr;
    if (IsMutableArray(p.node)) {
      const auto& chunks = AsMutableArray(p.node)->chunks();
      while (p.chunk < chunks.size() && p.offset == chunks[p.chunk].size()) {
        ++p.chunk;
        p.offset = 0;
      }
      if (p.chunk < chunks.size()) next = &chunks[p.chunk][p.offset];
    } else {
      const auto& members = AsMutableObject(p.node)->members();
      while (p.member < members.size() && !members[p.member].live) ++p.member;
      if (p.member < members.size()) next = &members[p.member].value;
    }
    if (next != nullptr) {
      if (IsMutableArray(*next) || IsMutableObject(*next)) {
        open(*next);
      } else {
        add(p, *next);
      }
      continue;
    }
    Value done = IsMutableArray(p.node) ? p.array
                                        : json::MakeOrderedObject(arena_, p.keys.data(),
                                                                  p.values.data(), p.keys.size());
    stack.pop_back();
    if (stack.empty()) return done;
    add(stack.back(), done);
  }
}

}  // namespace kestrel::patch
