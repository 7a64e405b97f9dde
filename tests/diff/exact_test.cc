// Exact values (numbers held as text) beside strings: two types to the
// engine, and numbers in the JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"

namespace kestrel::diff {
namespace {

// Holds the decode result as a member so the document outlives the diff made from its root. The
// constructor uses EXPECT because fatal gtest assertions cannot be used in constructors.
struct Exact {
  explicit Exact(const char* text) : decoded(json::Decode(text, {.exact = true})) {
    EXPECT_FALSE(decoded.error) << decoded.error.Message();
  }
  json::DecodeResult decoded;
};

// Four pairs give three changes: 1 against "1" differs in type both ways round, "x" against "y" in
// content, and 2.50 equals 2.5 despite the spelling.
TEST(ExactTest, NumberBesideStringIsATypeChange) {
  Exact left(R"([1, "1", 2.50, "x"])"), right(R"(["1", 1, 2.5, "y"])");
  auto [root, err] = Diff(left.decoded.doc.root, right.decoded.doc.root);
  ASSERT_FALSE(err);
  std::vector<std::string> kinds;
  ASSERT_FALSE(ForEachChange(
      *root, [&](const Change& c) { kinds.push_back(std::string(ChangeKindName(c.kind))); }));
  EXPECT_EQ(kinds, (std::vector<std::string>{"type changed", "type changed", "changed"}));
}

// The equal pair 1.50 and 1.5 prints once, unmarked, in the left's spelling. 1e400 is beyond a
// double's range and -0 keeps its sign, so both show that the text is carried through.
TEST(ExactTest, JsonFormsWriteNumbersAsWritten) {
  Exact left(R"({"a": [1.50, "2"], "b": 1e400})"), right(R"({"a": [1.5, 2], "b": -0})");
  auto [root, err] = Diff(left.decoded.doc.root, right.decoded.doc.root);
  ASSERT_FALSE(err);
  Output out;
  out.Indent = " ";
  out.JSON = true;
  out.JSONValues = true;
  EXPECT_EQ(root->StringIndent("", "", out),
            " {\n"
            "  \"a\": [\n"
            "   1.50,\n"
            "-  \"2\",\n"
            "+  2\n"
            "  ],\n"
            "- \"b\": 1e400,\n"
            "+ \"b\": -0\n"
            " }");
  EXPECT_EQ(jsonString(left.decoded.doc.root), R"({"a":[1.50,"2"],"b":1e400})");
}

}  // namespace
}  // namespace kestrel::diff
