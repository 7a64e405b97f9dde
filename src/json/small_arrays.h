// Small arrays of a large document stored once per distinct content, as far
// as a cache remembers them: records repeat their rows of small numbers and
// their lists of tags, and a repeat then costs no arena bytes. Values are
// never changed once built, and an array holds only what was built before
// it, so one array at several places makes no cycle. The cache is
// direct-mapped, like the short strings' one.
//
// Only for values whose arena outlives the cache's use of them: whole
// documents, not streams, whose values may be released position by
// position.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_SMALL_ARRAYS_H_
#define KESTREL_JSON_SMALL_ARRAYS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "json/regions.h"
#include "kestrel/value.h"

namespace kestrel::json::internal {

class SmallArrays {
 public:
  // Arrays of up to this many elements are shared.
  static constexpr size_t kMaxLength = 4;

  // Starts sharing; until then Store stores every array anew.
  // The slots start as zero pages: a document of few small arrays touches
  // few of them.
  void Enable() {
    if (slots_ == nullptr) slots_.reset(static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot))));
  }

  // Returns the ArrayRep of the `n` elements at `elements` (1 <= n),
  // stored in `regions`, or an equal one stored before: equal element by
  // element in type and payload.
  const char* Store(Regions& regions, const Value* elements, size_t n) {
    if (n > kMaxLength || slots_ == nullptr) return New(regions, elements, n);
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
      h = (h ^ reinterpret_cast<uintptr_t>(elements[i].type())) * 0xff51afd7ed558ccdull;
      h = (h ^ elements[i].bits()) * 0xc4ceb9fe1a85ec53ull;
    }
    Slot& slot = slots_.get()[h >> (64 - kSlotBits)];
    if (slot.hash == h && slot.rep != nullptr && Holds(slot.rep, elements, n)) return slot.rep;
    const char* rep = New(regions, elements, n);
    slot = Slot{h, rep};
    return rep;
  }

  // Stores the `n` elements at `elements` as a new ArrayRep.
  static const char* New(Regions& regions, const Value* elements, size_t n) {
    char* rep = static_cast<char*>(regions.Allocate(sizeof(size_t) + n * sizeof(Value), 8));
    std::memcpy(rep, &n, sizeof n);
    std::memcpy(rep + sizeof(size_t), elements, n * sizeof(Value));
    return rep;
  }

 private:
  static bool Holds(const char* rep, const Value* elements, size_t n) {
    size_t m;
    std::memcpy(&m, rep, sizeof m);
    return m == n && std::memcmp(rep + sizeof(size_t), elements, n * sizeof(Value)) == 0;
  }

  struct Slot {
    uint64_t hash;
    const char* rep;  // null: empty slot
  };
  static constexpr int kSlotBits = 13;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };
  std::unique_ptr<Slot, Free> slots_;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_SMALL_ARRAYS_H_
