// Characters that a terminal may act on instead of showing them, and their
// escapes: text from an input that goes to a terminal must not move the
// cursor, set the window title or reorder what is shown.
//
// The controls are U+0000 to U+0008, U+000B to U+001F, U+007F (DEL),
// U+0080 to U+009F (the C1 controls, CSI U+009B among them) and the
// bidirectional embeddings, overrides and isolates U+202A to U+202E and
// U+2066 to U+2069. Tab and line feed are not among them.
#ifndef KESTREL_TEXT_CONTROLS_H_
#define KESTREL_TEXT_CONTROLS_H_

#include <cstddef>
#include <string>

namespace kestrel::text {

enum class ControlEscapes {
  // \x1b (two hex digits) below U+0080, \u009b (four) from there on.
  kPlain,
  // JSON escapes throughout (\u001b, \u007f, \u009b, \u202e), so that the
  // text of a JSON string stays JSON.
  kJson,
};

// Replaces every control in `s` from byte `from` on by its escape, in place.
// Only valid UTF-8 encodings of the controls count; every other byte,
// invalid ones included, stays as it is. Costs one pass when there is
// nothing to replace.
void EscapeControls(std::string& s, size_t from, ControlEscapes style);

}  // namespace kestrel::text

#endif  // KESTREL_TEXT_CONTROLS_H_
