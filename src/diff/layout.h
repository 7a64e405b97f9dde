// Internal: how a rendering lays out its lines and writes its leaves, chosen
// once from the Output options when a rendering starts.
//
// A layout is the text that differs between the plain and the JSON-style
// renderings: the separator between lines, the opening and closing of a
// differing container, and the label of an object key. The form of a leaf
// (plain, typed or JSON, escaped for a terminal or not, coloured or not) is
// chosen from the options beside it. Adding a layout is one more entry in
// the table of layouts (layout.cc) and a case in its selection (LayoutOf).
#ifndef KESTREL_DIFF_LAYOUT_H_
#define KESTREL_DIFF_LAYOUT_H_

#include <string>
#include <string_view>

#include "kestrel/output.h"
#include "kestrel/value.h"

namespace kestrel::diff {

// How leaf values are written: the form `append` writes (REQUIRES: the form
// exists; the JSON form throws like applyColor when a value has none), in
// colour when `colored`.
struct LeafForm {
  void (*append)(std::string& out, const Value& v);
  bool colored;

  // Appends `v` in this form, wrapped in `color` when coloured.
  void Append(std::string& out, const Value& v, Colorizer color) const {
    if (!colored || color == Colorizer::kNone) {
      append(out, v);
      return;
    }
    out.append(color == Colorizer::kRed ? "\x1b[31m" : "\x1b[32m");
    append(out, v);
    out.append("\x1b[0m");
  }
};

// The leaf form that `output` selects: typed when ShowTypes, else JSON when
// JSONValues, else plain; escaped when TerminalSafe; coloured when
// Colorized and colour is not disabled.
LeafForm LeafFormOf(const Output& output);

struct Layout {
  // Between the lines of two siblings, and between the "-" and "+" lines of
  // a pair.
  std::string_view separator;
  // The opening and closing of a differing object or record, and of a
  // differing array or stream.
  std::string_view object_open;
  char object_close;
  std::string_view array_open;
  char array_close;
  // Whether the type label leads an opening when types are shown.
  bool type_labels;
  // Appends the label of an object member's key, without the ": " that
  // follows it. `terminal_safe`: the key is shown escaped for a terminal.
  void (*key_label)(std::string& out, const Value& key, bool terminal_safe);

  // What the options add to the layout.
  bool show_type_labels = false;  // type_labels and ShowTypes
  bool terminal_safe = false;     // Output::TerminalSafe
  LeafForm leaf = {};

  // Appends the label of an object member: the key's label and ": ".
  void AppendKey(std::string& out, const Value& key) const {
    key_label(out, key, terminal_safe);
    out.append(": ");
  }
};

// The layout that `output` selects (JSON-style when Output::JSON, else
// plain), with the options filled in.
Layout LayoutOf(const Output& output);

}  // namespace kestrel::diff

#endif  // KESTREL_DIFF_LAYOUT_H_
