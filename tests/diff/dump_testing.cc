/*
 * Turns JSON text into values and diff trees into short strings, so that tests can compare whole
 * results with literals. J parses an input, and the values it returns go into a diff. Dump then
 * prints the resulting tree's structure recursively, while Changes flattens the same tree into one
 * line per reported change. Opts packs rendering settings for tests that check the formatted
 * output instead.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "diff/map.h"
#include "diff/slice.h"
#include "diff/stream.h"
#include "diff/struct.h"
#include "format/format.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "tests/diff/testing.h"

namespace kestrel::diff::testing {
namespace {

const char* ClassName(DifferClass c) {
  switch (c) {
    case DifferClass::kScalar:
      return "scalar";
    case DifferClass::kTypes:
      return "types";
    case DifferClass::kIgnore:
      return "ignore";
    case DifferClass::kMap:
      return "map";
    case DifferClass::kMapMissing:
      return "mapMissing";
    case DifferClass::kMapExcess:
      return "mapExcess";
    case DifferClass::kSlice:
      return "slice";
    case DifferClass::kSliceMissing:
      return "sliceMissing";
    case DifferClass::kSliceExcess:
      return "sliceExcess";
    case DifferClass::kStream:
      return "stream";
    case DifferClass::kStreamMissing:
      return "streamMissing";
    case DifferClass::kStreamExcess:
      return "streamExcess";
    case DifferClass::kStruct:
      return "struct";
    default:
      return "other";
  }
}

const char* TypeName(Type t) {
  switch (t.value) {
    case 0:
      return "types";
    case 1:
      return "content";
    case 2:
      return "identical";
    default:
      return "invalid";
  }
}

}  // namespace

Value J(std::string_view json) {
  // The deque is never freed and push_back leaves existing elements in place, so a root returned
  // earlier still has its document after later calls.
  static std::deque<Document>* docs = new std::deque<Document>();
  json::DecodeResult r = json::Decode(json);
  if (r.error) throw std::runtime_error("bad test JSON: " + r.error.Message());
  docs->push_back(std::move(r.doc));
  return docs->back().root;
}

// Writes a node as its class, a verdict for the classes listed below, then its children in
// parentheses, as in "map:content(a=scalar:identical b=mapExcess)".
std::string Dump(Differ* d) {
  std::string out = ClassName(d->Class());
  DifferClass c = d->Class();
  // One-sided nodes such as mapMissing get no verdict, because the class already tells the
  // outcome.
  if (c == DifferClass::kScalar || c == DifferClass::kTypes || c == DifferClass::kMap ||
      c == DifferClass::kSlice || c == DifferClass::kStruct || c == DifferClass::kStream) {
    out += ':';
    out += TypeName(d->Diff());
  }
  std::vector<std::string> parts;
  if (auto* m = dynamic_cast<mapDiff*>(d)) {
    const auto& diffs = m->diffs();
    for (size_t i = 0; i < diffs.size(); ++i) {
      std::string part;
      format::AppendPlain(part, m->Key(i));
      part += '=';
      part += Dump(diffs[i].child.get());
      parts.push_back(part);
    }
  } else if (auto* s = dynamic_cast<slice*>(d)) {
    const auto& diffs = s->diffs();
    for (size_t i = 0; i < diffs.size(); ++i) {
      // The label is the index the node reports, not the loop position, so a test sees how
      // elements were numbered.
      parts.push_back(std::to_string(s->index(i)) + "=" + Dump(diffs[i].child.get()));
    }
  } else if (auto* st = dynamic_cast<stream*>(d)) {
    const auto& diffs = st->diffs();
    for (size_t i = 0; i < diffs.size(); ++i) {
      parts.push_back(std::to_string(st->index(i)) + "=" + Dump(diffs[i].child.get()));
    }
  } else if (auto* r = dynamic_cast<structDiff*>(d)) {
    for (const auto& e : r->diffs())
      parts.push_back(std::string(e.name) + "=" + Dump(e.child.get()));
  }
  // A node without children gets no parentheses, so a scalar ends right after its verdict.
  if (!parts.empty()) {
    out += '(';
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ' ';
      out += parts[i];
    }
    out += ')';
  }
  return out;
}

Output Opts(std::string indent, bool json, bool types) {
  Output o;
  o.Indent = std::move(indent);
  o.JSON = json;
  o.JSONValues = json;
  o.ShowTypes = types;
  return o;
}

// Each line is the kind, the path and both sides: key v under the element at left 0 and right 2
// gives "changed [0>2]<v> 1 2". An empty path leaves two spaces after the kind.
std::vector<std::string> Changes(Differ& root) {
  std::vector<std::string> lines;
  Error err = ForEachChange(root, [&](const Change& c) {
    std::string line = std::string(ChangeKindName(c.kind)) + " ";
    for (const PathSegment& s : c.path) {
      line += s.is_index ? "[" + std::to_string(s.index) + ">" + std::to_string(s.rhs_index) + "]"
                         : "<" + std::string(s.key) + ">";
    }
    // An addition has no left value and a removal no right one, so the word absent, unquoted,
    // stands there and cannot be confused with the JSON string "absent".
    line += " " + (c.kind == ChangeKind::kAdded ? "absent" : jsonString(c.lhs));
    line += " " + (c.kind == ChangeKind::kRemoved ? "absent" : jsonString(c.rhs));
    lines.push_back(line);
  });
  // A non-fatal check, so the lines collected before an error are still returned for comparison.
  EXPECT_FALSE(err);
  return lines;
}

}  // namespace kestrel::diff::testing
