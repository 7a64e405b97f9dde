// The reader's object keys: each distinct key text is stored once (up to a
// limit) and objects share it, and the key that followed a key last time is
// tried first against the input, since record-like data repeats its key
// sequences.
//
// Internal to the json layer.
#ifndef KESTREL_JSON_KEY_TABLE_H_
#define KESTREL_JSON_KEY_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/key_header.h"
#include "json/regions.h"

namespace kestrel::json::internal {

// A slot of the key table.
struct KeySlot {
  uint64_t hash = 0;
  const char* rep = nullptr;  // null: empty slot
};

class KeyTable {
 public:
  explicit KeyTable(Regions& regions) : regions_(regions) {}
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  // Returns the StrRep of the key text [s, s + n), stored in the arena.
  // `readable` bytes from `s` on may be read (at least n). Past a limit of
  // distinct keys new ones are stored unshared: *interned tells which.
  const char* Intern(const char* s, size_t n, size_t readable, bool* interned);

  // The key expected next, when the input [p, end), which starts with a
  // quote, holds it: returns it and sets *len to its length. Null when the
  // input holds another key or none is expected.
  const char* Predicted(const char* p, const char* end, size_t* len) const {
    const char* key = last_->next;
    if (key != nullptr && KeyHeader::Of(key)->InputHolds(key, p, end, len)) return key;
    return nullptr;
  }
  // Expects `key`, scanned from the input, after the key read last next
  // time. Only keys written without escapes can be matched against the
  // input.
  void Expect(const char* key, bool interned) {
    if (interned && KeyHeader::Of(key)->plain) last_->next = key;
  }
  // Records `key` as the key read last.
  void Read(const char* key, bool interned) {
    last_ = interned ? KeyHeader::Of(key) : &untracked_key_;
  }

 private:
  using Slot = KeySlot;
  // Stores the key [s, s + n) with its header in the arena, in slot `i`.
  const char* Insert(size_t i, uint64_t hash, const char* s, size_t n, uint64_t w0, uint64_t w1);

  Regions& regions_;
  // Open addressing over StrRep pointers.
  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t late_lookups_ = 0;  // lookups once the table is full
  size_t late_hits_ = 0;
  // The header of the key read last, whose `next` is the key expected now;
  // first_key_ stands before the first key of the input.
  KeyHeader first_key_;
  KeyHeader untracked_key_;  // stands for keys that are not interned
  KeyHeader* last_ = &first_key_;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_KEY_TABLE_H_
