// Internal: structural hashes of decoded JSON values and the equality they
// are consistent with, shared by the alignment's element tests and the
// matching of array elements by key or as a multiset.
//
// Equal elements always hash alike (-0 and 0 alike, object members whatever
// their order), so unequal hashes settle a test at once, and equal ones are
// confirmed by a structural equality that agrees with the comparison's
// Identical for such values.
#ifndef KESTREL_DIFF_JSON_HASH_H_
#define KESTREL_DIFF_JSON_HASH_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "diff/cyclic_detection.h"
#include "diff/scalar.h"
#include "kestrel/type.h"
#include "kestrel/value.h"
#include "text/hash.h"

namespace kestrel::diff {

// The types a decoded document is made of.
struct JsonTypes {
  const TypeDescriptor* boolean = typedesc::Bool();
  const TypeDescriptor* number = typedesc::Float64();
  const TypeDescriptor* string = typedesc::String();
  const TypeDescriptor* array = typedesc::JsonArray();
  const TypeDescriptor* object = typedesc::JsonObject();
  // Decoded with exact values.
  const TypeDescriptor* exact_number = typedesc::JsonNumber();
  const TypeDescriptor* ordered_object = typedesc::JsonOrderedObject();

  bool IsObject(const TypeDescriptor* t) const { return t == object || t == ordered_object; }
  bool IsContainer(const TypeDescriptor* t) const { return t == array || IsObject(t); }
};

// The hashes of tall containers (kTall levels or more), kept for one
// comparison: arrays nested in arrays are aligned level by level, and each
// level hashes its elements, so without them a deep document would be
// hashed once per level of its depth. Containers that are not tall are
// hashed again, which costs at most kTall levels per hash; nothing is kept
// for the shallow trees of nearly all documents.
class JsonHashMemo {
 public:
  static constexpr uint32_t kTall = 64;
  bool empty() const { return hashes_.empty(); }
  bool Find(const void* rep, uint64_t* h) const {
    auto it = hashes_.find(rep);
    if (it == hashes_.end()) return false;
    *h = it->second;
    return true;
  }
  void Keep(const void* rep, uint64_t h) { hashes_.emplace(rep, h); }

 private:
  std::unordered_map<const void*, uint64_t> hashes_;
};

// Hashes of decoded JSON values, and the equality they are consistent with.
class JsonHasher {
 public:
  // Sets *out to the hash of `v`; returns false when `v` holds a value of
  // another type or holds itself.
  bool Hash(const Value& v, uint64_t* out);

  // Keeps the hashes of tall containers in `memo` (borrowed; null: none)
  // and takes them from there. A memo is used by one thread at a time.
  void set_memo(JsonHashMemo* memo) { memo_ = memo; }

  // True iff two values that Hash accepted compare Identical.
  bool Equal(const Value& a, const Value& b);

 private:
  enum : uint64_t { kNull = 1, kFalse, kTrue, kNumber, kString, kArray, kObject, kExactNumber };

  // The hash of a leaf, or false when `v` is a container or not JSON.
  bool Leaf(const Value& v, uint64_t* out) const {
    const TypeDescriptor* t = v.type();
    if (t == nullptr) {
      *out = text::Mix64(kNull);
    } else if (t == json_.number) {
      double d = v.AsFloat64();
      *out = text::Mix64(kNumber ^ text::Mix64(d == 0 ? 0 : v.bits()));
    } else if (t == json_.string) {
      *out = text::HashBytes(v.AsString()) ^ kString;
    } else if (t == json_.exact_number) {
      // The canonical form: equal values have equal bytes. The tag keeps
      // the hash apart from that of a string of the same bytes, which it
      // never equals.
      *out = text::Mix64(text::HashBytes(v.AsString()) ^ kExactNumber);
    } else if (t == json_.boolean) {
      *out = text::Mix64(v.AsBool() ? kTrue : kFalse);
    } else {
      return false;
    }
    return true;
  }

  struct Frame {
    Value v;
    size_t i;
    size_t n;
    uint64_t acc;
    bool object;
    uint32_t height;    // the tallest child's height so far (a leaf's is 0)
    size_t key_hashes;  // objects: where the keys' hashes start in key_store_, or kNoKeys
  };
  static constexpr size_t kNoKeys = ~size_t{0};
  // Folds the hash `h` of the frame's next child into its hash.
  void Fold(Frame& f, uint64_t h) const {
    if (f.object) {
      // Members combine by a sum, so their order does not matter.
      uint64_t k = f.key_hashes != kNoKeys ? key_store_[f.key_hashes + f.i]
                                           : text::HashBytes(f.v.StringKey(f.i));
      f.acc += text::Mix64(k + h);
    } else {
      f.acc = text::Mix64(f.acc + h) * 0x9e3779b97f4a7c15ull;
    }
    ++f.i;
  }

  // Where the key hashes of `object` start in key_store_: objects of one
  // key sequence share their keys array, and so its hashes. kNoKeys for
  // objects too wide to keep. Positions stay valid until ResetKeys().
  size_t KeyHashes(const Value& object) {
    size_t n = object.ObjectSize();
    if (n > kMaxCachedKeys) return kNoKeys;
    const char* const* keys = object.StringKeys();
    KeyCacheEntry& e = key_cache_[(reinterpret_cast<uintptr_t>(keys) >> 4) % kKeyCacheSize];
    if (e.keys != keys || e.n != n) {
      e.keys = keys;
      e.n = n;
      e.at = key_store_.size();
      for (size_t i = 0; i < n; ++i) key_store_.push_back(text::HashBytes(StrRep::View(keys[i])));
    }
    return e.at;
  }
  // Forgets the kept hashes once they take much room; only between values.
  void ResetKeys() {
    if (key_store_.size() < (size_t{1} << 20)) return;
    key_store_.clear();
    for (KeyCacheEntry& e : key_cache_) e = KeyCacheEntry();
  }
  static constexpr size_t kMaxCachedKeys = 256;
  static constexpr size_t kKeyCacheSize = 64;
  struct KeyCacheEntry {
    const char* const* keys = nullptr;
    size_t n = 0;
    size_t at = 0;
  };
  KeyCacheEntry key_cache_[kKeyCacheSize];
  std::vector<uint64_t> key_store_;

  JsonTypes json_;
  JsonHashMemo* memo_ = nullptr;
  std::vector<Frame> stack_;
  AddressStack path_;
  struct Pair {
    Value a, b;
    size_t i, n;
    bool object;
  };
  std::vector<Pair> pairs_;
};

inline bool JsonHasher::Hash(const Value& v, uint64_t* out) {
  if (Leaf(v, out)) return true;
  ResetKeys();
  stack_.clear();
  path_.Clear();
  // Enters a container; false for a type that is not JSON or a cycle.
  auto enter = [&](const Value& c) {
    const TypeDescriptor* t = c.type();
    bool object = json_.IsObject(t);
    if (!object && t != json_.array) return false;
    size_t n = object ? c.ObjectSize() : c.Len();
    if (n > 0) {
      if (path_.Contains(c.pointer())) return false;
      path_.Push(c.pointer());
    }
    stack_.push_back({c, 0, n, (object ? kObject : kArray) ^ text::Mix64(n), object, 0,
                      object && n > 0 ? KeyHashes(c) : kNoKeys});
    return true;
  };
  const bool memo = memo_ != nullptr;
  if (memo && !memo_->empty() && json_.IsContainer(v.type()) && memo_->Find(v.pointer(), out)) {
    return true;
  }
  if (!enter(v)) return false;
  for (;;) {
    Frame& f = stack_.back();
    if (f.i == f.n) {
      uint64_t h = text::Mix64(f.acc);
      uint32_t height = f.height + 1;
      if (memo && height >= JsonHashMemo::kTall) memo_->Keep(f.v.pointer(), h);
      if (f.n > 0) path_.Pop();
      stack_.pop_back();
      if (stack_.empty()) {
        *out = h;
        return true;
      }
      Frame& parent = stack_.back();
      if (height > parent.height) parent.height = height;
      Fold(parent, h);
      continue;
    }
    const Value& child = f.object ? f.v.StringValues()[f.i] : f.v.Elements()[f.i];
    uint64_t h;
    if (Leaf(child, &h)) {
      Fold(f, h);
      continue;
    }
    if (memo && !memo_->empty() && json_.IsContainer(child.type()) &&
        memo_->Find(child.pointer(), &h)) {
      // A tall container hashed before: tall again for its parent.
      if (f.height < JsonHashMemo::kTall) f.height = JsonHashMemo::kTall;
      Fold(f, h);
      continue;
    }
    if (!enter(child)) return false;
  }
}

inline bool JsonHasher::Equal(const Value& a, const Value& b) {
  auto leaf_equal = [](const Value& x, const Value& y) {
    if (x.type() != y.type()) return false;
    return x.IsNull() || ScalarEqual(x, y);
  };
  auto is_container = [&](const Value& x) { return json_.IsContainer(x.type()); };
  if (!is_container(a) || !is_container(b)) return leaf_equal(a, b);
  pairs_.clear();
  auto enter = [&](const Value& x, const Value& y) {
    // The comparison looks at the kinds of an object's keys and members,
    // not at its type: an object kept in document order and one that is
    // not compare by their members, as two plain ones do.
    bool object = json_.IsObject(x.type());
    if (object != json_.IsObject(y.type()) || (!object && x.type() != y.type())) return false;
    size_t n = object ? x.ObjectSize() : x.Len();
    if (n != (object ? y.ObjectSize() : y.Len())) return false;
    if (x.pointer() != y.pointer()) pairs_.push_back({x, y, 0, n, object});
    return true;
  };
  if (!enter(a, b)) return false;
  while (!pairs_.empty()) {
    Pair& p = pairs_.back();
    if (p.i == p.n) {
      pairs_.pop_back();
      continue;
    }
    size_t i = p.i++;
    const Value* x;
    const Value* y;
    if (p.object) {
      const char* ka = p.a.StringKeys()[i];
      const char* kb = p.b.StringKeys()[i];
      if (ka != kb && StrRep::View(ka) != StrRep::View(kb)) return false;
      x = &p.a.StringValues()[i];
      y = &p.b.StringValues()[i];
    } else {
      x = &p.a.Elements()[i];
      y = &p.b.Elements()[i];
    }
    if (is_container(*x) || is_container(*y)) {
      if (!enter(*x, *y)) return false;
    } else if (!leaf_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_JSON_HASH_H_
