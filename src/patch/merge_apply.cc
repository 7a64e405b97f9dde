#include <string_view>
#include <vector>

#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patch/overlay.h"

namespace kestrel::patch {
namespace {

bool IsObject(const Value& v) { return v.kind() == ValueKind::Object && v.HasStringKeys(); }

}  // namespace

Error ApplyMergePatch(const Value& document, const Value& patch, Arena& arena, Value* out) {
  if (!IsObject(patch)) {
    *out = patch;
    return Error();
  }
  Overlay overlay(arena);
  Value root = document;
  // An object of the patch and where it merges: a member of a mutable
  // object (its slot is looked up when its turn comes, since the object
  // may grow in the meantime), or the root.
  struct Merge {
    MutableObject* parent;  // null for the root
    std::string_view key;
    Value patch;
  };
  std::vector<Merge> pending{{nullptr, {}, patch}};
  while (!pending.empty()) {
    Merge m = pending.back();
    pending.pop_back();
    Value* slot = m.parent ? m.parent->Find(m.key) : &root;
    *slot =
        IsObject(*slot) || IsMutableObject(*slot) ? overlay.Mutable(*slot) : overlay.NewObject();
    MutableObject* target = AsMutableObject(*slot);
    const uint32_t* order = json::DocumentOrder(m.patch);
    for (size_t j = 0; j < m.patch.ObjectSize(); ++j) {
      size_t i = order ? order[j] : j;
      std::string_view key = m.patch.StringKey(i);
      const Value& v = m.patch.StringValues()[i];
      if (v.IsNull()) {
        Value removed;
        target->Remove(key, &removed);
      } else if (IsObject(v)) {
        // Keeps its place when it exists; comes at the end otherwise.
        if (target->Find(key) == nullptr) target->Set(key, Value());
        pending.push_back({target, key, v});
      } else {
        target->Set(key, v);
      }
    }
  }
  *out = overlay.Materialize(root);
  return Error();
}

}  // namespace kestrel::patch
