/*
 * Applies JSON merge patches to parsed documents and compares the results with expected ones,
 * first from a table read from a data file and then from cases written inline. The file's results
 * are compared as values, the inline ones as compact text, which also fixes member order and the
 * spelling of numbers such as 1.50. In both tests a Documents object parses the inputs and
 * supplies the arena for the result, so it has to outlive the values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kestrel/patch.h"
#include "patch/values.h"
#include "tests/patch/testing.h"

namespace kestrel::patch {
namespace {

using testing::Compact;
using testing::Documents;

TEST(ApplyMergePatchTest, Rfc7396AppendixA) {
  std::ifstream in(std::string(KESTREL_PATCH_DATA) + "/rfc7396-appendix-a.json");
  std::stringstream text;
  text << in.rdbuf();
  Documents docs;
  Value cases = docs.Parse(text.str());
  // The fixed count keeps a truncated table from passing by running fewer cases.
  ASSERT_EQ(cases.Len(), 15u);
  for (size_t i = 0; i < cases.Len(); ++i) {
    // Every case must have the members doc, patch and expected, because the lookups are
    // dereferenced at once.
    const Value& c = cases.Element(i);
    Value out;
    ASSERT_TRUE(
        ApplyMergePatch(*FindMember(c, "doc"), *FindMember(c, "patch"), docs.arena(), &out).ok());
    EXPECT_TRUE(ValuesEqual(out, *FindMember(c, "expected")))
        << "case " << i << ": " << Compact(out);
  }
}

TEST(ApplyMergePatchTest, Merges) {
  struct Case {
    const char* doc;
    const char* patch;
    const char* result;
  };
  // In the last case 18 members lose k00 and k17, k09 changes in its place and k18 goes to the
  // end, which leaves 17.
  const Case cases[] = {
      // Nested merges reach any depth; nulls in added objects are dropped.
      {R"({"a":{"b":{"c":1,"d":2}},"e":3})", R"({"a":{"b":{"c":null,"x":{"y":null,"z":[]}}}})",
       R"({"a":{"b":{"d":2,"x":{"z":[]}}},"e":3})"},
      // Members keep the document's order; new ones come in the patch's.
      {R"({"b":1,"a":2,"c":{"z":1,"y":2}})", R"({"e":5,"a":null,"c":{"y":3,"x":4},"d":1.50})",
       R"({"b":1,"c":{"z":1,"y":3,"x":4},"e":5,"d":1.50})"},
      // Arrays are replaced whole.
      {R"({"a":[1,2,3]})", R"({"a":[null]})", R"({"a":[null]})"},
      {"[1]", "{}", "{}"},
      {R"({"a":1})", "{}", R"({"a":1})"},
      {R"({"a":1})", R"({"b":null})", R"({"a":1})"},
      // Members are found among many (and removed) in one object.
      {R"({"k00":0,"k01":1,"k02":2,"k03":3,"k04":4,"k05":5,"k06":6,"k07":7,"k08":8,"k09":9,)"
       R"("k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17})",
       R"({"k00":null,"k09":{"x":1},"k17":null,"k18":18})",
       R"({"k01":1,"k02":2,"k03":3,"k04":4,"k05":5,"k06":6,"k07":7,"k08":8,"k09":{"x":1},)"
       R"("k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k18":18})"},
  };
  for (const Case& c : cases) {
    Documents docs;
    Value doc = docs.Parse(c.doc);
    // Taken before the call, to show afterwards that applying the patch left the input document
    // unchanged.
    std::string before = Compact(doc);
    Value out;
    ASSERT_TRUE(ApplyMergePatch(doc, docs.Parse(c.patch), docs.arena(), &out).ok());
    EXPECT_EQ(Compact(out), c.result) << c.doc << " + " << c.patch;
    EXPECT_EQ(Compact(doc), before);
  }
}

}  // namespace
}  // namespace kestrel::patch
