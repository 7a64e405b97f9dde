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
DecodedRune DecodeRune(const char* p, size_t n);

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
