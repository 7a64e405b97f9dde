// Rendering options and the colouring of leaf values.
#ifndef KESTREL_OUTPUT_H_
#define KESTREL_OUTPUT_H_

#include <string>

#include "kestrel/cxx20.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// The options of every rendering; passed unchanged from a node to its children.
struct Output {
  std::string Indent = "\t";  // appended to the line prefix once per level
  bool ShowTypes = false;     // leaves in their typed form, containers show type labels
  bool Colorized = false;     // wrap coloured leaves in terminal colours
  bool JSON = false;          // JSON-style layout: commas, braces, quoted keys
  bool JSONValues = false;    // leaves in their JSON form
  // Text taken from the compared values (leaves in every form, keys in the
  // plain layout and in report paths) is shown with the characters that a
  // terminal acts on escaped: C0 controls but tab and line feed, DEL, C1
  // controls and the bidirectional controls U+202A-U+202E and
  // U+2066-U+2069, as \x1b (below U+0080) or \u009b, and as JSON escapes
  // (\u001b, \u009b) in JSON forms. Meant for output to a terminal; the
  // tool sets it exactly when standard output is one.
  bool TerminalSafe = false;
};

// The colouring a caller asks for a leaf value.
enum class Colorizer { kNone, kRed, kGreen };

// Appends the text of `v` in the form `output` selects (typed when
// ShowTypes, else JSON when JSONValues, else plain), wrapped in the colour
// when Colorized is set, a colour is given and colour is not disabled.
// Throws std::runtime_error("unexpected error marshaling value: ...") when the
// JSON form is asked for a value that has none; decoded JSON never does.
void applyColor(std::string& out, const Value& v, Colorizer color, const Output& output);

// Returns the JSON form of `v`; throws like applyColor when it has none.
// Object members are written in key order, while a record is an object of
// its exported fields, named after them, in declaration order: a record's
// fields are never sorted.
std::string jsonString(const Value& v);

// Returns the quoted form of `v`, the form that object keys take in the
// JSON-style layout: a text (a value of kind String, plain or declared) is
// its bytes between double quotes, with every character that is not
// printable (Unicode categories L, M, N, P, S and the space) written as an
// escape (\n, \t, \x1b, \u00a0, ...) and bytes that are not UTF-8 as \xNN;
// a value whose type has a text conversion is that text, quoted the same
// way; any other value is its plain form, unquoted. Never fails.
std::string QuotedString(const Value& v);

// Colour is disabled for the whole process when NO_COLOR is set to a
// non-empty value; else it is enabled when CLICOLOR_FORCE or FORCE_COLOR is
// set to a non-empty value other than "0"; else it is disabled when TERM is
// "dumb" or standard output is not a terminal. Computed once, at start-up.
bool colorDisabled();

}  // namespace kestrel::diff

#endif  // KESTREL_OUTPUT_H_
