// Object shapes: a trie of the key sequences of objects, so that the member
// order and the sorted keys of a sequence are worked out once and shared by
// every object of that shape. Keys are compared by address: they are
// interned.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_SHAPES_H_
#define KESTREL_JSON_SHAPES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::json::internal {

class Shapes {
 public:
  // Node 0 is the empty sequence; kNoShape stands for sequences no longer
  // tracked.
  static constexpr uint32_t kNoShape = 0xffffffffu;
  // Node::perm_off of a key sequence that is in order already.
  static constexpr uint32_t kInOrder = 0xfffffffeu;

  struct Node {
    const char* last_key = nullptr;     // the key followed here last time
    uint32_t last_child = 0;            // and the node it led to
    uint32_t perm_off = kNoShape;       // the member order once known (see Perm), or kInOrder
    uint32_t n_out = 0;                 // members kept
    const char* const* keys = nullptr;  // the sorted keys, shared by the objects of this shape
  };

  // Returns the node reached from `node` by `key`; `count()` tells how
  // many keys come before it in its object. (It is asked only off the
  // common path, where the key is the one that followed last time.)
  template <class Count>
  uint32_t Next(uint32_t node, const char* key, const Count& count) {
    const Node* nd = Find(node);
    if (nd != nullptr && nd->last_key == key) return nd->last_child;
    // Objects with more keys than this are not tracked: such key sequences
    // rarely come twice, and one would use up the table.
    constexpr size_t kMaxKeys = 1024;
    return count() < kMaxKeys ? Child(node, key) : kNoShape;
  }

  // Returns the node `shape`, or null for kNoShape. (The empty sequence's
  // node is made with the first key, so an empty object may come before
  // any node exists.)
  Node* Find(uint32_t shape) { return shape < nodes_.size() ? &nodes_[shape] : nullptr; }

  // The member order of `node`, whose perm_off is neither kNoShape nor
  // kInOrder.
  const uint32_t* Perm(const Node& node) const { return &perms_[node.perm_off]; }
  // Keeps `perm` as the member order of `node` while there is room.
  void KeepPerm(Node* node, const std::vector<uint32_t>& perm);

 private:
  struct Edge {
    const char* key = nullptr;  // null: empty slot
    uint32_t parent = 0;
    uint32_t child = 0;
  };
  uint32_t Child(uint32_t node, const char* key);

  std::vector<Node> nodes_;
  // Open addressing over (parent, key).
  std::vector<Edge> edges_;
  size_t edge_count_ = 0;
  std::vector<uint32_t> perms_;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_SHAPES_H_
