/*
 * Pins down the exact bytes of the JSON and patch writers. Values are decoded from text by
 * Documents or built by ValueBuilder, then written to a string by AppendJson and AppendPatch or to
 * a sink by WriteJson and WritePatch. An Arena or Documents is declared before the values made
 * from it, so it outlives them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/patch.h"
#include "tests/patch/testing.h"

namespace kestrel::patch {
namespace {

using testing::Compact;
using testing::Documents;

TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The control-character row passes its length, 3, because a std::string made from the bare
  // literal would stop at the leading NUL. Further rows fix what stays raw, such as "/", "<", DEL
  // and U+2028.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      // Only what JSON requires is escaped.
      {"<a href='x'>&</a> / \x7f", "\"<a href='x'>&</a> / \x7f\""},
      {"é\u2028中😀", "\"é\u2028中😀\""},
      {"a\"b\nc", R"("a\"b\nc")"},
  };
  Arena arena;
  ValueBuilder b(arena);
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(b.String(c.text)), c.json);
    // Keys are written alike.
    Value key = b.String(c.text);
    Value object =
        b.Object(typedesc::JsonObject(), std::vector<std::pair<Value, Value>>{{key, Value()}});
    EXPECT_EQ(Compact(object), "{" + c.json + ":null}");
  }
}

TEST(WriterTest, Layout) {
  Documents docs;
  Value v = docs.Parse(R"({"a": 1, "b": [1, [], {}, {"c": null}], "d": "x"})");
  std::string out;
  AppendJson(v, {}, out);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": \"x\"\n"
            "}");
  // Text already in the string is kept and does not shift the layout: lines are indented by depth
  // alone, one tab per level.
  out = "prefix ";
  WriteOptions tab;
  tab.indent = "\t";
  AppendJson(docs.Parse("[[true]]"), tab, out);
  EXPECT_EQ(out, "prefix [\n\t[\n\t\ttrue\n\t]\n]");
  EXPECT_EQ(Compact(v), R"({"a":1,"b":[1,[],{},{"c":null}],"d":"x"})");
  out.clear();
  AppendJson(docs.Parse("false"), {}, out);
  EXPECT_EQ(out, "false");
}

TEST(WriterTest, ExactNumbersAndDocumentOrder) {
  Documents docs;
  const char* texts[] = {
      "[1.0,-0,1E+2,9007199254740993,1e400,0.1e-5,-123.4500]",
      R"({"b":1,"a":{"d":[],"c":{}},"":0,"aa":-1})",
      R"({"z":{"y":{"x":{"w":1}}},"a":[{"c":1,"b":2}]})",
  };
  // Comparing with the input itself shows that number texts such as "1E+2" and "-0" are not
  // normalized and that members are not sorted: "b" stays before "a".
  for (const char* text : texts) EXPECT_EQ(Compact(docs.Parse(text)), text);
  // Of a repeated key the later member is kept, where it was written.
  EXPECT_EQ(Compact(docs.Parse(R"({"a":1,"b":2,"a":3})")), R"({"b":2,"a":3})");
}

TEST(WriterTest, Float64ShortestForm) {
  struct Case {
    double d;
    std::string json;
  };
  // Each text has the fewest significant digits that read back as the same double. The literal
  // 9007199254740993.0 is already rounded to 9007199254740992 before the writer sees it. Whole
  // numbers switch to an exponent between 1e20 and 1e21.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compact(ValueBuilder::Float64(c.d)), c.json);
}

TEST(WriterTest, DeepNestingUsesNoCallStack) {
  // Far deeper than the reader allows: the writer walks with a stack of
  // its own.
  constexpr int kDepth = 200000;
  Arena arena;
  ValueBuilder b(arena);
  Value v = ValueBuilder::Float64(1);
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      v = b.Array(typedesc::JsonArray(), std::vector<Value>{v});
    } else {
      v = b.Object(typedesc::JsonObject(),
                   std::vector<std::pair<Value, Value>>{{b.String("k"), v}});
    }
  }
  std::string out = Compact(v);
  // An array level adds "[" and "]", 2 bytes, and an object level adds its braces, "k" in quotes
  // and a colon, 6 bytes; 100000 of each plus the innermost "1" make 800001. The last step, i =
  // 199999, is odd, so an object is outermost.
  ASSERT_EQ(out.size(), kDepth / 2 * (2 + 6) + 1);
  EXPECT_EQ(out.substr(0, 8), "{\"k\":[{\"");
  EXPECT_EQ(out.substr(out.size() - 4), "]}]}");
}

TEST(WriterTest, LargeTextsAppendToWhatIsThere) {
  // Past the size at which the writer leaves the string for a block of its
  // own, and back: the text lands after what the string held.
  constexpr size_t kElements = 1 << 20;
  Arena arena;
  ValueBuilder b(arena);
  Value element = b.String("a\tb");
  Value v = b.NewArray(typedesc::JsonArray(), kElements);
  for (size_t i = 0; i < kElements; ++i) ValueBuilder::SetElement(v, i, element);
  std::string out = "before ";
  AppendJson(v, {}, out);
  std::string line = "  \"a\\tb\",\n";
  // The last element has "\n" where the others have ",\n", and "]" follows.
  ASSERT_EQ(out.size(), 7 + 2 + kElements * line.size());
  EXPECT_EQ(out.substr(0, 9 + line.size()), "before [\n" + line);
  EXPECT_EQ(out.substr(out.size() - 10), "  \"a\\tb\"\n]");
  // Looks at 256 lines, 4099 apart, so that text shifted in the middle shows even when the size
  // and both ends are right. Of each line's 10 bytes the closing ",\n" is left out.
  for (size_t i = 0; i < kElements; i += 4099) {
    ASSERT_EQ(out.compare(9 + i * line.size(), line.size() - 2, line, 0, line.size() - 2), 0) << i;
  }
}

// Collects pieces, failing from the `fail_at`-th on.
class Pieces : public diff::Sink {
 public:
  explicit Pieces(size_t fail_at = ~size_t{0}) : fail_at_(fail_at) {}
  bool Write(std::string_view data) override {
    // The refused call is counted too: with a limit of 1 the first call stores its piece, the
    // second returns false, and the count is then 2. The default limit is the largest size_t.
    if (calls++ >= fail_at_) return false;
    text.append(data);
    return true;
  }
  std::string text;
  size_t calls = 0;

 private:
  size_t fail_at_;
};

TEST(WriterTest, WrittenInPiecesAsAppended) {
  // A few megabytes go out in pieces that join to the appended text; a
  // failed piece ends the handing over and is reported.
  constexpr size_t kElements = 1 << 19;
  Arena arena;
  ValueBuilder b(arena);
  Value element = b.String("a\tb");
  Value v = b.NewArray(typedesc::JsonArray(), kElements);
  for (size_t i = 0; i < kElements; ++i) ValueBuilder::SetElement(v, i, element);
  for (bool compact : {false, true}) {
    WriteOptions options;
    options.compact = compact;
    std::string whole;
    AppendJson(v, options, whole);
    Pieces pieces;
    EXPECT_TRUE(WriteJson(v, options, pieces));
    // With more than two pieces to hand over, the failing sink below proves something: text is
    // still waiting when its second piece is refused, and a count of exactly 2 means no further
    // call came.
    EXPECT_GT(pieces.calls, 2u);
    EXPECT_EQ(pieces.text, whole);
    Pieces failing(1);
    EXPECT_FALSE(WriteJson(v, options, failing));
    EXPECT_EQ(failing.calls, 2u);
  }
  // A value too small to fill a piece must still be delivered before WriteJson returns.
  Pieces small;
  EXPECT_TRUE(WriteJson(element, {}, small));
  EXPECT_EQ(small.text, "\"a\\tb\"");
}

TEST(WriterTest, Patch) {
  Documents docs;
  // The fields are op, path, from and value, so the move goes from "/e" to "/d", although the text
  // puts "from" first. An empty Value() is left out for remove but written as null for replace.
  std::vector<Operation> ops = {
      {OpKind::kAdd, "/a~1b", "", docs.Parse(R"({"x": [1, 2]})")},
      {OpKind::kRemove, "/c/0", "", Value()},
      {OpKind::kReplace, "", "", Value()},
      {OpKind::kMove, "/d", "/e", Value()},
      {OpKind::kCopy, "/f", "/g", Value()},
      {OpKind::kTest, "/h", "", docs.Parse(R"("\n")")},
  };
  std::string out;
  AppendPatch(ops, {}, out);
  EXPECT_EQ(out,
            "[\n"
            "  {\"op\":\"add\",\"path\":\"/a~1b\",\"value\":{\"x\":[1,2]}},\n"
            "  {\"op\":\"remove\",\"path\":\"/c/0\"},\n"
            "  {\"op\":\"replace\",\"path\":\"\",\"value\":null},\n"
            "  {\"op\":\"move\",\"from\":\"/e\",\"path\":\"/d\"},\n"
            "  {\"op\":\"copy\",\"from\":\"/g\",\"path\":\"/f\"},\n"
            "  {\"op\":\"test\",\"path\":\"/h\",\"value\":\"\\n\"}\n"
            "]");
  out.clear();
  WriteOptions compact;
  compact.compact = true;
  AppendPatch(std::span(ops).first(2), compact, out);
  EXPECT_EQ(out,
            R"([{"op":"add","path":"/a~1b","value":{"x":[1,2]}},{"op":"remove","path":"/c/0"}])");
  // In pieces to a sink, the same text.
  std::string whole;
  AppendPatch(ops, {}, whole);
  Pieces pieces;
  EXPECT_TRUE(WritePatch(ops, {}, pieces));
  EXPECT_EQ(pieces.text, whole);
  out.clear();
  AppendPatch({}, {}, out);
  EXPECT_EQ(out, "[]");
}

}  // namespace
}  // namespace kestrel::patch
