// Object keys that only library callers make: which keys are the same key,
// and the order in which the members of a differing object come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/diff.h"
#include "kestrel/walk.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::Opts;
namespace kt = ::kestrel::typedesc;

class KeysTest : public ::testing::Test {
 protected:
  // Compares {key(0): 1} with {key(1): 1}, each side built on its own.
  std::pair<std::unique_ptr<Differ>, Error> SameKeyBuiltTwice(
      const TypeDescriptor* key_type, const std::function<Value(int build)>& key) {
    auto* t = kt::MapOf(key_type, kt::Int());
    std::pair<Value, Value> l[] = {{key(0), ValueBuilder::Int(1)}};
    std::pair<Value, Value> r[] = {{key(1), ValueBuilder::Int(1)}};
    return Diff(b_.Object(t, l), b_.Object(t, r));
  }

  Arena arena_;
  ValueBuilder b_{arena_};
};

// Keys that are equal by value, built separately (so their storage differs,
// and for floating point their bits may too): one key on both sides.
TEST_F(KeysTest, EqualKeysAreOneKey) {
  auto* pair_t = kt::FixedArrayOf(2, kt::Int());
  auto* point = kt::DeclareRecord("main.Point", {{"X", true, kt::Int()}, {"y", false, kt::Int()}});
  auto* points = kt::FixedArrayOf(2, point);
  auto* boxed = kt::DeclareRecord("main.Boxed", {{"V", true, kt::Slot()}});
  auto* one_slot = kt::FixedArrayOf(1, kt::Slot());
  // Zero, with the sign bit set in every other build.
  auto zero = [](int build) { return build % 2 ? -0.0 : 0.0; };
  auto make_point = [&](int64_t x, int64_t y) {
    return b_.Record(point, std::vector<Value>{ValueBuilder::Int(x), ValueBuilder::Int(y)});
  };
  struct Case {
    const char* name;
    const TypeDescriptor* type;
    std::function<Value(int build)> key;
  };
  const Case cases[] = {
      {"fixed array", pair_t,
       [&](int) {
         return b_.Array(pair_t, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Int(2)});
       }},
      {"record, hidden field included", point, [&](int) { return make_point(1, 2); }},
      {"fixed array of records", points,
       [&](int) {
         return b_.Array(points, std::vector<Value>{make_point(1, 2), make_point(3, 4)});
       }},
      {"record holding -0 or 0 in a slot", boxed,
       [&](int n) { return b_.Record(boxed, std::vector<Value>{ValueBuilder::Float64(zero(n))}); }},
      {"complex64 parts -0 and 0", kt::Complex64(),
       [&](int n) { return b_.Complex(zero(n), zero(n + 1), kt::Complex64()); }},
      {"complex128 parts -0 and 0", kt::Complex128(),
       [&](int n) { return b_.Complex(zero(n), zero(n + 1), kt::Complex128()); }},
      {"float64 -0 and 0", kt::Float64(), [&](int n) { return ValueBuilder::Float64(zero(n)); }},
      {"float32 -0 and 0", kt::Float32(),
       [&](int n) { return ValueBuilder::Float32(static_cast<float>(zero(n))); }},
      {"fixed arrays nested 500 deep", one_slot,
       [&](int) {
         Value v = ValueBuilder::Int(7);
         for (int i = 0; i < 500; ++i) v = b_.Array(one_slot, std::vector<Value>{v});
         return v;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [node, err] = SameKeyBuiltTwice(c.type, c.key);
    ASSERT_FALSE(err);
    EXPECT_EQ(node->Diff(), Identical) << node->StringIndent("", "", Opts());

    // The builder merges them too: the later member wins.
    std::pair<Value, Value> twice[] = {{c.key(0), ValueBuilder::Int(1)},
                                       {c.key(1), ValueBuilder::Int(2)}};
    Value obj = b_.Object(kt::MapOf(c.type, kt::Int()), twice);
    EXPECT_EQ(obj.ObjectSize(), 1u);
    EXPECT_EQ(obj.MemberValue(0).AsInt(), 2);
  }
}

TEST_F(KeysTest, UnequalKeysStayApart) {
  auto* pair_t = kt::FixedArrayOf(2, kt::Int());
  auto* point = kt::DeclareRecord("main.Point", {{"X", true, kt::Int()}, {"y", false, kt::Int()}});
  auto* t = kt::MapOf(pair_t, kt::Int());
  auto arr = [&](int64_t a, int64_t b) {
    return b_.Array(pair_t, std::vector<Value>{ValueBuilder::Int(a), ValueBuilder::Int(b)});
  };
  std::pair<Value, Value> l[] = {{arr(1, 2), ValueBuilder::Int(1)}};
  std::pair<Value, Value> r[] = {{arr(1, 3), ValueBuilder::Int(1)}};
  auto [node, err] = Diff(b_.Object(t, l), b_.Object(t, r));
  EXPECT_EQ(testing::Dump(node.get()), "map:content([1 2]=mapMissing [1 3]=mapExcess)");

  // Records that differ only in a hidden field are different keys.
  auto [hidden, e2] = SameKeyBuiltTwice(point, [&](int n) {
    return b_.Record(point, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Int(n)});
  });
  EXPECT_EQ(hidden->StringIndent("", "", Opts()), " map[\n-  {1 0}: 1\n+  {1 1}: 1\n ]");

  // A NaN key is no other key, not even another NaN.
  auto [nan, e3] = SameKeyBuiltTwice(kt::Float64(), [](int) { return ValueBuilder::Float64(NAN); });
  std::vector<std::string> lines = nan->Strings();
  std::sort(lines.begin(), lines.end());  // the two NaN keys have no order of their own
  EXPECT_EQ(lines, (std::vector<std::string>{"NaN: + int 1", "NaN: - int 1", "{", "}"}));
}

// A key that holds itself has no meaningful text, but looking it up ends.
TEST_F(KeysTest, KeyHoldingItselfEnds) {
  auto* two_slots = kt::FixedArrayOf(2, kt::Slot());
  auto [node, err] = SameKeyBuiltTwice(two_slots, [&](int) {
    Value v = b_.NewArray(two_slots, 2);
    ValueBuilder::SetElement(v, 0, v);
    ValueBuilder::SetElement(v, 1, v);
    return v;
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(node->Diff(), Identical);
}

// Keys of a declared text type with a text conversion come out ordered by
// that text, in the rendering, the listing and every walk.
TEST_F(KeysTest, TextConversionOrdersKeys) {
  auto* code = kt::DeclareScalar(
      ValueKind::String, "main.Code",
      [](const Value& v, std::string& out) { out += v.AsString() == "a" ? "zulu" : "yankee"; });
  auto* t = kt::MapOf(code, kt::Int());
  auto obj = [&](int64_t a, int64_t b) {
    std::pair<Value, Value> m[] = {{b_.String("a", code), ValueBuilder::Int(a)},
                                   {b_.String("b", code), ValueBuilder::Int(b)}};
    return b_.Object(t, m);
  };
  auto [node, err] = Diff(obj(1, 1), obj(2, 2));
  ASSERT_FALSE(err);
  EXPECT_EQ(node->StringIndent("", "", Opts()),
            " map[\n-  yankee: 1\n+  yankee: 2\n-  zulu: 1\n+  zulu: 2\n ]");
  std::vector<std::string> lines = node->Strings();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "yankee: - int 1");
  // The identical member before the first difference keeps its place too.
  auto [one, e1] = Diff(obj(1, 1), obj(1, 2));
  EXPECT_EQ(one->StringIndent("", "", Opts()), " map[\n-  yankee: 1\n+  yankee: 2\n   zulu: 1\n ]");

  // An identical pair makes its children when walked: in the same order.
  auto [same, e2] = Diff(obj(1, 1), obj(1, 1));
  std::vector<std::string> seen;
  auto [r, e3] = walk(nullptr, std::move(same), "", [&](Differ*, Differ*, std::string_view path) {
    seen.emplace_back(path);
    return WalkResult{};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"", ".yankee", ".zulu"}));
}

}  // namespace
}  // namespace kestrel::diff
