// Uses the kestrel library as another program would: compares two values
// built in code and two decoded JSON documents, walks a comparison by path
// and prints its report and its changes.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/report.h"
#include "kestrel/walk.h"

namespace {

void Print(std::string_view text) {
  std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace

int main() {
  using kestrel::Value;
  using kestrel::ValueBuilder;
  namespace diff = kestrel::diff;
  namespace typedesc = kestrel::typedesc;

  diff::Output output;
  output.Indent = "  ";

  // Two values built in code: records of a declared type. The arena holds
  // them and must outlive the comparison tree, which refers to them.
  kestrel::Arena arena;
  ValueBuilder b(arena);
  const kestrel::TypeDescriptor* point = typedesc::DeclareRecord(
      "geo.Point", {{"X", true, typedesc::Int()}, {"Y", true, typedesc::Int()}});
  Value p = b.Record(point, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Int(2)});
  Value q = b.Record(point, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Int(3)});
  auto [points, points_err] = diff::Diff(p, q);
  if (points_err) {
    std::fprintf(stderr, "compare: %s\n", points_err.Message().c_str());
    return 1;
  }
  Print("built values:");
  Print(points->StringIndent("", "", output));

  // Two decoded documents. Each owns its values (doc.arena); they too must
  // outlive the tree.
  kestrel::json::DecodeResult left =
      kestrel::json::Decode(R"({"name": "kestrel", "tags": ["json", "diff"], "size": 1})");
  kestrel::json::DecodeResult right =
      kestrel::json::Decode(R"({"name": "kestrel", "tags": ["json", "tree"], "owner": null})");
  for (const kestrel::json::DecodeResult* doc : {&left, &right}) {
    if (doc->error) {
      std::fprintf(stderr, "decode: %s\n", doc->error.Message().c_str());
      return 1;
    }
  }
  auto [root, err] = diff::Diff(left.doc.root, right.doc.root);
  if (err) {
    std::fprintf(stderr, "compare: %s\n", err.Message().c_str());
    return 1;
  }
  Print("documents:");
  Print(root->StringIndent("", "", output));

  // Walk by path: every node below the root, parents first, with its path
  // and its classification.
  Print("walk:");
  diff::WalkOptions walk_options;
  walk_options.visit_identical = false;
  kestrel::Error walk_err = root->AsWalker()->Walk(
      "",
      [](diff::Differ*, diff::Differ* node, std::string_view path) -> diff::WalkResult {
        std::string line = std::string(path) + " " + std::string(node->Diff().String());
        if (diff::IsExcess(node)) line += " (excess)";
        Print(line);
        return {nullptr, kestrel::Error()};
      },
      walk_options);
  if (walk_err) return 1;

  // The report: one entry per difference.
  auto [entries, report_err] = diff::Report(root.get(), output);
  if (report_err) return 1;
  Print("report:");
  for (const std::string& entry : entries) Print(entry);

  // The same differences as data: a path of keys and indices, a kind and
  // the two values, borrowed from the documents.
  Print("changes:");
  kestrel::Error changes_err = diff::ForEachChange(*root, [](const diff::Change& c) {
    std::string line;
    for (const diff::PathSegment& s : c.path) {
      line += s.is_index ? "[" + std::to_string(s.index) + "]" : "/" + std::string(s.key);
    }
    line += " " + std::string(diff::ChangeKindName(c.kind));
    if (c.kind != diff::ChangeKind::kAdded) line += " " + diff::jsonString(c.lhs);
    if (c.kind != diff::ChangeKind::kRemoved) line += " " + diff::jsonString(c.rhs);
    Print(line);
  });
  if (changes_err) return 1;
  std::printf("identical: %s\n", root->Diff() == diff::Identical ? "yes" : "no");
  return 0;
}
