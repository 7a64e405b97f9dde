// The view of the changes: paths as segments, kinds, borrowed values, the
// report's order, and pruned trees.
#include "kestrel/changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/diff.h"
#include "kestrel/jpath.h"
#include "kestrel/report.h"
#include "kestrel/walk.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::J;
using testing::Opts;

// A segment as test text: [n] for an index, <key> for a key (so that keys
// with dots, brackets or nothing at all stay readable and unescaped).
std::string SegmentText(const PathSegment& s) {
  if (s.is_index) return "[" + std::to_string(s.index) + "]";
  return "<" + std::string(s.key) + ">";
}

// "kind path lhs rhs", with "absent" for the side the change has not.
std::string Line(const Change& c) {
  std::string path;
  for (const PathSegment& s : c.path) path += SegmentText(s);
  std::string lhs = c.kind == ChangeKind::kAdded ? "absent" : jsonString(c.lhs);
  std::string rhs = c.kind == ChangeKind::kRemoved ? "absent" : jsonString(c.rhs);
  return std::string(ChangeKindName(c.kind)) + " " + path + " " + lhs + " " + rhs;
}

std::vector<std::string> Lines(Differ& root) {
  std::vector<std::string> lines;
  Error err = ForEachChange(root, [&](const Change& c) { lines.push_back(Line(c)); });
  EXPECT_FALSE(err) << err.Message();
  return lines;
}

enum class Prune { kNone, kExcess, kPatternB, kValues };

// Prunes as the tool does: by a path, the excess nodes, or changed leaves.
void PruneTree(std::unique_ptr<Differ>& root, Prune prune) {
  if (prune == Prune::kNone) return;
  auto [replaced, err] =
      walk(nullptr, std::move(root), "",
           [&](Differ*, Differ* node, std::string_view path) -> WalkResult {
             bool drop = (prune == Prune::kExcess && IsExcess(node)) ||
                         (prune == Prune::kPatternB && path == ".b") ||
                         (prune == Prune::kValues && node->Class() == DifferClass::kScalar &&
                          node->Diff() == ContentDiffer);
             return {drop ? NewIgnore() : nullptr, Error()};
           });
  ASSERT_FALSE(err);
  root = std::move(replaced);
}

struct Case {
  const char* name;
  const char* left;
  const char* right;
  bool myers;
  Prune prune;
  std::vector<std::string> expected;
};

TEST(ChangesTest, Table) {
  const std::vector<Case> cases = {
      {"identical", R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2}]})", false, Prune::kNone, {}},
      {"root leaf", "1", "2", false, Prune::kNone, {"changed  1 2"}},
      {"root types", "1", R"("1")", false, Prune::kNone, {"type changed  1 \"1\""}},
      {"object members",
       R"({"a":1,"b":2,"c":3})",
       R"({"a":1,"b":5,"d":4})",
       false,
       Prune::kNone,
       {"changed <b> 2 5", "removed <c> 3 absent", "added <d> absent 4"}},
      {"null is a value, not an absence",
       R"({"a":null,"b":1})",
       R"({"a":0,"c":null})",
       false,
       Prune::kNone,
       {"type changed <a> null 0", "removed <b> 1 absent", "added <c> absent null"}},
      {"arrays by position",
       "[1,2,3]",
       "[1,5]",
       false,
       Prune::kNone,
       {"changed [1] 2 5", "removed [2] 3 absent"}},
      {"arrays by position, longer right",
       "[1]",
       "[1,2,[3]]",
       false,
       Prune::kNone,
       {"added [1] absent 2", "added [2] absent [3]"}},
      {"arrays aligned",
       "[1,2,3,4]",
       "[0,1,3,4,5]",
       true,
       Prune::kNone,
       {"added [0] absent 0", "removed [1] 2 absent", "added [4] absent 5"}},
      {"nested",
       R"({"a":{"b":[{"c":1},{"c":2}]}})",
       R"({"a":{"b":[{"c":1},{"c":3,"d":[]}]}})",
       false,
       Prune::kNone,
       {"changed <a><b>[1]<c> 2 3", "added <a><b>[1]<d> absent []"}},
      {"container types",
       R"({"a":[1]})",
       R"({"a":{"x":1}})",
       false,
       Prune::kNone,
       {"type changed <a> [1] {\"x\":1}"}},
      {"keys that need escaping in text",
       R"({"a.b":1,"c[0]":1,"d/e":1,"f~g":1,"":1,"q\"":1})",
       R"({"a.b":2,"c[0]":2,"d/e":2,"f~g":2,"":2,"q\"":2})",
       false,
       Prune::kNone,
       {"changed <> 1 2", "changed <a.b> 1 2", "changed <c[0]> 1 2", "changed <d/e> 1 2",
        "changed <f~g> 1 2", "changed <q\"> 1 2"}},
      {"pruned by path",
       R"({"a":1,"b":{"x":1},"c":1})",
       R"({"a":2,"b":{"x":2},"c":2})",
       false,
       Prune::kPatternB,
       {"changed <a> 1 2", "changed <c> 1 2"}},
      {"pruned excess",
       R"({"a":1,"b":[1]})",
       R"({"a":2,"b":[1,2],"c":3})",
       false,
       Prune::kExcess,
       {"changed <a> 1 2"}},
      {"pruned values",
       R"({"a":1,"b":"x","c":1})",
       R"({"a":2,"b":3,"d":1})",
       false,
       Prune::kValues,
       {"type changed <b> \"x\" 3", "removed <c> 1 absent", "added <d> absent 1"}},
      {"everything pruned", R"({"b":1})", R"({"b":2})", false, Prune::kPatternB, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigOpt> opts;
    if (c.myers) opts.push_back(UseSliceMyers());
    auto [root, err] = Diff(J(c.left), J(c.right), opts);
    ASSERT_FALSE(err) << err.Message();
    PruneTree(root, c.prune);
    EXPECT_EQ(Lines(*root), c.expected);
  }
}

// The values are the documents' own, not copies, and the node is the one
// that compares them.
TEST(ChangesTest, ValuesAreBorrowed) {
  Value left = J(R"({"k":"left text"})");
  Value right = J(R"({"k":"right text"})");
  auto [root, err] = Diff(left, right);
  int seen = 0;
  Error e = ForEachChange(*root, [&](const Change& c) {
    ++seen;
    EXPECT_EQ(c.lhs.AsString().data(), left.MemberValue(0).AsString().data());
    EXPECT_EQ(c.rhs.AsString().data(), right.MemberValue(0).AsString().data());
    EXPECT_EQ(c.path[0].key.data(), left.StringKey(0).data());
    EXPECT_EQ(c.path[0].key_value.AsString(), "k");
    EXPECT_EQ(c.node->LHS().AsString(), "left text");
    EXPECT_TRUE(c.tail.empty());
  });
  EXPECT_FALSE(e);
  EXPECT_EQ(seen, 1);
}

// A caller's own node with one child of its own, which it names ".inner".
class Leaf final : public Differ {
 public:
  Type Diff() const override { return ContentDiffer; }
  std::string StringIndent(std::string_view key, std::string_view prefix,
                           const Output&) const override {
    return "!" + std::string(prefix) + std::string(key) + "leaf";
  }
  std::vector<std::string> Strings() const override { return {"leaf"}; }
};
class Group final : public Differ, public Walker {
 public:
  Type Diff() const override { return ContentDiffer; }
  std::string StringIndent(std::string_view, std::string_view, const Output&) const override {
    return "";
  }
  std::vector<std::string> Strings() const override { return {}; }
  Walker* AsWalker() override { return this; }
  Error WalkChildren(WalkState& state) override {
    size_t n = state.path.size();
    state.path += ".inner";
    auto [replacement, err] = state.fn(this, &leaf_, state.path);
    state.path.resize(n);
    return err;
  }

 private:
  Leaf leaf_;
};

TEST(ChangesTest, CallersOwnWalkerGivesTheRestAsText) {
  auto [tree, err] = Diff(J(R"({"a":[1,2],"b":1})"), J(R"({"a":[1,3],"b":2})"));
  auto [root, walk_err] =
      walk(nullptr, std::move(tree), "", [](Differ*, Differ*, std::string_view path) -> WalkResult {
        if (path == ".b") return {std::make_unique<Group>(), Error()};
        return {};
      });
  std::vector<std::string> seen;
  EXPECT_FALSE(ForEachChange(*root, [&](const Change& c) {
    std::string path;
    for (const PathSegment& s : c.path) path += SegmentText(s);
    seen.push_back(path + "|" + std::string(c.tail) + "|" + (c.lhs.IsNull() ? "null" : "value"));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"<a>[1]||value", "<b>|.inner|null"}));
  auto [entries, report_err] = Report(root.get(), Opts());
  EXPECT_EQ(entries, (std::vector<std::string>{"- .a[1]: 2\n+ .a[1]: 3", "! .b.inner: leaf"}));
}

// Trees as deep as documents are walked without recursion.
TEST(ChangesTest, DeepTree) {
  constexpr int kDepth = 9000;
  std::string left(kDepth, '['), right(kDepth, '[');
  left += "1" + std::string(kDepth, ']');
  right += "2" + std::string(kDepth, ']');
  auto [root, err] = Diff(J(left), J(right));
  size_t depth = 0, count = 0;
  EXPECT_FALSE(ForEachChange(*root, [&](const Change& c) {
    ++count;
    depth = c.path.size();
  }));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(depth, static_cast<size_t>(kDepth));
}

// A random document of small values, nested objects and arrays, with keys
// drawn from a few that need escaping in the path text.
std::string RandomJson(std::mt19937& rng, int depth) {
  static const char* kKeys[] = {"a", "b", "", "x.y", "[0]", "s/t", "u~v", "q\\\"", "z"};
  static const char* kLeaves[] = {"1", "2", "null", "true", "\"t\"", "\"u\"", "[]", "{}"};
  int pick = static_cast<int>(rng() % 10);
  if (depth == 0 || pick < 4) return kLeaves[rng() % 8];
  std::string out;
  int n = static_cast<int>(rng() % 5);
  if (pick < 7) {
    out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + RandomJson(rng, depth - 1);
    return out + "]";
  }
  out = "{";
  for (int i = 0; i < n; ++i) {
    out += std::string(i ? "," : "") + "\"" + kKeys[rng() % 9] + "\":" + RandomJson(rng, depth - 1);
  }
  return out + "}";
}

// One change per report entry, in the same order, and each entry is led by
// the change's path.
TEST(ChangesTest, OneChangePerReportEntry) {
  std::mt19937 rng(7);
  size_t total = 0;
  for (int round = 0; round < 400; ++round) {
    std::string l = RandomJson(rng, 4), r = RandomJson(rng, 4);
    SCOPED_TRACE(l + " / " + r);
    std::vector<ConfigOpt> opts;
    if (round % 2) opts.push_back(UseSliceMyers());
    auto [root, err] = Diff(J(l), J(r), opts);
    ASSERT_FALSE(err);
    PruneTree(root, static_cast<Prune>(round % 4));
    auto [entries, report_err] = Report(root.get(), Opts());
    std::vector<const Differ*> nodes;
    std::vector<std::string> labels;
    EXPECT_FALSE(ForEachChange(*root, [&](const Change& c) {
      nodes.push_back(c.node);
      std::string label = " ";
      for (const PathSegment& s : c.path) {
        if (s.is_index) {
          label += "[" + std::to_string(s.index) + "]";
        } else {
          label += "." + jpath::EscapeKey(s.key_value);
        }
      }
      labels.push_back(label);
      EXPECT_EQ(c.kind == ChangeKind::kAdded, IsExcess(c.node));
    }));
    ASSERT_EQ(nodes.size(), entries.size());
    total += entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      // An entry is its marker, then the label.
      EXPECT_EQ(entries[i].compare(1, labels[i].size() + 2, labels[i] + ": "), 0) << entries[i];
    }
  }
  EXPECT_GT(total, 400u);  // the rounds are not mostly identical
}

// A document as a test's own mutable tree: a leaf's JSON text, or an
// array's elements, or an object's members (in no particular order).
struct Tree {
  enum Kind { kLeaf, kArray, kObject } kind = kLeaf;
  std::string leaf;
  std::vector<Tree> elements;
  std::vector<std::pair<std::string, Tree>> members;

  static Tree Of(const Value& v) {
    Tree t;
    if (v.type() == typedesc::JsonArray()) {
      t.kind = kArray;
      for (size_t i = 0; i < v.Len(); ++i) t.elements.push_back(Of(v.Element(i)));
    } else if (v.type() == typedesc::JsonObject()) {
      t.kind = kObject;
      for (size_t i = 0; i < v.ObjectSize(); ++i) {
        t.members.emplace_back(std::string(v.StringKey(i)), Of(v.StringValues()[i]));
      }
    } else {
      t.leaf = jsonString(v);
    }
    return t;
  }
  // The member of key `key`, or members.end().
  auto Find(std::string_view key) {
    return std::find_if(members.begin(), members.end(),
                        [&](const auto& m) { return m.first == key; });
  }
  friend bool operator==(Tree a, Tree b) {
    std::sort(a.members.begin(), a.members.end());
    std::sort(b.members.begin(), b.members.end());
    return a.kind == b.kind && a.leaf == b.leaf && a.elements == b.elements &&
           a.members == b.members;
  }
  friend bool operator<(const Tree& a, const Tree& b) { return a.leaf < b.leaf; }
};

// Applies `c` to `doc` as a patch made from the changes would: each index
// step addresses rhs_index, which holds once the changes before it in walk
// order are applied.
void Apply(Tree& doc, const Change& c) {
  Tree* at = &doc;
  for (size_t k = 0; k + 1 < c.path.size(); ++k) {
    const PathSegment& s = c.path[k];
    at = s.is_index ? &at->elements.at(s.rhs_index) : &at->Find(s.key)->second;
  }
  if (c.path.empty()) {
    doc = Tree::Of(c.rhs);
    return;
  }
  const PathSegment& last = c.path.back();
  if (last.is_index) {
    ASSERT_EQ(at->kind, Tree::kArray);
    ASSERT_LE(last.rhs_index, at->elements.size());
    auto pos = at->elements.begin() + static_cast<ptrdiff_t>(last.rhs_index);
    if (c.kind == ChangeKind::kAdded) {
      at->elements.insert(pos, Tree::Of(c.rhs));
    } else {
      ASSERT_LT(last.rhs_index, at->elements.size());
      if (c.kind == ChangeKind::kRemoved) {
        ASSERT_EQ(*pos, Tree::Of(c.lhs));
        at->elements.erase(pos);
      } else {
        *pos = Tree::Of(c.rhs);
      }
    }
    return;
  }
  ASSERT_EQ(at->kind, Tree::kObject);
  auto member = at->Find(last.key);
  if (c.kind == ChangeKind::kAdded) {
    at->members.emplace_back(std::string(last.key), Tree::Of(c.rhs));
  } else if (c.kind == ChangeKind::kRemoved) {
    at->members.erase(member);
  } else {
    member->second = Tree::Of(c.rhs);
  }
}

// Under every alignment, the changes applied in walk order at their right
// indices turn the left document into the right one.
TEST(ChangesTest, RightIndicesRebuildTheRightDocument) {
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    std::string l = RandomJson(rng, 4), r = RandomJson(rng, 4);
    // Wide arrays of few distinct elements, where alignments have work.
    if (round % 3 == 0) {
      l = "[" + RandomJson(rng, 2);
      r = "[" + RandomJson(rng, 2);
      for (int i = 0; i < 12; ++i) {
        l += "," + RandomJson(rng, 1);
        r += "," + RandomJson(rng, 1);
      }
      l += "]";
      r += "]";
    }
    SCOPED_TRACE(l + " / " + r);
    for (int align = 0; align < 3; ++align) {
      std::vector<ConfigOpt> opts;
      if (align == 1) opts.push_back(UseSliceMyers());
      if (align == 2) opts.push_back(UseSliceMyersPairing());
      auto [root, err] = Diff(J(l), J(r), opts);
      ASSERT_FALSE(err);
      Tree doc = Tree::Of(J(l));
      EXPECT_FALSE(ForEachChange(*root, [&](const Change& c) { Apply(doc, c); }));
      ASSERT_EQ(doc, Tree::Of(J(r))) << "alignment " << align;
    }
  }
}

}  // namespace
}  // namespace kestrel::diff
