// The header that the reader stores in front of every interned key, and the
// two tests that read it: key prediction (does the input hold this key
// next?) and interning (is this scanned text this key?).
//
// Internal to the json layer.
#ifndef KESTREL_JSON_KEY_HEADER_H_
#define KESTREL_JSON_KEY_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kestrel/value.h"

namespace kestrel::json::internal {

// Selects the low `n` bytes of a word (all of them for n >= 8).
inline uint64_t LowBytesMask(size_t n) {
  return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

// Reads the text [s, s + n), n <= 16, as two words zero-padded past its
// end, as KeyHeader keeps them. `readable` bytes from `s` on may be read
// (at least n): with 16 of them the words are loaded and masked.
inline void LoadPadded16(const char* s, size_t n, size_t readable, uint64_t* w0, uint64_t* w1) {
  if (readable >= 16) [[likely]] {
    std::memcpy(w0, s, 8);
    std::memcpy(w1, s + 8, 8);
    *w0 &= LowBytesMask(n);
    *w1 &= LowBytesMask(n < 8 ? 0 : n - 8);
  } else {
    char buf[16] = {};
    std::memcpy(buf, s, n);
    std::memcpy(w0, buf, 8);
    std::memcpy(w1, buf + 8, 8);
  }
}

// Lies in the arena right in front of the StrRep of its key. The key's
// length is the StrRep's own: keys come from the input and may be 4 GiB
// long or longer, and a second, narrower copy of the length would make
// such a key equal to a short one.
struct KeyHeader {
  const char* next = nullptr;  // the key that followed this one last time
  // The first 16 bytes of a key of up to 16 bytes, zero-padded.
  uint64_t w0 = 0, w1 = 0;
  bool plain = false;  // the key's text needs no escape in JSON

  // Returns the header of the interned key whose StrRep is `key`.
  static KeyHeader* Of(const char* key) {
    return reinterpret_cast<KeyHeader*>(const_cast<char*>(key) - sizeof(KeyHeader));
  }

  // Returns true iff the input [p, end), which starts with a quote, goes on
  // with the bytes of `key` (the StrRep behind this header) and a closing
  // quote; sets *len to the key's length then.
  bool InputHolds(const char* key, const char* p, const char* end, size_t* len) const {
    std::string_view text = StrRep::View(key);
    size_t n = text.size();
    bool hit = false;
    if (n <= 16 && end - p >= 17) {
      uint64_t a, b;
      std::memcpy(&a, p + 1, 8);
      std::memcpy(&b, p + 9, 8);
      // Both words are compared without a branch between them.
      hit = static_cast<int>((a & LowBytesMask(n)) == w0) &
            static_cast<int>((b & LowBytesMask(n < 8 ? 0 : n - 8)) == w1);
    } else if (static_cast<unsigned char>(*key) != StrRep::kLong &&
               static_cast<size_t>(end - p) >= n + 2) {
      // A key of the long form (4 GiB or more) is never predicted: it is
      // found by scanning, like a key seen for the first time.
      hit = std::memcmp(p + 1, text.data(), n) == 0;
    }
    *len = n;
    return hit && static_cast<size_t>(end - p) >= n + 2 && p[n + 1] == '"';
  }

  // Returns true iff the text [s, s + n) is `key` (the StrRep behind this
  // header); `s0` and `s1` are its first 16 bytes as w0 and w1 hold them
  // (used when n <= 16).
  bool Is(const char* key, const char* s, size_t n, uint64_t s0, uint64_t s1) const {
    std::string_view text = StrRep::View(key);
    if (text.size() != n) return false;
    return n <= 16 ? w0 == s0 && w1 == s1 : std::memcmp(text.data(), s, n) == 0;
  }
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_KEY_HEADER_H_
