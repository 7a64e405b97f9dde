// Closing containers: the values (and keys) of a container wait on the
// parser's scratch stacks and are copied into the arena, objects in key
// order, when it closes.
#include <cstring>

#include "base/pages.h"
#include "json/member_order.h"
#include "json/parser.h"

namespace kestrel::json::internal {

bool Parser::AdoptsScratch(size_t start, size_t n) const {
  // Below the minimum, a copy costs little and keeps the arena's blocks
  // full.
  return frames_.size() == 1 && start == 1 && n * sizeof(Value) >= adopt_minimum_;
}

namespace {

// Every empty array is this one, and every empty object this one: they
// hold nothing to tell them apart. (An ordered object's document order
// follows its values: null, key order.)
constexpr size_t kEmptyArray = 0;
struct EmptyObject {
  const char* const* keys;
  const uint32_t* order;
};
const EmptyObject kEmptyObject = {KeysRep::None(), nullptr};

}  // namespace

Value Parser::CloseArray(size_t start) {
  size_t n = values_.size() - start;
  if (n == 0) return Value::FromPointer(array_type_, &kEmptyArray);
  if (AdoptsScratch(start, n)) {
    // The elements stay where they are, the count goes in front of them,
    // and the arena takes the buffer.
    char* rep = reinterpret_cast<char*>(values_.data()) + sizeof(Value) - sizeof(size_t);
    std::memcpy(rep, &n, sizeof n);
    regions_.Adopt(values_.Detach(), (n + 1) * sizeof(Value));
    return Value::FromPointer(array_type_, rep);
  }
  if (n <= SmallArrays::kMaxLength) {
    const char* rep = small_arrays_.Store(regions_, values_.data() + start, n);
    values_.resize(start);
    return Value::FromPointer(array_type_, rep);
  }
  char* rep = static_cast<char*>(regions_.Allocate(sizeof(size_t) + n * sizeof(Value), 8));
  std::memcpy(rep, &n, sizeof n);
  MoveReleasing(rep + sizeof(size_t), values_.data() + start, n * sizeof(Value));
  values_.resize(start);
  return Value::FromPointer(array_type_, rep);
}

template <bool kExact>
Value Parser::CloseObject(size_t start, uint32_t shape) {
  size_t n = values_.size() - start;
  if (n == 0) return Value::FromPointer(object_type_, &kEmptyObject);
  const char** keys = keys_.data() + keys_.size() - n;
  Value* values = values_.data() + start;
  uint32_t n_out = static_cast<uint32_t>(n);
  const uint32_t* perm = nullptr;
  Shapes::Node* node = shapes_.Find(shape);
  // The top-level object of a large document keeps its scratch buffers;
  // when its members come nearly in order they are also sorted there.
  const bool adopts =
      node == nullptr && !kExact && keys_.size() == n + 1 && AdoptsScratch(start, n);
  size_t sorted_count = n;
  if (n > 1) {
    // The member order depends on the key sequence only, so it is worked
    // out once per shape.
    if (node != nullptr && node->perm_off == Shapes::kInOrder) {
      // Keys in order already: members as they came.
    } else if (node != nullptr && node->perm_off != Shapes::kNoShape) {
      perm = shapes_.Perm(*node);
      n_out = node->n_out;
    } else if (adopts && SortMembersInPlace(keys, values, n, &sorted_count)) {
      n_out = static_cast<uint32_t>(sorted_count);
    } else if (SortMembers(keys, n, perm_)) {
      if (node != nullptr) node->perm_off = Shapes::kInOrder;
    } else {
      perm = perm_.data();
      n_out = static_cast<uint32_t>(perm_.size());
      shapes_.KeepPerm(node, perm_);
    }
  }
  size_t count = n_out;
  // The object's header is the keys' address; their count is kept with
  // them, so objects of one shape share it too.
  if (perm == nullptr && adopts) {
    // In key order now: the keys and the values stay where they are, the
    // count goes in the room in front of the keys, the header in the room
    // in front of the values, and the arena takes both buffers.
    const char* const* sorted = KeysRep::Init(keys_.data(), count);
    char* rep = reinterpret_cast<char*>(values_.data()) + sizeof(Value) - sizeof(const char*);
    std::memcpy(rep, &sorted, sizeof sorted);
    regions_.Adopt(keys_.Detach(), KeysRep::SizeFor(count));
    regions_.Adopt(values_.Detach(), (count + 1) * sizeof(Value));
    return Value::FromPointer(object_type_, rep);
  }
  const char* const* sorted = node != nullptr ? node->keys : nullptr;
  if (sorted == nullptr) {
    // The scratch copies of a large object go back to the kernel as soon
    // as they are read, so that its two copies never exist in full at once.
    const char** out = KeysRep::Init(regions_.Allocate(KeysRep::SizeFor(count), 8), count);
    GatherReleasing(out, keys, perm, count, n);
    sorted = out;
    if (node != nullptr) node->keys = sorted;
  }
  size_t values_size = count * sizeof(Value);
  char* rep = static_cast<char*>(regions_.Allocate(
      sizeof(const char*) + values_size + (kExact ? sizeof(const uint32_t*) : 0), 8));
  std::memcpy(rep, &sorted, sizeof sorted);
  GatherReleasing(reinterpret_cast<Value*>(rep + sizeof(const char*)), values, perm, count, n);
  if constexpr (kExact) {
    // An ordered object's document order follows its values.
    const uint32_t* order = DocumentOrderOf(perm, count, n, shape);
    std::memcpy(rep + sizeof(const char*) + values_size, &order, sizeof order);
  }
  values_.resize(start);
  keys_.resize(keys_.size() - n);
  return Value::FromPointer(object_type_, rep);
}

template Value Parser::CloseObject<false>(size_t start, uint32_t shape);
template Value Parser::CloseObject<true>(size_t start, uint32_t shape);

const uint32_t* Parser::DocumentOrderOf(const uint32_t* perm, size_t count, size_t n,
                                        uint32_t shape) {
  if (perm == nullptr) return nullptr;
  // A sentinel for orders not worked out yet.
  static const uint32_t kUnknown[1] = {0};
  bool tracked = shapes_.Find(shape) != nullptr;
  if (tracked) {
    if (shape >= shape_orders_.size()) shape_orders_.resize(shape + 1, kUnknown);
    if (shape_orders_[shape] != kUnknown) return shape_orders_[shape];
  }
  // perm[k] is the written position of the member in key position k.
  constexpr uint32_t kDropped = 0xffffffffu;
  order_.assign(n, kDropped);
  for (size_t k = 0; k < count; ++k) order_[perm[k]] = static_cast<uint32_t>(k);
  auto* out = static_cast<uint32_t*>(regions_.Allocate(count * sizeof(uint32_t), 4));
  size_t j = 0;
  bool in_key_order = true;
  for (uint32_t k : order_) {
    if (k == kDropped) continue;
    in_key_order = in_key_order && k == j;
    out[j++] = k;
  }
  const uint32_t* order = in_key_order ? nullptr : out;
  if (tracked) shape_orders_[shape] = order;
  return order;
}

}  // namespace kestrel::json::internal
