// Rendering of decoded JSON pairs: the indented layouts, the compact listing
// and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diff/node.h"
#include "kestrel/diff.h"
#include "kestrel/report.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::J;
using testing::Opts;

// One pair of JSON texts with the options to render it and the exact text expected. In `want` the
// first column of every line is the marker: a blank for kept, `-` for the left side, `+` for the
// right. The last line ends without a newline.
struct RenderCase {
  const char* name;
  const char* lhs;
  const char* rhs;
  Output output;
  const char* want;
};

TEST(RenderTest, IndentedLayouts) {
  // `Opts` takes the indent, then JSON form, then type names. Identical containers stay on one
  // line (`b: [1 2]`), while changed ones open up. Keys come out in byte order, hence 10, 9, B, a,
  // b. In JSON form a removed line keeps its comma when its added line follows: `-  2,` then `+
  // 3`. For -0 against 0 there is one kept line, showing the left side's text.
  const RenderCase cases[] = {
      {"overview", R"({"a": 1, "b": [1, 2]})", R"({"a": 2, "b": [1, 2], "c": true})", Opts(),
       " map[\n-  a: 1\n+  a: 2\n   b: [1 2]\n+  c: true\n ]"},
      {"object members", R"({"a": 1, "b": {"c": true}, "d": "x"})",
       R"({"a": 2, "b": {"c": true}, "e": null})", Opts(),
       " map[\n-  a: 1\n+  a: 2\n   b: map[c:true]\n-  d: x\n+  e: <nil>\n ]"},
      {"object members json", R"({"a": 1, "b": {"c": true}, "d": "x"})",
       R"({"a": 2, "b": {"c": true}, "e": null})", Opts("  ", true),
       " {\n-  \"a\": 1,\n+  \"a\": 2,\n   \"b\": {\"c\":true},\n-  \"d\": \"x\",\n+  \"e\": "
       "null\n }"},
      {"nested object", R"({"o": {"x": 1}})", R"({"o": {"x": 2}})", Opts(),
       " map[\n   o: map[\n-    x: 1\n+    x: 2\n   ]\n ]"},
      {"nested object json", R"({"o": {"x": 1}, "p": 1})", R"({"o": {"x": 2}, "p": 1})",
       Opts("  ", true), " {\n   \"o\": {\n-    \"x\": 1,\n+    \"x\": 2\n   },\n   \"p\": 1\n }"},
      {"arrays", "[[1], 2, 3]", "[[1, 2], 2]", Opts(),
       " [\n   [\n     1\n+    2\n   ]\n   2\n-  3\n ]"},
      {"arrays json", "[1, 2]", "[1, 3]", Opts("  ", true), " [\n   1,\n-  2,\n+  3\n ]"},
      {"identical scalar", "1", "1", Opts(), " 1"},
      {"changed scalar", "1", "2", Opts(), "-1\n+2"},
      {"changed scalar typed", "1", "2", Opts("  ", false, true), "-float64 1\n+float64 2"},
      {"changed scalar json", "1", "2", Opts("  ", true), "-1,\n+2"},
      {"string against number", "\"1\"", "1", Opts(), "-1\n+1"},
      {"string against number json", "\"1\"", "1", Opts("  ", true), "-\"1\",\n+1"},
      {"null against null", "null", "null", Opts(), " <nil>"},
      {"null against null json", "null", "null", Opts("  ", true), " null"},
      {"null against null typed", "null", "null", Opts("  ", false, true), " <nil> <nil>"},
      {"null against number", "null", "1", Opts(), "-<nil>\n+1"},
      {"object against number", R"({"a":[1]})", "1", Opts(), "-map[a:[1]]\n+1"},
      {"array against object", "[]", "{}", Opts(), "-[]\n+map[]"},
      {"empty objects", "{}", "{}", Opts(), " map[]"},
      {"empty arrays json", "[]", "[]", Opts("  ", true), " []"},
      {"missing member default indent", R"({"a": 1})", "{}", Opts("\t"), " map[\n-\ta: 1\n ]"},
      {"key order", R"({"a":1,"b":1,"B":1,"10":1,"9":1})", R"({"a":2,"b":2,"B":2,"10":2,"9":2})",
       Opts(""),
       " map[\n-10: 1\n+10: 2\n-9: 1\n+9: 2\n-B: 1\n+B: 2\n-a: 1\n+a: 2\n-b: 1\n+b: 2\n ]"},
      {"quoted keys json", R"({"q\"k": 1})", R"({"q\"k": 2})", Opts("  ", true),
       " {\n-  \"q\\\"k\": 1,\n+  \"q\\\"k\": 2\n }"},
      {"bare keys plain", R"({"q\"k": 1})", R"({"q\"k": 2})", Opts(),
       " map[\n-  q\"k: 1\n+  q\"k: 2\n ]"},
      {"types in opening lines", R"({"a": [1]})", R"({"a": [2]})", Opts("  ", false, true),
       " map[string]interface {} map[\n   a: []interface {} [\n-    float64 1\n+    float64 2\n   "
       "]\n ]"},
      {"excess elements", "[]", "[1, 2]", Opts(), " [\n+  1\n+  2\n ]"},
      {"missing elements", "[1, 2, 3]", "[1]", Opts(), " [\n   1\n-  2\n-  3\n ]"},
      {"negative zero", "-0", "0", Opts(), " -0"},
  };
  for (const RenderCase& c : cases) {
    auto [root, err] = Diff(J(c.lhs), J(c.rhs));
    // A failed assertion leaves the whole test here, before `root` is used; a wrong rendering
    // below only marks its case by name and lets the rest run.
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(root->StringIndent("", "", c.output), c.want) << c.name;
  }
}

TEST(RenderTest, KeyAndPrefixLeadTheLines) {
  auto [root, err] = Diff(J("1"), J("2"));
  // The marker stays in the first column, the prefix follows it and the key comes last, on both
  // lines of a changed scalar.
  EXPECT_EQ(root->StringIndent("a: ", "\t", Opts()), "-\ta: 1\n+\ta: 2");
}

TEST(RenderTest, Strings) {
  auto [root, err] = Diff(J(R"({"a": 1, "b": {"c": true}, "o": {"x": 1}})"),
                          J(R"({"a": 2, "b": {"c": true}, "d": null, "o": {"x": 2}})"));
  // Unlike the indented layout, this listing puts the marker after the keys, and nesting shows as
  // accumulated keys instead of indentation: `x` inside `o` gives `o: x: - float64 1`. The closing
  // line of a nested object carries its key too.
  std::vector<std::string> want = {"{",
                                   "a: - float64 1",
                                   "a: + float64 2",
                                   "b:   map[string]interface {} map[c:true]",
                                   "d: + <nil> <nil>",
                                   "o: {",
                                   "o: x: - float64 1",
                                   "o: x: + float64 2",
                                   "o: }",
                                   "}"};
  EXPECT_EQ(root->Strings(), want);

  auto [arr, e2] = Diff(J("[1, [2]]"), J("[1, [3], 4]"));
  // Array elements add no key or index, so nested brackets stand alone on their lines. Elements
  // pair by position: [2] against [3] opens up, and the surplus 4 is a plain addition.
  std::vector<std::string> want_arr = {"[",           "  float64 1", "[",           "- float64 2",
                                       "+ float64 3", "]",           "+ float64 4", "]"};
  EXPECT_EQ(arr->Strings(), want_arr);

  auto [types_node, e3] = Diff(J("null"), J("1"));
  // Values of different types still give a removed and an added line. Null prints twice because
  // its type and its value both read `<nil>`.
  EXPECT_EQ(types_node->Strings(), (std::vector<std::string>{"- <nil> <nil>", "+ float64 1"}));
  auto [same, e4] = Diff(J("1"), J("1"));
  EXPECT_EQ(same->Strings(), (std::vector<std::string>{"  float64 1"}));
}

// Returns one string per change, in the order `Report` gives them. Errors from `Diff` are not
// checked here, so callers should pass only documents that compare without one.
std::vector<std::string> ReportOf(const char* l, const char* r, Output out = Opts()) {
  auto [root, err] = Diff(J(l), J(r));
  auto [lines, report_err] = Report(root.get(), out);
  EXPECT_FALSE(report_err);
  return lines;
}

TEST(ReportTest, EntriesInWalkOrder) {
  // A changed pair is a single entry holding two lines, while a lone removal or addition has one.
  // Equal parts such as `.b[0]` leave no entry.
  EXPECT_EQ(ReportOf(R"({"a": 1, "b": [1, 2], "c": {"d": "x"}})",
                     R"({"a": 2, "b": [1], "c": {"d": 5}, "e": true})"),
            (std::vector<std::string>{"- .a: 1\n+ .a: 2", "- .b[1]: 2", "- .c.d: x\n+ .c.d: 5",
                                      "+ .e: true"}));
  // At the root the path is empty, so the marker is followed directly by the colon.
  EXPECT_EQ(ReportOf("1", "2"), (std::vector<std::string>{"- : 1\n+ : 2"}));
  EXPECT_EQ(ReportOf("{}", "[]"), (std::vector<std::string>{"- : map[]\n+ : []"}));
  EXPECT_TRUE(ReportOf(R"({"a": [1, {"b": 2}]})", R"({"a": [1, {"b": 2}]})").empty());
  // Keys that are empty or contain a dot are quoted in the path; a bare `.a.b` would read as `b`
  // inside `a`.
  EXPECT_EQ(ReportOf(R"({"a.b": {"": [0, 1]}})", R"({"a.b": {"": [0, 2]}})"),
            (std::vector<std::string>{"- .\"a.b\".\"\"[1]: 1\n+ .\"a.b\".\"\"[1]: 2"}));
  Output json_values = Opts();
  // Only the values change form: the strings gain quotes, the path stays as it was.
  json_values.JSONValues = true;
  EXPECT_EQ(ReportOf(R"({"a": "x"})", R"({"a": "y"})", json_values),
            (std::vector<std::string>{"- .a: \"x\"\n+ .a: \"y\""}));
}

TEST(InvariantTest, DocumentAgainstItselfIsIdenticalWithEmptyReport) {
  const char* docs[] = {"null", "[]", "{}", R"({"a":[1,{"b":null,"c":"é"}],"d":-0.5e3})",
                        "[[[[]]],{},\"\"]"};
  for (const char* doc : docs) {
    // Both sides are the same `Value`, not two decodings of one text.
    Value v = J(doc);
    auto [root, err] = Diff(v, v);
    EXPECT_EQ(root->Diff(), Identical) << doc;
    auto [lines, e] = Report(root.get(), Opts());
    EXPECT_TRUE(lines.empty()) << doc;
  }
}

// Collects what a rendering hands out; fails every write from the n-th on.
class RecordingSink final : public Sink {
 public:
  // `fail_from` is the number of writes accepted before failures begin: 1 accepts the first and
  // refuses the second, 0 refuses them all. A negative value never fails.
  explicit RecordingSink(int fail_from = -1) : fail_from_(fail_from) {}
  bool Write(std::string_view data) override {
    // Counted before the failure check, so refused writes are included; the tests rely on this to
    // see whether rendering went on after a refusal.
    ++writes;
    if (fail_from_ >= 0 && writes > fail_from_) return false;
    text.append(data);
    return true;
  }
  std::string text;
  int writes = 0;

 private:
  int fail_from_;
};

TEST(WriteIndentTest, LargeRenderingGoesOutInPiecesAndStopsAtAFailedWrite) {
  std::string lhs = "[", rhs = "[";
  // Every element differs, and each pair renders as two lines of 10 bytes with their newlines,
  // about 4 MB in all, enough to need several writes.
  for (int i = 0; i < 200000; ++i) {
    lhs += (i ? ",\"abcdef\"" : "\"abcdef\"");
    rhs += (i ? ",\"ghijkl\"" : "\"ghijkl\"");
  }
  lhs += "]";
  rhs += "]";
  auto [root, err] = Diff(J(lhs), J(rhs));
  ASSERT_FALSE(err);
  std::string whole = root->StringIndent("", "", Opts());

  RecordingSink sink;
  EXPECT_TRUE(WriteIndent(sink, *root, "", "", Opts()));
  EXPECT_GT(sink.writes, 1);
  // The joined pieces must equal the rendering made in one go, so nothing is lost or repeated
  // where the output is split.
  EXPECT_EQ(sink.text, whole);

  // Accepts one piece and refuses the next, so the failure falls in the middle of the rendering.
  RecordingSink failing(1);
  EXPECT_FALSE(WriteIndent(failing, *root, "", "", Opts()));
  EXPECT_EQ(failing.writes, 2);  // nothing more is handed over after the failure
}

// A deep descent is all opening lines until its bottom; they go out as they
// are made, so no piece is much larger than the flush threshold, whatever
// the depth and the indentation.
TEST(WriteIndentTest, DeepChainNeverPilesUp) {
  constexpr int kDepth = 1000;
  const std::string indent(16, ' ');  // opening lines of 8 MB in all
  std::string open(kDepth, '['), close(kDepth, ']');
  // Only the innermost scalar differs, so every enclosing array counts as changed and gets an
  // opening line of its own, each one indent longer than the last.
  auto [root, err] = Diff(J(open + "1" + close), J(open + "2" + close));
  ASSERT_FALSE(err);
  Output out = Opts(indent);
  std::string whole = root->StringIndent("", "", out);

  // Tracks the size of the largest single write. The text is kept as well, so that the size limit
  // cannot be met by dropping output.
  struct LargestPiece final : public Sink {
    bool Write(std::string_view data) override {
      largest = std::max(largest, data.size());
      text.append(data);
      return true;
    }
    size_t largest = 0;
    std::string text;
  } sink;
  EXPECT_TRUE(WriteIndent(sink, *root, "", "", out));
  EXPECT_EQ(sink.text, whole);
  // A piece goes out once the buffer is past kFlushAt, at the latest after
  // the next node: the differing leaf, which writes its two lines at once.
  size_t longest_line = 2 + kDepth * indent.size();
  EXPECT_LE(sink.largest, RenderContext::kFlushAt + 2 * longest_line);
}

}  // namespace
}  // namespace kestrel::diff
