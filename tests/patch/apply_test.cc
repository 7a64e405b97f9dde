/*
 * Runs JSON Patch operations against small documents and compares the outcome with expected text,
 * values or error messages, then exercises the chunked array that takes the edits. Most tests are
 * tables: each row is parsed, handed to ApplyPatch with an arena and an output value, and the
 * result is printed compactly for comparison. The output starts as a marker value where a failure
 * is possible, so that a failed patch can be shown to leave it untouched. The last tests replace
 * text with computed expectations, since they work at the depth limit of the reader or on hundreds
 * of thousands of elements.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/patch.h"
#include "patch/overlay.h"
#include "patch/values.h"
#include "tests/patch/testing.h"

namespace kestrel::patch {
namespace {

using testing::Compact;
using testing::Documents;

// The directory comes from a macro that the build must define. A file that cannot be opened gives
// an empty string and no error here, so callers have to notice missing data themselves, as the
// count of cases in the appendix test does.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(KESTREL_PATCH_DATA) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Applies `patch` to `doc`; returns the compact result or the message.
std::string Apply(Documents& docs, std::string_view doc, std::string_view patch) {
  // The marker prints as "-1", which is how the failure branch recognises an output that was not
  // written. Result and message come back through the same string, so a table can expect either,
  // and an unexpected failure shows its message in place of the result.
  Value out = ValueBuilder::Float64(-1);
  Error e = ApplyPatch(docs.Parse(doc), docs.Parse(patch), docs.arena(), &out);
  // An Error converts to true when something went wrong, the opposite sense of ok().
  if (e) {
    EXPECT_EQ(Compact(out), "-1") << "a failure leaves *out alone";
    return e.Message();
  }
  return Compact(out);
}

TEST(ApplyPatchTest, Rfc6902AppendixA) {
  Documents docs;
  Value cases = docs.Parse(ReadData("rfc6902-appendix-a.json"));
  // The appendix has sixteen examples, A.1 to A.16. Without the exact count, a shortened data file
  // would make the loop pass while checking less.
  ASSERT_EQ(cases.Len(), 16u);
  for (size_t i = 0; i < cases.Len(); ++i) {
    const Value& c = cases.Element(i);
    std::string comment(FindMember(c, "comment")->AsString());
    const Value* patch = FindMember(c, "patch");
    // A.13's patch holds "op" twice, which is not a value: the reader keeps
    // the later member, and the operation left ("remove /baz") fails.
    Value text_patch;
    // FindMember gives null for an absent member, and here that selects the form of the case:
    // "patch" holds JSON, "patch_text" holds a string to be parsed. The parsed value is declared
    // outside this block because `patch` points to it until the end of the iteration.
    if (patch == nullptr) {
      text_patch = docs.Parse(FindMember(c, "patch_text")->AsString());
      patch = &text_patch;
    }
    Value out;
    Error e = ApplyPatch(*FindMember(c, "doc"), *patch, docs.arena(), &out);
    // A case without "expected" has to fail, and with kNotApplicable: rejecting the patch as
    // malformed would not satisfy the example. Successful results are compared with ValuesEqual,
    // and Compact only supplies text for the failure messages.
    if (const Value* expected = FindMember(c, "expected")) {
      ASSERT_TRUE(e.ok()) << comment << ": " << e.Message();
      EXPECT_TRUE(ValuesEqual(out, *expected)) << comment << ": " << Compact(out);
    } else {
      EXPECT_FALSE(e.ok()) << comment << ": " << Compact(out);
      ASSERT_NE(e.As<PatchError>(), nullptr) << comment;
      EXPECT_EQ(e.As<PatchError>()->kind, PatchError::Kind::kNotApplicable) << comment;
    }
  }
}

TEST(ApplyPatchTest, Operations) {
  struct Case {
    const char* doc;
    const char* patch;
    const char* result;
  };
  // Each operation works on the result of the one before, so indexes refer to the array as it then
  // stands. Moving "/0" to "/3" in [1,2,3,4] first leaves [2,3,4], where 3 is the end position,
  // and so gives [2,3,4,1]. In the same way, removing "/2" and then "/0" from [1,2,3] passes
  // through [1,2] and ends at [2].
  const Case cases[] = {
      // The whole document.
      {R"({"a":1})", R"([{"op":"replace","path":"","value":[1]}])", "[1]"},
      {R"({"a":1})", R"([{"op":"add","path":"","value":null}])", "null"},
      {"[]", "[]", "[]"},
      // Arrays: inserting before an index, at the end by index or "-".
      {"[1,2]", R"([{"op":"add","path":"/0","value":0}])", "[0,1,2]"},
      {"[1,2]", R"([{"op":"add","path":"/2","value":3},{"op":"add","path":"/-","value":4}])",
       "[1,2,3,4]"},
      {"[1,2,3]", R"([{"op":"remove","path":"/2"},{"op":"remove","path":"/0"}])", "[2]"},
      {"[[1]]", R"([{"op":"add","path":"/0/-","value":2}])", "[[1,2]]"},
      // Keys an array index would reject are plain keys of objects.
      {R"({"01":1})",
       R"([{"op":"replace","path":"/01","value":2},)"
       R"({"op":"add","path":"/-","value":3}])",
       R"({"01":2,"-":3})"},
      {R"({"":{"":1}})", R"([{"op":"replace","path":"//","value":2}])", R"({"":{"":2}})"},
      // Moves: the removal comes first, then the addition.
      {"[1,2,3,4]", R"([{"op":"move","from":"/0","path":"/3"}])", "[2,3,4,1]"},
      {"[1,2,3,4]", R"([{"op":"move","from":"/3","path":"/0"}])", "[4,1,2,3]"},
      {R"({"a":{"b":1}})", R"([{"op":"move","from":"/a","path":"/a"}])", R"({"a":{"b":1}})"},
      {R"({"a":{"b":{"c":1}}})", R"([{"op":"move","from":"/a/b","path":"/a"}])",
       R"({"a":{"c":1}})"},
      {R"({"a":[1]})", R"([{"op":"move","from":"/a","path":""}])", "[1]"},
      // A copy is a value of its own: changing one leaves the other alone.
      {R"({"a":{"b":[1]}})",
       R"([{"op":"copy","from":"/a","path":"/c"},{"op":"add","path":"/c/b/-","value":2},)"
       R"({"op":"add","path":"/a/b/0","value":0}])",
       R"({"a":{"b":[0,1]},"c":{"b":[1,2]}})"},
      {"[1]", R"([{"op":"copy","from":"","path":"/-"}])", "[1,[1]]"},
      // Tests compare values, not their spelling or member order.
      {R"({"a":{"x":1,"y":[1,{}]}})",
       R"([{"op":"test","path":"/a","value":{"y":[1.0,{}],"x":1e0}}])",
       R"({"a":{"x":1,"y":[1,{}]}})"},
      {R"({"a":null})", R"([{"op":"test","path":"/a","value":null}])", R"({"a":null})"},
      // A test sees what the operations before it did.
      {"[1]", R"([{"op":"add","path":"/-","value":{"k":2}},{"op":"test","path":"/1/k","value":2}])",
       R"([1,{"k":2}])"},
      // Members an operation does not define are ignored.
      {"[1]", R"([{"op":"remove","path":"/0","value":"ignored","from":7,"extra":{}}])", "[]"},
  };
  for (const Case& c : cases) {
    // Fresh documents for each row keep the cases independent: no value or arena memory carries
    // over from an earlier patch.
    Documents docs;
    EXPECT_EQ(Apply(docs, c.doc, c.patch), c.result) << c.doc << " + " << c.patch;
  }
}

// Results are compared as text here, so both the order of members and the spelling of numbers
// count. The keys of most documents are deliberately out of alphabetical order, which makes a
// result that was sorted on the way visible as a mismatch.
TEST(ApplyPatchTest, MemberOrderAndExactNumbers) {
  struct Case {
    const char* doc;
    const char* patch;
    const char* result;
  };
  // More than the members a mutable object looks through one by one.
  const char* wide = R"({"k17":17,"k16":16,"k15":15,"k14":14,"k13":13,"k12":12,"k11":11,)"
                     R"("k10":10,"k09":9,"k08":8,"k07":7,"k06":6,"k05":5,"k04":4,"k03":3,)"
                     R"("k02":2,"k01":1,"k00":0})";
  // Removing a member gives up its place: {"b","a","c"} without "b" and with "b" added again ends
  // as "a","c","b", while a replace or an add over an existing key keeps the position. In the
  // number row, 1E400 is beyond the range of a double and 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so neither would survive a round trip through one.
  const Case cases[] = {
      // The document's order; added members at the end, replaced ones
      // (by replace or by add) where they were.
      {R"({"b":1,"a":2,"c":3})", R"([{"op":"add","path":"/d","value":4}])",
       R"({"b":1,"a":2,"c":3,"d":4})"},
      {R"({"b":1,"a":2,"c":3})",
       R"([{"op":"replace","path":"/a","value":5},{"op":"add","path":"/c","value":6}])",
       R"({"b":1,"a":5,"c":6})"},
      {R"({"b":1,"a":2,"c":3})",
       R"([{"op":"remove","path":"/b"},{"op":"add","path":"/b","value":7}])",
       R"({"a":2,"c":3,"b":7})"},
      {R"({"b":1,"a":2,"c":3})", R"([{"op":"move","from":"/b","path":"/z"}])",
       R"({"a":2,"c":3,"z":1})"},
      {R"({"z":{"y":1,"x":2},"a":0})", R"([{"op":"add","path":"/z/w","value":{"q":1,"p":2}}])",
       R"({"z":{"y":1,"x":2,"w":{"q":1,"p":2}},"a":0})"},
      {wide,
       R"([{"op":"remove","path":"/k09"},{"op":"add","path":"/k09","value":"again"},)"
       R"({"op":"remove","path":"/k17"},{"op":"replace","path":"/k00","value":"zero"},)"
       R"({"op":"test","path":"/k05","value":5},{"op":"add","path":"/new","value":null}])",
       R"({"k16":16,"k15":15,"k14":14,"k13":13,"k12":12,"k11":11,"k10":10,"k08":8,"k07":7,)"
       R"("k06":6,"k05":5,"k04":4,"k03":3,"k02":2,"k01":1,"k00":"zero","k09":"again",)"
       R"("new":null})"},
      // Numbers are written as they were, and tested by their value.
      {R"({"n":1.50,"big":9007199254740993,"e":1E400,"z":-0.0})",
       R"([{"op":"add","path":"/x","value":0.10},{"op":"test","path":"/n","value":15e-1},)"
       R"({"op":"test","path":"/big","value":9007199254740993.0},)"
       R"({"op":"test","path":"/e","value":10e399},{"op":"test","path":"/z","value":0}])",
       R"({"n":1.50,"big":9007199254740993,"e":1E400,"z":-0.0,"x":0.10})"},
  };
  for (const Case& c : cases) {
    Documents docs;
    EXPECT_EQ(Apply(docs, c.doc, c.patch), c.result) << c.doc << " + " << c.patch;
  }
  // Many members added to one object: they too are found, replaced and
  // removed by key.
  std::string patch = "[";
  // Every generated operation ends in a comma, so the fixed operations appended below must follow
  // to close the list properly. With "a" and k0 to k11 the object reaches thirteen members before
  // the removals begin. Afterwards k5 still stands between k4 and k6, whereas k3 has moved to the
  // end.
  for (int i = 0; i < 12; ++i) {
    patch += R"({"op":"add","path":"/k)" + std::to_string(i) + R"(","value":)" + std::to_string(i) +
             "},";
  }
  patch += R"({"op":"remove","path":"/k3"},{"op":"add","path":"/k3","value":"3"},)"
           R"({"op":"replace","path":"/k5","value":"5"},{"op":"test","path":"/k11","value":11},)"
           R"({"op":"remove","path":"/k0"},{"op":"remove","path":"/a"}])";
  Documents many;
  EXPECT_EQ(Apply(many, R"({"a":0})", patch),
            R"({"k1":1,"k2":2,"k4":4,"k5":"5","k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,)"
            R"("k3":"3"})");
  Documents docs;
  // The two numbers, 2^53 + 1 and 2^53, become the same double. The test operation has to tell
  // them apart, so a comparison through doubles would let this patch succeed and return the
  // document instead of the message.
  EXPECT_EQ(Apply(docs, R"({"big":9007199254740993})",
                  R"([{"op":"test","path":"/big","value":9007199254740992}])"),
            "operation 0 (test /big): test failed");
}

TEST(ApplyPatchTest, Errors) {
  using K = PatchError::Kind;
  // `operation` is the zero-based index of the operation at fault, matching the number in the
  // message. It is also 0 when the patch as a whole is not an array and no single operation is to
  // blame.
  struct Case {
    const char* doc;
    const char* patch;
    K kind;
    size_t operation;
    const char* message;
  };
  // The rows also fix which complaint is given. When only the last step of a path is missing, the
  // message is a plain "path not found"; when an earlier step is missing, it names the first one,
  // so "/b/c/d" on {"a":{}} reports /b. In the last row the first move changes nothing and the
  // second turns the document into 1, so the failure belongs to operation 2.
  const Case cases[] = {
      // Not a patch document: found before anything applies.
      {"{}", R"({"op":"add"})", K::kInvalid, 0, "the patch is not an array of operations"},
      {"{}", R"([{"op":"test","path":"","value":{}}, 1])", K::kInvalid, 1,
       "operation 1: not an object"},
      {"{}", R"([{"path":"/a"}])", K::kInvalid, 0, "operation 0: missing \"op\""},
      {"{}", R"([{"op":1,"path":"/a"}])", K::kInvalid, 0, "operation 0: \"op\" is not a string"},
      {"{}", R"([{"op":"Add","path":"/a"}])", K::kInvalid, 0, "operation 0: unknown op \"Add\""},
      {"{}", R"([{"op":"add","value":1}])", K::kInvalid, 0, "operation 0 (add): missing \"path\""},
      {"{}", R"([{"op":"add","path":["a"],"value":1}])", K::kInvalid, 0,
       "operation 0 (add): \"path\" is not a string"},
      {"{}", R"([{"op":"add","path":"/a"}])", K::kInvalid, 0,
       "operation 0 (add /a): missing \"value\""},
      {"{}", R"([{"op":"replace","path":"/a"}])", K::kInvalid, 0,
       "operation 0 (replace /a): missing \"value\""},
      {"{}", R"([{"op":"test","path":"/a"}])", K::kInvalid, 0,
       "operation 0 (test /a): missing \"value\""},
      {"{}", R"([{"op":"move","path":"/a"}])", K::kInvalid, 0,
       "operation 0 (move /a): missing \"from\""},
      {"{}", R"([{"op":"copy","path":"/a","from":null}])", K::kInvalid, 0,
       "operation 0 (copy /a): \"from\" is not a string"},
      {"{}", R"([{"op":"remove","path":"a"}])", K::kInvalid, 0,
       "operation 0 (remove a): pointer \"a\" does not start with \"/\""},
      {"{}", R"([{"op":"copy","path":"/a","from":"/~2"}])", K::kInvalid, 0,
       "operation 0 (copy /a): \"from\": pointer \"/~2\" has a \"~\" not followed by \"0\" or "
       "\"1\""},
      // The patch is checked whole before it applies: the first operation
      // would fail too, but the document is never consulted.
      {"{}", R"([{"op":"remove","path":"/x"},{"op":"nop","path":""}])", K::kInvalid, 1,
       "operation 1: unknown op \"nop\""},

      // Does not apply.
      {R"({"a":{}})", R"([{"op":"remove","path":"/a/b"}])", K::kNotApplicable, 0,
       "operation 0 (remove /a/b): path not found"},
      {R"({"a":{}})", R"([{"op":"add","path":"/b/c","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /b/c): path not found: /b does not exist"},
      {R"({"a":{}})", R"([{"op":"add","path":"/b/c/d","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /b/c/d): path not found: /b does not exist"},
      {R"({"a":"s"})", R"([{"op":"add","path":"/a/b","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /a/b): path not found: /a is neither an object nor an array"},
      {R"({"a":1})", R"([{"op":"replace","path":"/b","value":1}])", K::kNotApplicable, 0,
       "operation 0 (replace /b): path not found"},
      {R"({"a":1})", R"([{"op":"test","path":"/a/0","value":1}])", K::kNotApplicable, 0,
       "operation 0 (test /a/0): path not found: /a is neither an object nor an array"},
      {R"({"a":1})", R"([{"op":"move","from":"/b","path":"/c"}])", K::kNotApplicable, 0,
       "operation 0 (move /c): from not found"},
      {R"({"a":1})", R"([{"op":"copy","from":"/b/c","path":"/c"}])", K::kNotApplicable, 0,
       "operation 0 (copy /c): from not found: /b does not exist"},
      {R"({"a":1})",
       R"([{"op":"move","from":"/a","path":"/a"}, {"op":"move","from":"/x",)"
       R"("path":"/x"}])",
       K::kNotApplicable, 1, "operation 1 (move /x): from not found"},
      {R"({"a":1})", R"([{"op":"test","path":"/a","value":"1"}])", K::kNotApplicable, 0,
       "operation 0 (test /a): test failed"},
      {R"({"a":[1,2]})", R"([{"op":"test","path":"/a","value":[2,1]}])", K::kNotApplicable, 0,
       "operation 0 (test /a): test failed"},
      {R"({"a":{"b":1}})", R"([{"op":"test","path":"/a","value":{"b":1,"c":2}}])",
       K::kNotApplicable, 0, "operation 0 (test /a): test failed"},
      {"[1,2]", R"([{"op":"add","path":"/3","value":0}])", K::kNotApplicable, 0,
       "operation 0 (add /3): index 3 is out of range: the document has 2 elements"},
      {R"({"a":[1]})", R"([{"op":"replace","path":"/a/1","value":0}])", K::kNotApplicable, 0,
       "operation 0 (replace /a/1): index 1 is out of range: /a has 1 element"},
      {R"({"a":[]})", R"([{"op":"remove","path":"/a/0"}])", K::kNotApplicable, 0,
       "operation 0 (remove /a/0): index 0 is out of range: /a has 0 elements"},
      {"[1]", R"([{"op":"test","path":"/99999999999999999999999","value":1}])", K::kNotApplicable,
       0,
       "operation 0 (test /99999999999999999999999): index 99999999999999999999999 is out of "
       "range: the document has 1 element"},
      {"[1,2]", R"([{"op":"remove","path":"/01"}])", K::kNotApplicable, 0,
       "operation 0 (remove /01): index \"01\" of the document has a leading zero"},
      {"[1,2]", R"([{"op":"add","path":"/00","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /00): index \"00\" of the document has a leading zero"},
      {"[[1]]", R"([{"op":"add","path":"/0/+1","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /0/+1): index \"+1\" of /0 is not a decimal number"},
      {"[1]", R"([{"op":"test","path":"/1e0","value":1}])", K::kNotApplicable, 0,
       "operation 0 (test /1e0): index \"1e0\" of the document is not a decimal number"},
      {"[1]", R"([{"op":"test","path":"/","value":1}])", K::kNotApplicable, 0,
       "operation 0 (test /): index \"\" of the document is not a decimal number"},
      {"[1]", R"([{"op":"remove","path":"/-"}])", K::kNotApplicable, 0,
       "operation 0 (remove /-): index \"-\" names no element of the document"},
      {"[[1]]", R"([{"op":"add","path":"/-/0","value":1}])", K::kNotApplicable, 0,
       "operation 0 (add /-/0): index \"-\" names no element of the document"},
      {"[1]", R"([{"op":"copy","from":"/-","path":"/0"}])", K::kNotApplicable, 0,
       "operation 0 (copy /0): index \"-\" names no element of the document"},
      {R"({"a":{"b":{}}})", R"([{"op":"move","from":"/a","path":"/a/b/c"}])", K::kNotApplicable, 0,
       "operation 0 (move /a/b/c): cannot move /a into its own child"},
      {R"({"a":1})", R"([{"op":"move","from":"","path":"/b"}])", K::kNotApplicable, 0,
       "operation 0 (move /b): cannot move the document into its own child"},
      {R"({"a":1})", R"([{"op":"remove","path":""}])", K::kNotApplicable, 0,
       "operation 0 (remove \"\"): cannot remove the whole document"},
      {R"({"a":1})",
       R"([{"op":"move","from":"","path":""},{"op":"move","from":"/a","path":""},)"
       R"({"op":"remove","path":""}])",
       K::kNotApplicable, 2, "operation 2 (remove \"\"): cannot remove the whole document"},
  };
  for (const Case& c : cases) {
    Documents docs;
    Value out = ValueBuilder::Float64(-1);
    Error e = ApplyPatch(docs.Parse(c.doc), docs.Parse(c.patch), docs.arena(), &out);
    ASSERT_TRUE(e) << c.patch;
    EXPECT_EQ(e.Message(), c.message) << c.patch;
    const PatchError* detail = e.As<PatchError>();
    // As gives null for an error of another type, so this must stop the test before the fields are
    // read.
    ASSERT_NE(detail, nullptr) << c.patch;
    EXPECT_EQ(detail->kind, c.kind) << c.patch;
    EXPECT_EQ(detail->operation, c.operation) << c.patch;
    // This holds also for rows where earlier operations succeeded: a patch that fails at operation
    // 1 or 2 must not hand out the partly changed document.
    EXPECT_EQ(Compact(out), "-1") << c.patch;
  }
}

TEST(ApplyPatchTest, DocumentIsNotChangedAndUntouchedPartsAreShared) {
  Documents docs;
  Value doc = docs.Parse(R"({"a":[1,{"k":2}],"b":{"c":[3]}})");
  // The text is taken before the patch runs. If it were made afterwards, a document changed in
  // place would be compared with itself.
  std::string before = Compact(doc);
  Value out;
  ASSERT_TRUE(ApplyPatch(doc,
                         docs.Parse(R"([{"op":"replace","path":"/a/1/k","value":5},)"
                                    R"({"op":"remove","path":"/a/0"}])"),
                         docs.arena(), &out)
                  .ok());
  EXPECT_EQ(Compact(out), R"({"a":[{"k":5}],"b":{"c":[3]}})");
  EXPECT_EQ(Compact(doc), before);
  // Neither path leads into "b", so the result must refer to the very same storage, not to an
  // equal copy. Printing both values could not show the difference.
  EXPECT_EQ(FindMember(out, "b")->pointer(), FindMember(doc, "b")->pointer());
}

TEST(ApplyPatchTest, DeepDocuments) {
  // As deep as the reader goes (the patch holds the document two levels
  // down): the walk along a path, the test's comparison and the making of
  // the result use no call stack per level.
  constexpr int kDepth = 9998;
  // The brackets add up to 9998 arrays around the 1, and the patch's own array and operation
  // object bring the nesting to 10000. The path has 9998 steps and so ends at the number itself.
  std::string doc = std::string(kDepth - 1, '[') + "[1]" + std::string(kDepth - 1, ']');
  std::string path;
  for (int i = 0; i < kDepth; ++i) path += "/0";
  std::string patch = R"([{"op":"test","path":"","value":)" + doc + R"(},)" +
                      R"({"op":"replace","path":")" + path + R"(","value":2},)" +
                      R"({"op":"copy","from":"/0","path":"/-"}])";
  Documents docs;
  Value out;
  Error e = ApplyPatch(docs.Parse(doc), docs.Parse(patch), docs.arena(), &out);
  ASSERT_TRUE(e.ok()) << e.Message();
  // The copy duplicates the first element of the outermost array, which is one level shallower
  // than the document: 9997 arrays around the 2. The result holds it twice and is no deeper than
  // the input.
  std::string inner = std::string(kDepth - 2, '[') + "[2]" + std::string(kDepth - 2, ']');
  EXPECT_EQ(Compact(out), "[" + inner + "," + inner + "]");
}

TEST(ChunkedArrayTest, MatchesAVectorUnderInsertsAndRemovals) {
  // Enough elements for many chunks, and edits at every kind of place:
  // the front, chunk edges, the end, going forward and back.
  std::vector<Value> model;
  for (int i = 0; i < 3000; ++i) model.push_back(ValueBuilder::Int(i));
  ChunkedArray array(model.data(), model.size());
  uint64_t seed = 7;
  auto next = [&] {
    // A fixed seed makes every run repeat the same edits. The multiplication wraps in unsigned
    // arithmetic, which is well defined, and the shift keeps the upper 31 bits because the low
    // bits of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int step = 0; step < 20000; ++step) {
    size_t r = next();
    // Roughly two steps in three insert, so the array grows by several thousand elements over the
    // run. An empty model forces an insertion, which keeps the removal branch from taking a
    // remainder by zero.
    if (r % 3 != 0 || model.empty()) {
      // The position may equal the size, meaning an append. Every seventh step appends on purpose,
      // since a random position would rarely hit the end.
      size_t at = step % 7 == 0 ? model.size() : next() % (model.size() + 1);
      Value v = ValueBuilder::Int(10000 + step);
      model.insert(model.begin() + at, v);
      array.Insert(at, v);
    } else {
      size_t at = next() % model.size();
      // Erase returns the removed element, so the model's element is read before it is erased in
      // turn.
      ASSERT_EQ(array.Erase(at).AsInt(), model[at].AsInt());
      model.erase(model.begin() + at);
    }
    ASSERT_EQ(array.size(), model.size());
    if (step % 1000 == 0) {
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(array.At(i).AsInt(), model[i].AsInt());
    }
  }
  // Walking the chunks in order must give the whole sequence. The final count catches chunks that
  // hold fewer elements than the model, which the comparisons inside the loop would miss.
  size_t i = 0;
  for (const auto& chunk : array.chunks()) {
    EXPECT_LT(chunk.size(), 2 * ChunkedArray::kChunk);
    for (const Value& v : chunk) EXPECT_EQ(v.AsInt(), model[i++].AsInt());
  }
  EXPECT_EQ(i, model.size());
}

TEST(ApplyPatchTest, ManyInsertsIntoALargeArray) {
  // 20000 insertions into an array of 200000 elements, front to back and
  // back to front: a copy of the array per operation would move 4e9
  // elements; the overlay moves at most a chunk's worth each.
  constexpr size_t kSize = 200000;
  constexpr size_t kInserts = 20000;
  Arena arena;
  ValueBuilder b(arena);
  Value doc = b.NewArray(typedesc::JsonArray(), kSize);
  for (size_t i = 0; i < kSize; ++i) ValueBuilder::SetElement(doc, i, ValueBuilder::Float64(i));
  Value add = b.String("add");
  // Both directions patch the same `doc`, which works only because applying a patch leaves its
  // input unchanged.
  for (bool forward : {true, false}) {
    std::vector<Value> ops;
    for (size_t j = 0; j < kInserts; ++j) {
      // Insertion k carries the value -1 - k whichever way the loop runs, so its final place can
      // be checked from k alone. The largest path is 199990, within the original array, so each
      // index is valid in either direction.
      size_t k = forward ? j : kInserts - 1 - j;
      std::pair<Value, Value> members[] = {
          {b.String("op"), add},
          {b.String("path"), b.String("/" + std::to_string(10 * k))},
          {b.String("value"), ValueBuilder::Float64(-1.0 - k)}};
      ops.push_back(b.Object(typedesc::JsonObject(), members));
    }
    Value out;
    ASSERT_TRUE(ApplyPatch(doc, b.Array(typedesc::JsonArray(), ops), arena, &out).ok());
    // Insertion k lands at 10k going forward (the later ones come after
    // it) and at 11k going back (the k before it came later); the
    // document's elements fill the rest in order.
    size_t stride = forward ? 10 : 11;
    ASSERT_EQ(out.Len(), kSize + kInserts);
    double original = 0;
    for (size_t i = 0; i < out.Len(); ++i) {
      // The bound on i / stride matters going forward: insertions end at index 199990, and index
      // 200000, though a multiple of 10, holds an element of the document. `original` advances
      // only when such an element is expected, so it counts through 0 to 199999 across the gaps.
      // Going back, k = 3 was inserted at 30 and pushed to 33 by the three after it.
      double want = i % stride == 0 && i / stride < kInserts ? -1.0 - i / stride : original++;
      ASSERT_EQ(out.Element(i).AsFloat64(), want) << i << (forward ? " forward" : " back");
    }
  }
}

}  // namespace
}  // namespace kestrel::patch
