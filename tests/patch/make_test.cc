// MakePatch and AppendMergePatch on small pairs: the operations, their
// paths and order, the tests of --check, pruned trees, and what a merge
// patch refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "kestrel/walk.h"

namespace kestrel::patch {
namespace {

// Decoded documents live as long as the test program, since trees and
// operations borrow from them.
Value J(std::string_view text) {
  // A deque does not relocate its elements when it grows at the end, so earlier documents stay put
  // while later calls add more.
  static std::deque<Document> docs;
  json::DecodeResult r = json::Decode(text, json::DecodeOptions{.exact = true});
  // ASSERT returns without a value and so compiles only in functions returning void. Here a failed
  // decode is recorded and the helper goes on with the document it got.
  EXPECT_FALSE(r.error) << text << ": " << r.error.Message();
  docs.push_back(std::move(r.doc));
  return docs.back().root;
}

enum class Align { kPosition, kMyers };

// Without an option the differ pairs array elements by position, and kMyers adds the option that
// pairs them by an edit script. The difference shows only in arrays.
std::unique_ptr<diff::Differ> Tree(std::string_view left, std::string_view right, Align align) {
  std::vector<diff::ConfigOpt> opts;
  if (align == Align::kMyers) opts.push_back(diff::UseSliceMyersPairing());
  auto [root, err] = diff::Diff(J(left), J(right), opts);
  EXPECT_FALSE(err) << err.Message();
  // A structured binding is not moved from implicitly on return, and a unique_ptr cannot be
  // copied, so the move has to be spelled out.
  return std::move(root);
}

// Returns the patch as compact text. Callers compare whole strings, so the order of the operations
// counts as much as their content.
std::string PatchText(diff::Differ& root, bool check = false) {
  std::vector<Operation> ops;
  Error err = MakePatch(root, {.check = check}, &ops);
  EXPECT_FALSE(err) << err.Message();
  std::string out;
  AppendPatch(ops, {.compact = true}, out);
  return out;
}

struct PatchCase {
  const char* name;
  const char* left;
  const char* right;
  Align align;
  const char* patch;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class PatchCases : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchCases, Operations) {
  const PatchCase& c = GetParam();
  auto root = Tree(c.left, c.right, c.align);
  EXPECT_EQ(PatchText(*root), c.patch);
}

constexpr Align kPos = Align::kPosition;
constexpr Align kMyers = Align::kMyers;

// Each index refers to the array as the operations before it have left it. In "myers removals",
// [0,1,2,3,4,5] loses /0 and becomes [1,2,3,4,5]; then /2 and /1 drop 3 and 2, giving [1,4,5], and
// /2 drops 5. Within one run the removals go from the back, so that the lower indices still hold.
// Object members come out sorted by key, whatever their order in the document. In paths "/"
// becomes ~1 and "~" becomes ~0, so the key "~1" is written ~01; an empty key adds just a slash,
// and the root is the empty path.
INSTANTIATE_TEST_SUITE_P(
    Make, PatchCases,
    ::testing::Values(
        PatchCase{"identical", R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2}]})", kMyers, "[]"},
        PatchCase{"members", R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":3,"d":4})", kPos,
                  R"([{"op":"replace","path":"/b","value":3},{"op":"remove","path":"/c"},)"
                  R"({"op":"add","path":"/d","value":4}])"},
        PatchCase{"escaped keys", R"({"a/b":1,"m~n":1,"":1,"~1":1})",
                  R"({"a/b":2,"m~n":2,"":2,"~1":2})", kPos,
                  R"([{"op":"replace","path":"/","value":2},)"
                  R"({"op":"replace","path":"/a~1b","value":2},)"
                  R"({"op":"replace","path":"/m~0n","value":2},)"
                  R"({"op":"replace","path":"/~01","value":2}])"},
        PatchCase{"nested empty key", R"({"":{"":1}})", R"({"":{"":[]}})", kPos,
                  R"([{"op":"replace","path":"//","value":[]}])"},
        PatchCase{"root scalar", "1", "2", kPos, R"([{"op":"replace","path":"","value":2}])"},
        PatchCase{"root type", "{}", "[]", kPos, R"([{"op":"replace","path":"","value":[]}])"},
        PatchCase{"tail removed from the back", "[1,2,3,4]", "[1]", kPos,
                  R"([{"op":"remove","path":"/3"},{"op":"remove","path":"/2"},)"
                  R"({"op":"remove","path":"/1"}])"},
        PatchCase{"tail added in order", "[1]", "[1,2,3]", kPos,
                  R"([{"op":"add","path":"/1","value":2},{"op":"add","path":"/2","value":3}])"},
        PatchCase{"inside elements", R"([{"a":1},{"a":1},{"a":1}])", R"([{"a":1},{"a":2},{"b":1}])",
                  kPos,
                  R"([{"op":"replace","path":"/1/a","value":2},{"op":"remove","path":"/2/a"},)"
                  R"({"op":"add","path":"/2/b","value":1}])"},
        PatchCase{"myers insertions", "[1,2,3]", "[0,1,2,9,3,4]", kMyers,
                  R"([{"op":"add","path":"/0","value":0},{"op":"add","path":"/3","value":9},)"
                  R"({"op":"add","path":"/5","value":4}])"},
        PatchCase{"myers removals", "[0,1,2,3,4,5]", "[1,4]", kMyers,
                  R"([{"op":"remove","path":"/0"},{"op":"remove","path":"/2"},)"
                  R"({"op":"remove","path":"/1"},{"op":"remove","path":"/2"}])"},
        PatchCase{"myers pairs containers", R"([1,{"a":1,"b":2},3])", R"([1,{"a":1},3])", kMyers,
                  R"([{"op":"remove","path":"/1/b"}])"},
        PatchCase{"myers pairs then adds", "[1,2,5]", "[1,3,4,6,5]", kMyers,
                  R"([{"op":"replace","path":"/1","value":3},{"op":"add","path":"/2","value":4},)"
                  R"({"op":"add","path":"/3","value":6}])"},
        PatchCase{"myers pairs then removes", "[1,2,3,4,5]", "[1,9,5]", kMyers,
                  R"([{"op":"replace","path":"/1","value":9},{"op":"remove","path":"/3"},)"
                  R"({"op":"remove","path":"/2"}])"},
        PatchCase{"myers pairs front to back", "[[1,2],[3],[4]]", "[[2],[4,5]]", kMyers,
                  R"([{"op":"remove","path":"/0/0"},{"op":"replace","path":"/1/0","value":4},)"
                  R"({"op":"add","path":"/1/1","value":5},{"op":"remove","path":"/2"}])"},
        PatchCase{"nested after a removal", "[0,1,[1,2]]", "[1,[2]]", kMyers,
                  R"([{"op":"remove","path":"/0"},{"op":"remove","path":"/1/0"}])"},
        PatchCase{"nested after an addition", "[1,[1]]", "[0,1,[1,2]]", kMyers,
                  R"([{"op":"add","path":"/0","value":0},{"op":"add","path":"/2/1","value":2}])"}),
    [](const ::testing::TestParamInfo<PatchCase>& info) {
      // Test names may hold only letters, digits and underscores, and must be unique in the suite.
      // "root type" becomes root_type, so two case names must differ in more than their
      // punctuation.
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name.push_back(std::isalnum(*p) ? *p : '_');
      return name;
    });

TEST(MakePatch, CheckTestsTheOldValueBeforeRemoveAndReplace) {
  auto root =
      Tree(R"({"a":1,"b":[1,2,3],"c":{"d":true}})", R"({"a":2,"b":[1],"c":{},"e":0})", kPos);
  // Each test comes directly before its operation, because a removal shifts what follows it. For
  // /b the value 3 is tested and removed at index 2 before 2 is tested and removed at index 1. The
  // added /e has no old value and gets no test.
  EXPECT_EQ(PatchText(*root, /*check=*/true),
            R"([{"op":"test","path":"/a","value":1},{"op":"replace","path":"/a","value":2},)"
            R"({"op":"test","path":"/b/2","value":3},{"op":"remove","path":"/b/2"},)"
            R"({"op":"test","path":"/b/1","value":2},{"op":"remove","path":"/b/1"},)"
            R"({"op":"test","path":"/c/d","value":true},{"op":"remove","path":"/c/d"},)"
            R"({"op":"add","path":"/e","value":0}])");
}

TEST(MakePatch, ValuesAreBorrowedFromTheDocuments) {
  // Calls Diff directly, without Tree, to keep hold of the right-hand value whose pointers are
  // compared below.
  Value left = J(R"({"a":[1],"b":"x"})");
  Value right = J(R"({"a":[1,[2]],"b":"y"})");
  auto [root, err] = diff::Diff(left, right, {});
  ASSERT_FALSE(err);
  std::vector<Operation> ops;
  ASSERT_FALSE(MakePatch(*root, {}, &ops));
  // The count has to be fatal, since the lines below index both operations.
  ASSERT_EQ(ops.size(), 2u);
  // Equal pointers show that the operation refers to the document's own value, where equal text
  // would also accept a copy. The first operation adds [2] to "a", the second replaces "b".
  EXPECT_EQ(ops[0].value.pointer(), right.MemberValue(0).Element(1).pointer());
  EXPECT_EQ(ops[1].value.pointer(), right.MemberValue(1).pointer());
}

// Pruning drops operations; the indices of the rest stay those of the
// document the patch applies to.
TEST(MakePatch, PrunedTrees) {
  struct Case {
    const char* left;
    const char* right;
    const char* ignore;  // a path as walks give it; "excess": every excess node
    const char* patch;
  } cases[] = {
      {R"({"a":[1,2,3],"b":1})", R"({"a":[1,2,3,4],"b":2,"c":0})", "excess",
       R"([{"op":"replace","path":"/b","value":2}])"},
      {"[1,2,3]", "[0,1,3,4]", "excess", R"([{"op":"remove","path":"/1"}])"},
      // The removal of element 1 is ignored: it stays, and so the change of
      // element 3 is at 3, not 2.
      {R"([0,1,2,{"a":1}])", R"([0,2,{"a":2}])", "[1]",
       R"([{"op":"replace","path":"/3/a","value":2}])"},
      // The addition of 1 is ignored: 2 goes where the array ends.
      {"[0]", "[0,1,2]", "[1]", R"([{"op":"add","path":"/1","value":2}])"},
      {R"({"a":1,"b":{"c":1,"d":1}})", R"({"a":2,"b":{"c":2,"d":2}})", ".b.c",
       R"([{"op":"replace","path":"/a","value":2},{"op":"replace","path":"/b/d","value":2}])"},
  };
  for (const Case& c : cases) {
    auto root = Tree(c.left, c.right, kMyers);
    // As a string_view, the comparisons below look at characters; two plain char pointers would be
    // compared by address.
    std::string_view ignore = c.ignore;
    auto [pruned, err] = diff::walk(
        nullptr, std::move(root), "",
        [&](diff::Differ*, diff::Differ* node, std::string_view path) -> diff::WalkResult {
          // The path has to match in full, so ".b.c" drops that member and leaves the change at
          // /b/d. With "excess", [1,2,3] to [0,1,3,4] loses the additions of 0 and 4. The removal
          // of 2 is left, at /1, because no 0 was put in front of it.
          bool drop = ignore == "excess" ? diff::IsExcess(node) : path == ignore;
          // A null node leaves the tree as it is at this point; otherwise the ignore node takes
          // the place of the change.
          return {drop ? diff::NewIgnore() : nullptr, Error()};
        });
    ASSERT_FALSE(err);
    EXPECT_EQ(PatchText(*pruned), c.patch) << c.left << " " << c.right << " " << c.ignore;
  }
}

struct MergeCase {
  const char* left;
  const char* right;
  const char* patch;  // compact; or the error's message
};

TEST(AppendMergePatch, Patches) {
  // Equal members are left out and removed ones become null. Null therefore cannot also be a new
  // value, which is what the error cases cover. Their wording depends on where the null sits: from
  // {"a":{}} the object is merged into and /a/b itself is named, while from {} the whole of /a is
  // set, so both /a and the null inside it are named. Nulls inside arrays are accepted, since an
  // array is set whole and its elements are not merged.
  const MergeCase cases[] = {
      {R"({"a":1,"b":[1]})", R"({"a":1,"b":[1]})", "{}"},
      // {} would turn them into {}: what keeps them is themselves.
      {"[1,2]", "[1,2]", "[1,2]"},
      {"1.0", "1", "1.0"},
      {"null", "null", "null"},
      {R"({"a":1,"b":2})", R"({"a":1,"c":3})", R"({"b":null,"c":3})"},
      {R"({"a":{"b":1,"x":0},"z":1})", R"({"a":{"b":2,"c":[null]},"z":1})",
       R"({"a":{"b":2,"c":[null],"x":null}})"},
      {R"({"a":{"b":{"c":1}},"d":1})", R"({"a":{"b":{"c":2}},"d":2})",
       R"({"a":{"b":{"c":2}},"d":2})"},
      // Any change inside an array sets the whole new array, once.
      {R"({"a":[1,{"b":1},3],"c":[]})", R"({"a":[0,{"b":2},4],"c":[]})", R"({"a":[0,{"b":2},4]})"},
      {R"({"a":[1]})", R"({"a":{"b":[1]}})", R"({"a":{"b":[1]}})"},
      {R"({"a":"x"})", R"({"a":{"b":{"c":[{"d":null}]}}})", R"({"a":{"b":{"c":[{"d":null}]}}})"},
      {"[1]", "[2]", "[2]"},
      {"1", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "null", "null"},
      {R"({"a":1})", "[]", "[]"},
      {R"({"a/b":1,"~":1})", R"({"a/b":2,"~":null})",
       "a merge patch cannot set /~0 to null: null removes the member"},
      {R"({"a":{"b":1}})", R"({"a":{"b":null}})",
       "a merge patch cannot set /a/b to null: null removes the member"},
      {R"({"a":{}})", R"({"a":{"b":null}})",
       "a merge patch cannot set /a/b to null: null removes the member"},
      {R"({})", R"({"a":{"b":{"c":null}}})",
       "a merge patch cannot set /a to an object that holds null at /a/b/c"},
      {R"({"a":[]})", R"({"a":{"b":1,"c":null}})",
       "a merge patch cannot set /a to an object that holds null at /a/c"},
      {"[]", R"({"a":null})",
       "a merge patch cannot set the document to an object that holds null at /a"},
  };
  for (const MergeCase& c : cases) {
    auto root = Tree(c.left, c.right, kMyers);
    // Text already in the string shows that a patch is appended and does not overwrite it.
    std::string out = "kept";
    Error err = AppendMergePatch(*root, {.compact = true}, out);
    // The table does not say which cases fail; the result picks the comparison. An unexpected
    // error does not match the patch text, and an unexpected success does not match the message,
    // so either one fails.
    if (err) {
      EXPECT_EQ(err.Message(), c.patch) << c.left << " " << c.right;
      EXPECT_EQ(out, "kept") << "an error appends nothing";
    } else {
      EXPECT_EQ(out, std::string("kept") + c.patch) << c.left << " " << c.right;
    }
  }
}

}  // namespace
}  // namespace kestrel::patch
