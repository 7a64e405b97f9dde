#include "kestrel/jpath.h"

#include <gtest/gtest.h>

#include "kestrel/builder.h"

namespace kestrel::jpath {
namespace {

TEST(StripIndicesTest, Table) {
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"", ""},
      {".a", ".a"},
      {".a[0].b", ".a[].b"},
      {".a[12][3].c", ".a[][].c"},
      {"[1].x[2]", "[].x[]"},
      {".a.b[0].\"c[1]\"[2]", ".a.b[].\"c[1]\"[]"},
      {".\"a\\\"b\"[0].c[1]", ".\"a\\\"b\"[].c[]"},
      // The quoted key a.b\ ends in an escaped backslash; the closing quote
      // follows a backslash, so the quoted stretch runs to the end.
      {".\"a.b\\\\\"[0]", ".\"a.b\\\\\"[0]"},
      {".a[1", ".a["},
      {"a]b", "a]b"},
      {"[[1]]", "[]]"},
      // A quote opened inside brackets is copied; its closing quote is not.
      {"[a\"b\"]", "[\"b]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripIndices(c.path), c.want) << c.path;
  }
}

TEST(EscapeKeyTest, TextKeys) {
  Arena arena;
  ValueBuilder b(arena);
  struct Case {
    std::string_view key, want;
  } cases[] = {
      {"a", "a"},           {"a b", "a b"},     {" ", " "},
      {"", "\"\""},         {"a.b", "\"a.b\""}, {"x[0]", "\"x[0]\""},
      {"q\"", "\"q\\\"\""}, {"a]", "\"a]\""},   {"tab\t.", "\"tab\\t.\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeKey(b.String(c.key)), c.want) << c.key;
  }
}

TEST(EscapeKeyTest, OtherKeysUseThePlainForm) {
  Arena arena;
  ValueBuilder b(arena);
  EXPECT_EQ(EscapeKey(ValueBuilder::Float64(1.5)), "1.5");
  EXPECT_EQ(EscapeKey(ValueBuilder::Int(5)), "5");
  EXPECT_EQ(EscapeKey(ValueBuilder::Bool(true)), "true");
  // A declared text type is not the plain text type: no quoting.
  auto* name = typedesc::DeclareScalar(ValueKind::String, "main.Name");
  EXPECT_EQ(EscapeKey(b.String("a.b", name)), "a.b");
}

}  // namespace
}  // namespace kestrel::jpath
