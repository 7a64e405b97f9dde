// UTF-8 decoding and encoding.
//
// A valid sequence is the shortest encoding of a code point in U+0000 to
// U+10FFFF other than the surrogates U+D800 to U+DFFF. Anything else (a stray
// continuation byte, a truncated or overlong sequence, an encoded surrogate,
// a lead byte beyond U+10FFFF) is invalid, one byte at a time: the decoder
// reports it with length 1 so that the caller resumes at the next byte.
#ifndef KESTREL_TEXT_UTF8_H_
#define KESTREL_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::text {

// The replacement character U+FFFD.
inline constexpr char32_t kReplacementChar = 0xFFFD;
// The largest code point.
inline constexpr char32_t kMaxRune = 0x10FFFF;

// The result of decoding one character.
struct DecodedRune {
  char32_t rune;  // the code point; kReplacementChar when !valid
  int len;        // bytes consumed: 1 to 4; 1 when !valid
  bool valid;
};

// Decodes the character that starts at `p`, with `n` bytes available.
// REQUIRES: n >= 1.
inline DecodedRune DecodeRune(const char* p, size_t n) {
  constexpr DecodedRune kInvalid{kReplacementChar, 1, false};
  auto is_cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  unsigned char c0 = s[0];
  if (c0 < 0x80) return {c0, 1, true};
  // The ranges for the second byte exclude overlong forms (E0 80..9F,
  // F0 80..8F), surrogates (ED A0..BF) and code points past U+10FFFF
  // (F4 90..BF); lead bytes C0, C1 and F5..FF never start a sequence.
  if (c0 < 0xC2) return kInvalid;
  if (c0 < 0xE0) {
    if (n < 2 || !is_cont(s[1])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (s[1] & 0x3F)), 2, true};
  }
  if (c0 < 0xF0) {
    if (n < 3) return kInvalid;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
    if (s[1] < lo || s[1] > hi || !is_cont(s[2])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F)), 3, true};
  }
  if (c0 < 0xF5) {
    if (n < 4) return kInvalid;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
    if (s[1] < lo || s[1] > hi || !is_cont(s[2]) || !is_cont(s[3])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 |
                                  (s[3] & 0x3F)),
            4, true};
  }
  return kInvalid;
}

// Decodes the character of `s` that starts at byte `pos`.
// REQUIRES: pos < s.size().
inline DecodedRune DecodeRune(std::string_view s, size_t pos) {
  return DecodeRune(s.data() + pos, s.size() - pos);
}

// Returns the length of the longest prefix of `s` that is valid UTF-8.
size_t ValidPrefix(std::string_view s);

// Returns true iff all of `s` is valid UTF-8.
inline bool IsValid(std::string_view s) { return ValidPrefix(s) == s.size(); }

// Appends the UTF-8 encoding of `r` to `out`; surrogates and values beyond
// kMaxRune are written as U+FFFD. Returns the number of bytes written.
int AppendRune(std::string& out, char32_t r);

// Writes the UTF-8 encoding of `r` (as AppendRune) to `dst`, which must have
// room for 4 bytes. Returns the number of bytes written.
int EncodeRune(char* dst, char32_t r);

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_UTF8_H_
