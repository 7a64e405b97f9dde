#include "kestrel/output.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "format/format.h"
#include "term/term.h"
#include "text/controls.h"

namespace kestrel::diff {
namespace {

bool ComputeColorDisabled() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return true;
  return !term::IsTerminal(1);
}

// Computed during static initialisation, before main runs.
const bool kColorDisabled = ComputeColorDisabled();

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kReset = "\x1b[0m";

void AppendRawForm(std::string& out, const Value& v, const Output& output) {
  if (output.ShowTypes) {
    format::AppendTyped(out, v);
  } else if (output.JSONValues) {
    size_t mark = out.size();
    Error err = format::AppendJson(out, v);
    if (err) {
      out.resize(mark);
      throw std::runtime_error("unexpected error marshaling value: " + err.Message());
    }
  } else {
    format::AppendPlain(out, v);
  }
}

void AppendForm(std::string& out, const Value& v, const Output& output) {
  if (!output.TerminalSafe) {
    AppendRawForm(out, v, output);
    return;
  }
  size_t mark = out.size();
  AppendRawForm(out, v, output);
  bool json = !output.ShowTypes && output.JSONValues;
  text::EscapeControls(out, mark,
                       json ? text::ControlEscapes::kJson : text::ControlEscapes::kPlain);
}

}  // namespace

bool colorDisabled() { return kColorDisabled; }

void applyColor(std::string& out, const Value& v, Colorizer color, const Output& output) {
  if (!output.Colorized || color == Colorizer::kNone || kColorDisabled) {
    AppendForm(out, v, output);
    return;
  }
  out.append(color == Colorizer::kRed ? kRed : kGreen);
  AppendForm(out, v, output);
  out.append(kReset);
}

std::string QuotedString(const Value& v) {
  std::string out;
  format::AppendQuotedKey(out, v);
  return out;
}

std::string jsonString(const Value& v) {
  std::string out;
  Error err = format::AppendJson(out, v);
  if (err) throw std::runtime_error("unexpected error marshaling value: " + err.Message());
  return out;
}

}  // namespace kestrel::diff
