// Stand-ins for the reader's exact values while the json layer does not
// define them yet: weak, so that the reader's own definitions win as soon
// as they exist. Without exact decoding no exact numbers and no document
// order exist, and an object built here is in key order.
// TODO: delete this file once the json layer defines these functions.
#include <utility>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/json.h"

namespace kestrel::json {

[[gnu::weak]] std::string_view NumberText(const Value& v) { return v.AsString(); }

[[gnu::weak]] const uint32_t* DocumentOrder(const Value&) { return nullptr; }

[[gnu::weak]] Value MakeOrderedObject(Arena& arena, const std::string_view* keys,
                                      const Value* values, size_t n) {
  ValueBuilder b(arena);
  std::vector<std::pair<Value, Value>> members;
  members.reserve(n);
  for (size_t i = 0; i < n; ++i) members.emplace_back(b.String(keys[i]), values[i]);
  return b.Object(typedesc::JsonObject(), members);
}

}  // namespace kestrel::json
