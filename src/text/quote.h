// The quoted form of a text: double quotes around it, with every character
// that is not printable written as an escape (hexadecimal digits in lower
// case). Printable means the Unicode general categories L, M, N, P and S,
// and the space U+0020.
#ifndef KESTREL_TEXT_QUOTE_H_
#define KESTREL_TEXT_QUOTE_H_

#include <string>
#include <string_view>

namespace kestrel::text {

// Appends the quoted form of `s` to `out`. Bytes that do not begin a valid
// UTF-8 sequence are written as \xNN, one by one.
void AppendQuoted(std::string& out, std::string_view s);

// Appends the quoted form of the one-character text holding code point `r`,
// with `quote` as the delimiter ('"' or '\''). The delimiter is the one
// quote character escaped: with '\'' a single quote is written \' and a
// double quote stands for itself. A value above U+10FFFF is shown as U+FFFD.
void AppendQuotedRune(std::string& out, char32_t r, char quote = '"');

// Returns true iff `r` is printable (categories L, M, N, P, S, or U+0020).
bool IsPrintable(char32_t r);

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_QUOTE_H_
