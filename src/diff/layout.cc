// The layouts of a rendering and the forms of its leaves.
#include "diff/layout.h"

#include <stdexcept>

#include "format/format.h"
#include "term/term.h"
#include "text/controls.h"

namespace kestrel::diff {
namespace {

// Computed during static initialisation, before main runs.
const bool kColorDisabled = term::ColorDisabled();

// The leaf forms.
void AppendTypedForm(std::string& out, const Value& v) { format::AppendTyped(out, v); }

void AppendJsonForm(std::string& out, const Value& v) {
  size_t mark = out.size();
  Error err = format::AppendJson(out, v);
  if (err) {
    out.resize(mark);
    throw std::runtime_error("unexpected error marshaling value: " + err.Message());
  }
}

void AppendPlainForm(std::string& out, const Value& v) { format::AppendPlain(out, v); }

// A form with the characters a terminal acts on escaped in what it wrote.
template <void (*kForm)(std::string&, const Value&), text::ControlEscapes kEscapes>
void AppendEscaped(std::string& out, const Value& v) {
  size_t mark = out.size();
  kForm(out, v);
  text::EscapeControls(out, mark, kEscapes);
}

// The key labels: the plain form of the key, and its quoted form (which
// holds escapes only, so nothing is left to escape for a terminal).
void AppendPlainKey(std::string& out, const Value& key, bool terminal_safe) {
  size_t mark = out.size();
  format::AppendPlain(out, key);
  if (terminal_safe) text::EscapeControls(out, mark, text::ControlEscapes::kPlain);
}

void AppendQuotedKey(std::string& out, const Value& key, bool) {
  format::AppendQuotedKey(out, key);
}

// The layouts, one row each: the separator, the opening and closing of an
// object and of an array, whether type labels lead openings, the key label.
constexpr Layout kPlainLayout{"\n", "map[", ']', "[", ']', true, AppendPlainKey};
constexpr Layout kJsonLayout{",\n", "{", '}', "[", ']', false, AppendQuotedKey};

}  // namespace

bool colorDisabled() { return kColorDisabled; }

LeafForm LeafFormOf(const Output& output) {
  using text::ControlEscapes;
  void (*append)(std::string&, const Value&);
  if (output.ShowTypes) {
    append = output.TerminalSafe ? AppendEscaped<AppendTypedForm, ControlEscapes::kPlain>
                                 : AppendTypedForm;
  } else if (output.JSONValues) {
    append =
        output.TerminalSafe ? AppendEscaped<AppendJsonForm, ControlEscapes::kJson> : AppendJsonForm;
  } else {
    append = output.TerminalSafe ? AppendEscaped<AppendPlainForm, ControlEscapes::kPlain>
                                 : AppendPlainForm;
  }
  return {append, output.Colorized && !kColorDisabled};
}

Layout LayoutOf(const Output& output) {
  Layout layout = output.JSON ? kJsonLayout : kPlainLayout;
  layout.show_type_labels = layout.type_labels && output.ShowTypes;
  layout.terminal_safe = output.TerminalSafe;
  layout.leaf = LeafFormOf(output);
  return layout;
}

}  // namespace kestrel::diff
