#include "json/key_table.h"

#include <cstring>
#include <new>

#include "json/open_table.h"
#include "kestrel/value.h"
#include "text/hash.h"

namespace kestrel::json::internal {
namespace {

constexpr size_t kMaxInternedKeys = size_t{1} << 16;

}  // namespace

// Inline: the table fills up once, and every distinct key passes here.
inline const char* KeyTable::Insert(size_t i, uint64_t hash, const char* s, size_t n, uint64_t w0,
                                    uint64_t w1) {
  // An interned key carries a KeyHeader in front of its StrRep.
  char* mem = static_cast<char*>(
      regions_.Allocate(sizeof(KeyHeader) + StrRep::SizeFor(n), alignof(KeyHeader)));
  auto* header = new (mem) KeyHeader;
  header->w0 = w0;
  header->w1 = w1;
  char* rep = mem + sizeof(KeyHeader);
  char* bytes = StrRep::WriteHeader(rep, n);
  if (n > 0) std::memcpy(bytes, s, n);
  bool plain = true;
  for (size_t j = 0; j < n && plain; ++j) {
    unsigned char c = static_cast<unsigned char>(s[j]);
    plain = c >= 0x20 && c != '"' && c != '\\';
  }
  header->plain = plain;
  slots_[i] = Slot{hash, rep};
  if (++count_ * 2 > slots_.size()) {
    DoubleTable(
        slots_, [](const Slot& slot) { return slot.rep == nullptr; },
        [](const Slot& slot) { return slot.hash; });
  }
  return rep;
}

const char* KeyTable::Intern(const char* s, size_t n, size_t readable, bool* interned) {
  if (count_ >= kMaxInternedKeys) {
    // Past the limit a lookup costs a cache miss; once nearly all of them
    // miss, new keys are simply stored, not even hashed.
    if (late_lookups_ >= 4096 && late_hits_ * 16 < late_lookups_) {
      // No lookup follows: the slots go now rather than with the parser,
      // which lives to the end of a large document.
      if (!slots_.empty()) std::vector<Slot>().swap(slots_);
      *interned = false;
      return regions_.NewString(s, n);
    }
    ++late_lookups_;
  }
  uint64_t w0 = 0, w1 = 0;
  uint64_t h;
  if (n <= 16) {
    LoadPadded16(s, n, readable, &w0, &w1);
    h = text::Mix64(w0 ^ (w1 * 0x9E3779B97F4A7C15ull) ^ (uint64_t{n} << 59));
  } else {
    h = text::HashBytes(s, n);
  }
  if (slots_.empty()) slots_.assign(256, Slot{});
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.rep == nullptr) break;
    if (slot.hash != h) continue;
    if (KeyHeader::Of(slot.rep)->Is(slot.rep, s, n, w0, w1)) {
      if (count_ >= kMaxInternedKeys) ++late_hits_;
      *interned = true;
      return slot.rep;
    }
  }
  if (count_ >= kMaxInternedKeys) {
    // Data with this many distinct keys rarely repeats them: store the
    // rest without sharing.
    *interned = false;
    return regions_.NewString(s, n);
  }
  *interned = true;
  return Insert(i, h, s, n, w0, w1);
}

}  // namespace kestrel::json::internal
