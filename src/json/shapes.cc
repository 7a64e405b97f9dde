/*
 * Gives objects with the same keys in the same order one trie node, and packs member orders into
 * one array. A step tries the node's last-followed key, then the edge table, and adds a node only
 * when both miss.
 */
#include "json/shapes.h"

#include "json/open_table.h"
#include "text/hash.h"

namespace kestrel::json::internal {

namespace {

constexpr size_t kMaxNodes = size_t{1} << 16;
constexpr size_t kMaxPerms = size_t{1} << 20;

inline uint64_t EdgeHash(uint32_t parent, const char* key) {
  return text::Mix64(reinterpret_cast<uintptr_t>(key) ^ (uint64_t{parent} << 40));
}

}  // namespace

uint32_t Shapes::Child(uint32_t node, const char* key) {
  if (node == kNoShape) return kNoShape;
  if (nodes_.empty()) nodes_.emplace_back();  // the root: no key yet
  {
    const Node& nd = nodes_[node];
    if (nd.last_key == key) return nd.last_child;
  }
  if (edges_.empty()) edges_.assign(1024, Edge{});
  uint64_t h = EdgeHash(node, key);
  size_t mask = edges_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const Edge& e = edges_[i];
    if (e.key == nullptr) break;
    if (e.key == key && e.parent == node) {
      nodes_[node].last_key = key;
      nodes_[node].last_child = e.child;
      return e.child;
    }
  }
  // At the limit known edges are still followed; only new sequences go untracked.
  if (nodes_.size() >= kMaxNodes) return kNoShape;
  uint32_t child = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  edges_[i] = Edge{key, node, child};
  // Indexed afresh, since emplace_back may have moved the nodes.
  nodes_[node].last_key = key;
  nodes_[node].last_child = child;
  // At most half the slots stay filled, so probing always meets an empty one: 1024 slots double at
  // the 513th edge.
  if (++edge_count_ * 2 > edges_.size()) {
    DoubleTable(
        edges_, [](const Edge& e) { return e.key == nullptr; },
        [](const Edge& e) { return EdgeHash(e.parent, e.key); });
  }
  return child;
}

void Shapes::KeepPerm(Node* node, const std::vector<uint32_t>& perm) {
  // Offsets stay within 2^20, clear of kInOrder and kNoShape; without room the node is left
  // unchanged.
  if (node == nullptr || perms_.size() + perm.size() > kMaxPerms) return;
  node->perm_off = static_cast<uint32_t>(perms_.size());
  node->n_out = static_cast<uint32_t>(perm.size());
  perms_.insert(perms_.end(), perm.begin(), perm.end());
}

}  // namespace kestrel::json::internal
