// Short string values of a large document stored once per distinct text,
// as far as a small cache remembers them: records repeat their tags,
// names and codes, and a repeat then costs no arena bytes. The cache is
// direct-mapped, so a miss costs one slot's load and a string that repeats
// rarely merely takes its slot for a while.
//
// Only for values whose arena outlives the cache's use of them: whole
// documents, not streams, whose values may be released position by
// position.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_SHORT_STRINGS_H_
#define KESTREL_JSON_SHORT_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "json/key_header.h"
#include "json/regions.h"

namespace kestrel::json::internal {

class ShortStrings {
 public:
  // Strings up to this many bytes are shared.
  static constexpr size_t kMaxLength = 16;

  // Starts sharing; until then Store stores every string anew.
  void Enable() {
    if (slots_ == nullptr) slots_.reset(new Slot[kSlots]);
  }

  // Returns the StrRep of the string [s, s + n), stored in `regions`, or
  // an equal one stored before. The bytes up to `end` may be read, unless
  // `copied` says the string is a decoded copy of its own.
  __attribute__((always_inline)) const char* Store(Regions& regions, const char* s, size_t n,
                                                   const char* end, bool copied) {
    if (n > kMaxLength || slots_ == nullptr) return regions.NewString(s, n);
    return StoreShort(regions, s, n, copied ? n : static_cast<size_t>(end - s));
  }

 private:
  __attribute__((always_inline)) const char* StoreShort(Regions& regions, const char* s, size_t n,
                                                        size_t readable) {
    uint64_t w0, w1;
    LoadPadded16(s, n, readable, &w0, &w1);
    uint64_t h = (w0 ^ (w1 * 0xC2B2AE3D27D4EB4Full) ^ n) * 0x9E3779B97F4A7C15ull;
    Slot& slot = slots_[h >> (64 - kSlotBits)];
    if (slot.w0 == w0 && slot.w1 == w1 && slot.n == n) return slot.rep;
    return Miss(regions, slot, s, n, w0, w1);
  }
  struct Slot {
    // The string's bytes, zero-padded, and its length; no string matches
    // an empty slot's length.
    uint64_t w0 = 0;
    uint64_t w1 = 0;
    size_t n = SIZE_MAX;
    const char* rep = nullptr;
  };
  // Off the inlined path, which stays small.
  __attribute__((noinline)) static const char* Miss(Regions& regions, Slot& slot, const char* s,
                                                    size_t n, uint64_t w0, uint64_t w1) {
    const char* rep = regions.NewString(s, n);
    slot = Slot{w0, w1, n, rep};
    return rep;
  }

  static constexpr int kSlotBits = 12;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_SHORT_STRINGS_H_
