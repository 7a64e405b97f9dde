// What only library callers can reach: typed values, records, references,
// unsupported kinds, cycles, walks and the classification words.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <type_traits>

#include "diff/cyclic_detection.h"
#include "diff/map.h"
#include "diff/scalar.h"
#include "diff/slice.h"
#include "diff/struct.h"
#include "kestrel/diff.h"
#include "kestrel/report.h"
#include "kestrel/stream.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::Dump;
using testing::J;
using testing::Opts;
namespace kt = ::kestrel::typedesc;

class LibraryTest : public ::testing::Test {
 protected:
  Arena arena_;
  ValueBuilder b_{arena_};
};

TEST(TypeWordsTest, Table) {
  EXPECT_EQ(Type{0}.String(), "types differ");
  EXPECT_EQ(Type{1}.String(), "content differ");
  EXPECT_EQ(Type{2}.String(), "identical");
  EXPECT_EQ(Type{3}.String(), "invalid type");
  EXPECT_EQ(Type{-1}.String(), "invalid type");
}

TEST_F(LibraryTest, DeclaredScalarTypesDiffer) {
  auto* celsius = kt::DeclareScalar(ValueKind::Int, "main.Celsius");
  auto [node, err] = Diff(ValueBuilder::Int(1, celsius), ValueBuilder::Int(1));
  EXPECT_EQ(Dump(node.get()), "scalar:content");
  EXPECT_EQ(node->StringIndent("", "", Opts("  ", false, true)), "-main.Celsius 1\n+int 1");
  auto [same, e2] = Diff(ValueBuilder::Int(-3, celsius), ValueBuilder::Int(-3, celsius));
  EXPECT_EQ(same->Diff(), Identical);
  auto [kinds, e3] = Diff(ValueBuilder::Int(1), ValueBuilder::Uint(1));
  EXPECT_EQ(kinds->Diff(), TypesDiffer);
}

TEST_F(LibraryTest, TypedArraysAndObjects) {
  Value ints = b_.Array(kt::ArrayOf(kt::Int()), std::vector<Value>{ValueBuilder::Int(1)});
  Value texts = b_.Array(kt::ArrayOf(kt::String()), std::vector<Value>{b_.String("1")});
  auto [node, err] = Diff(ints, texts);
  EXPECT_EQ(Dump(node.get()), "slice:types");
  EXPECT_EQ(node->StringIndent("", "", Opts()), "-[1]\n+[1]");
  EXPECT_EQ(node->Strings(), (std::vector<std::string>{"- []int [1]", "+ []string [1]"}));

  // A fixed array beside a variable one: different kinds.
  Value fixed = b_.Array(kt::FixedArrayOf(1, kt::Int()), std::vector<Value>{ValueBuilder::Int(1)});
  auto [mixed, e2] = Diff(fixed, ints);
  EXPECT_EQ(Dump(mixed.get()), "types:types");

  // Objects whose element kinds differ, and objects with Slot keys where the
  // number 1 and the text 1 are different keys.
  std::pair<Value, Value> int_members[] = {{b_.String("a"), ValueBuilder::Int(1)}};
  std::pair<Value, Value> str_members[] = {{b_.String("a"), b_.String("1")}};
  auto [maps, e3] = Diff(b_.Object(kt::MapOf(kt::String(), kt::Int()), int_members),
                         b_.Object(kt::MapOf(kt::String(), kt::String()), str_members));
  EXPECT_EQ(Dump(maps.get()), "map:types");

  auto* slot_map = kt::MapOf(kt::Slot(), kt::Int());
  std::pair<Value, Value> l[] = {{ValueBuilder::Int(1), ValueBuilder::Int(5)},
                                 {b_.String("b"), ValueBuilder::Int(6)}};
  std::pair<Value, Value> r[] = {{b_.String("1"), ValueBuilder::Int(5)},
                                 {b_.String("b"), ValueBuilder::Int(7)}};
  auto [slots, e4] = Diff(b_.Object(slot_map, l), b_.Object(slot_map, r));
  ASSERT_FALSE(e4);
  // Both keys 1 print as 1; their relative order is not defined.
  std::string dump = Dump(slots.get());
  EXPECT_TRUE(dump == "map:content(1=mapMissing 1=mapExcess b=scalar:content)" ||
              dump == "map:content(1=mapExcess 1=mapMissing b=scalar:content)")
      << dump;
}

TEST_F(LibraryTest, IntegerKeysSortByPlainForm) {
  auto* t = kt::MapOf(kt::Int(), kt::Int());
  std::pair<Value, Value> l[] = {{ValueBuilder::Int(9), ValueBuilder::Int(1)},
                                 {ValueBuilder::Int(10), ValueBuilder::Int(1)}};
  std::pair<Value, Value> r[] = {{ValueBuilder::Int(10), ValueBuilder::Int(2)},
                                 {ValueBuilder::Int(9), ValueBuilder::Int(2)}};
  auto [node, err] = Diff(b_.Object(t, l), b_.Object(t, r));
  EXPECT_EQ(Dump(node.get()), "map:content(10=scalar:content 9=scalar:content)");
}

class RecordTest : public LibraryTest {
 protected:
  const TypeDescriptor* box_ = kt::DeclareRecord(
      "main.Box",
      {{"Label", true, kt::String()}, {"Count", true, kt::Int()}, {"id", false, kt::Int()}});
  Value Box(std::string_view label, int64_t count, int64_t id, const TypeDescriptor* t = nullptr) {
    return b_.Record(t ? t : box_, std::vector<Value>{b_.String(label), ValueBuilder::Int(count),
                                                      ValueBuilder::Int(id)});
  }
};

TEST_F(RecordTest, ExportedFieldsOnlyInNameOrder) {
  auto [node, err] = Diff(Box("box", 30, 1), Box("box", 31, 2));
  ASSERT_FALSE(err);
  EXPECT_EQ(Dump(node.get()), "struct:content(Count=scalar:content Label=scalar:identical)");
  EXPECT_EQ(node->StringIndent("", "", Opts()),
            " map[\n-  Count: 30\n+  Count: 31\n   Label: box\n ]");
  EXPECT_EQ(node->StringIndent("", "", Opts("  ", true)),
            " {\n-  Count: 30,\n+  Count: 31,\n   Label: \"box\"\n }");
  EXPECT_EQ(node->StringIndent("", "", Opts("  ", false, true)),
            " main.Box map[\n-  Count: int 30\n+  Count: int 31\n   Label: string box\n ]");
  EXPECT_EQ(node->Strings(), (std::vector<std::string>{"{", "Count: - int 30", "Count: + int 31",
                                                       "Label:   string box", "}"}));
  auto [hidden, e2] = Diff(Box("box", 30, 1), Box("box", 30, 2));
  EXPECT_EQ(hidden->Diff(), Identical);
  EXPECT_EQ(hidden->StringIndent("", "", Opts()), " {box 30 1}");
}

TEST_F(RecordTest, Compatibility) {
  // Same fields under another name: compared field by field.
  auto* crate = kt::DeclareRecord("main.Crate", box_->fields);
  auto [same_fields, e1] = Diff(Box("a", 1, 0), Box("a", 2, 0, crate));
  EXPECT_EQ(Dump(same_fields.get()), "struct:content(Count=scalar:content Label=scalar:identical)");
  // Fields in another order, or of another type: types differ.
  auto* swapped = kt::DeclareRecord(
      "main.Swapped",
      {{"Count", true, kt::Int()}, {"Label", true, kt::String()}, {"id", false, kt::Int()}});
  Value s = b_.Record(
      swapped, std::vector<Value>{ValueBuilder::Int(1), b_.String("a"), ValueBuilder::Int(0)});
  auto [order, e2] = Diff(Box("a", 1, 0), s);
  EXPECT_EQ(Dump(order.get()), "struct:types");
  EXPECT_EQ(order->StringIndent("", "", Opts()), "-{a 1 0}\n+{1 a 0}");
  // Hidden fields holding values the engine cannot compare are never read.
  auto* chan = kt::DeclareChannel("chan int");
  auto* hiding = kt::DeclareRecord("main.H", {{"A", true, kt::Int()}, {"c", false, chan}});
  Value h1 =
      b_.Record(hiding, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Opaque(chan, 1)});
  Value h2 =
      b_.Record(hiding, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Opaque(chan, 2)});
  auto [hidden, e3] = Diff(h1, h2);
  EXPECT_FALSE(e3);
  EXPECT_EQ(hidden->Diff(), Identical);
}

TEST_F(LibraryTest, References) {
  auto* rec = kt::DeclareRecord("main.P", {{"X", true, kt::Int()}});
  Value p1 = b_.Record(rec, std::vector<Value>{ValueBuilder::Int(1)});
  Value p2 = b_.Record(rec, std::vector<Value>{ValueBuilder::Int(2)});
  // A reference to a record against the record itself: both dispatch as records.
  auto [node, err] = Diff(b_.Reference(kt::ReferenceTo(rec), p1), p2);
  EXPECT_EQ(Dump(node.get()), "struct:content(X=scalar:content)");

  // A reference to a reference: the inner references meet, which no differ handles.
  auto* ref_int = kt::ReferenceTo(kt::Int());
  Value inner1 = b_.Reference(ref_int, ValueBuilder::Int(1));
  Value inner2 = b_.Reference(ref_int, ValueBuilder::Int(1));
  auto [refs, e2] = Diff(b_.Reference(kt::ReferenceTo(ref_int), inner1),
                         b_.Reference(kt::ReferenceTo(ref_int), inner2));
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Message(), "unsupported types: *int, *int");
  ASSERT_NE(e2.As<ErrUnsupported>(), nullptr);
  EXPECT_EQ(e2.As<ErrUnsupported>()->LHS, ref_int);
  EXPECT_EQ(Dump(refs.get()), "types:types");

  // Null references: two of one type are identical; one null side differs in type.
  auto [nulls, e3] =
      Diff(ValueBuilder::NullReference(ref_int), ValueBuilder::NullReference(ref_int));
  EXPECT_EQ(Dump(nulls.get()), "scalar:identical");
  auto [one_null, e4] =
      Diff(ValueBuilder::NullReference(ref_int), b_.Reference(ref_int, ValueBuilder::Int(1)));
  EXPECT_EQ(Dump(one_null.get()), "types:types");
  EXPECT_FALSE(e4);
}

TEST_F(LibraryTest, ChannelsAndFunctionsAreUnsupported) {
  auto* chan = kt::DeclareChannel("chan int");
  auto [node, err] = Diff(ValueBuilder::Opaque(chan, 1), ValueBuilder::Opaque(chan, 2));
  EXPECT_EQ(err.Message(), "unsupported types: chan int, chan int");
  EXPECT_EQ(node->Diff(), TypesDiffer);
  // Inside a container the error comes up beside the partial tree, which
  // stops at the failing member.
  auto* t = kt::MapOf(kt::String(), chan);
  std::pair<Value, Value> l[] = {{b_.String("a"), ValueBuilder::Opaque(chan, 1)},
                                 {b_.String("b"), ValueBuilder::Opaque(chan, 1)}};
  auto [m, e2] = Diff(b_.Object(t, l), b_.Object(t, l));
  EXPECT_EQ(e2.Message(), "unsupported types: chan int, chan int");
  EXPECT_EQ(Dump(m.get()), "map:content(a=types:types)");
}

TEST_F(LibraryTest, CyclesThroughArrays) {
  Value a = b_.NewArray(kt::JsonArray(), 1);
  ValueBuilder::SetElement(a, 0, a);
  Value c = b_.NewArray(kt::JsonArray(), 1);
  ValueBuilder::SetElement(c, 0, c);
  auto [node, err] = Diff(a, c);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(errCircular()));
  EXPECT_EQ(err.Message(), "circular references not supported");
  EXPECT_EQ(Dump(node.get()), "slice:content(0=types:types)");
  // An empty array never closes a cycle.
  Value e = b_.NewArray(kt::JsonArray(), 0);
  Value holder = b_.Array(kt::JsonArray(), std::vector<Value>{e, e});
  auto [fine, e2] = Diff(holder, holder);
  EXPECT_FALSE(e2);
  EXPECT_EQ(fine->Diff(), Identical);
}

TEST_F(LibraryTest, CyclesThroughReferencesToRecords) {
  TypeDescriptor* node_t = kt::DeclareRecord("main.Node", {});
  node_t->fields.push_back({"Next", true, kt::ReferenceTo(node_t)});
  auto make = [&] {
    Value* cell = b_.Cell();
    Value rec = b_.Record(
        node_t, std::vector<Value>{ValueBuilder::ReferenceToCell(kt::ReferenceTo(node_t), cell)});
    *cell = rec;
    return rec;
  };
  auto [node, err] = Diff(make(), make());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(errCircular()));
}

// A caller's own array differ returns a node for identical arrays too; the
// containers around it must still see them as identical.
std::pair<std::unique_ptr<Differ>, Error> WrappedSlice(const config& c, const Value& lhs,
                                                       const Value& rhs, visited& v) {
  return newSlice(c, lhs, rhs, v);
}

TEST(CallersArrayDifferTest, IdenticalArraysKeepTheirParentsIdentical) {
  std::vector<ConfigOpt> own{[](config c) {
    c.sliceFn = WrappedSlice;
    return c;
  }};
  auto [same, e1] = Diff(J(R"({"a": [1, [2]], "b": 1})"), J(R"({"a": [1, [2]], "b": 1})"), own);
  EXPECT_EQ(same->Diff(), Identical);
  auto [other, e2] = Diff(J(R"({"a": [1, [2]], "b": 1})"), J(R"({"a": [1, [2]], "b": 2})"), own);
  EXPECT_EQ(Dump(other.get()),
            "map:content(a=slice:identical(0=scalar:identical "
            "1=slice:identical(0=scalar:identical)) b=scalar:content)");
}

// A caller's array differ that fails without a node: the object stops at
// that member, which stands as identical after the members compared before
// it, and none after it.
std::pair<std::unique_ptr<Differ>, Error> FailingSlice(const config&, const Value&, const Value&,
                                                       visited&) {
  return {nullptr, Error::New("refused")};
}

TEST(CallersArrayDifferTest, FailureWithoutANodeEndsTheObjectThere) {
  std::vector<ConfigOpt> own{[](config c) {
    c.sliceFn = FailingSlice;
    return c;
  }};
  struct Case {
    const char* lhs;
    const char* rhs;
    std::vector<std::string> paths;
    const char* rendering;
  };
  const Case cases[] = {
      {R"({"a": [1], "b": 1})", R"({"a": [1], "b": 2})", {".a", ".a[0]"}, " map[a:[1] b:1]"},
      {R"({"a": 1, "b": 1, "c": [1], "d": 1})",
       R"({"a": 2, "b": 1, "c": [1], "d": 2})",
       {".a", ".b", ".c", ".c[0]"},
       " map[\n-  a: 1\n+  a: 2\n   b: 1\n   c: [1]\n ]"},
      {R"({"a": 1, "b": 1, "c": [1]})",
       R"({"b": 1, "c": [1]})",
       {".a", ".b", ".c", ".c[0]"},
       " map[\n-  a: 1\n   b: 1\n   c: [1]\n ]"},
  };
  for (const Case& c : cases) {
    auto [root, err] = Diff(J(c.lhs), J(c.rhs), own);
    EXPECT_EQ(err.Message(), "refused");
    EXPECT_EQ(root->StringIndent("", "", Opts()), c.rendering) << c.lhs << " " << c.rhs;
    std::vector<std::string> paths;
    Error e = root->AsWalker()->Walk("", [&](Differ*, Differ*, std::string_view path) {
      paths.emplace_back(path);
      return WalkResult{};
    });
    EXPECT_EQ(paths, c.paths) << c.lhs << " " << c.rhs;
  }
}

TEST_F(LibraryTest, DirectConstructorsGuardAgainstNulls) {
  config c{newSlice};
  visited v;
  auto [m, e1] = newMap(c, Value(), J("{}"), v);
  EXPECT_EQ(e1.Message(), "<nil> is not a valid type for map");
  EXPECT_EQ(m->Diff(), InvalidType);
  EXPECT_EQ(m->StringIndent("", "", Opts()), "");
  EXPECT_TRUE(m->Strings().empty());
  auto [s, e2] = newSlice(c, J("[]"), Value(), v);
  EXPECT_EQ(e2.Message(), "<nil> is not a valid type for slice");
  EXPECT_EQ(s->Diff().String(), "invalid type");
  auto [r, e3] = newStruct(c, Value(), Value(), v);
  EXPECT_EQ(e3.Message(), "<nil> is not a valid type for struct");
  EXPECT_EQ(NewErrInvalidStream(J("1")).Message(),
            "float64 does not implement the Stream interface");
}

TEST_F(LibraryTest, ErrorFieldsAreReadable) {
  config c{newSlice};
  visited v;
  Value obj = J("{}");
  auto [m, e1] = newMap(c, obj, Value(), v);
  const errInvalidType* invalid = e1.As<errInvalidType>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_TRUE(invalid->Value.IsNull());
  EXPECT_EQ(invalid->For, "map");
  auto [r, e2] = newStruct(c, Value(), Value(), v);
  ASSERT_NE(e2.As<errInvalidType>(), nullptr);
  EXPECT_EQ(e2.As<errInvalidType>()->For, "struct");
  Error e3 = NewErrInvalidStream(obj);
  ASSERT_NE(e3.As<errInvalidStream>(), nullptr);
  EXPECT_EQ(e3.As<errInvalidStream>()->Value.pointer(), obj.pointer());
}

// A stream that yields nothing; only its identity matters here.
class NoValues final : public Stream {
 public:
  Error NextValue(Value*) override { return EndOfStream(); }
};

// Whatever container kind a stream type is declared with, a stream against
// a value that is not a stream differs in type, also where the kinds agree;
// one of a scalar kind beside a scalar is a pair of scalars, as always.
TEST_F(LibraryTest, StreamAgainstNonStreamOfAnyKind) {
  NoValues source;
  auto* rec = kt::DeclareRecord("main.R", {{"A", true, kt::Int()}});
  struct Case {
    ValueKind kind;
    Value other;
    const char* dump = "types:types";
  };
  const Case cases[] = {
      {ValueKind::Object, J(R"({"a": 1})")},
      {ValueKind::Object, J("{}")},
      {ValueKind::Array, J("[1]")},
      {ValueKind::FixedArray,
       b_.Array(kt::FixedArrayOf(1, kt::Int()), std::vector<Value>{ValueBuilder::Int(1)})},
      {ValueKind::Record, b_.Record(rec, std::vector<Value>{ValueBuilder::Int(1)})},
      {ValueKind::Int, ValueBuilder::Int(1), "scalar:content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other.TypeLabel());
    Value s = ValueBuilder::StreamValue(kt::DeclareStream(c.kind, "main.S"), &source);
    for (bool stream_left : {true, false}) {
      auto [node, err] = stream_left ? Diff(s, c.other) : Diff(c.other, s);
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(Dump(node.get()), c.dump);
    }
    // The same as an object member.
    auto* holder_t = kt::MapOf(kt::String(), kt::Slot());
    std::pair<Value, Value> l[] = {{b_.String("m"), s}};
    std::pair<Value, Value> r[] = {{b_.String("m"), c.other}};
    auto [m, e2] = Diff(b_.Object(holder_t, l), b_.Object(holder_t, r));
    EXPECT_FALSE(e2) << e2.Message();
    EXPECT_EQ(Dump(m.get()), std::string("map:content(m=") + c.dump + ")");
  }
  // Nor does a caller's own array constructor see one.
  static int slice_calls = 0;
  diffFn counting = [](const config& c, const Value& l, const Value& r, visited& v) {
    ++slice_calls;
    return newSlice(c, l, r, v);
  };
  auto own_slices = [&](config c) {
    c.sliceFn = counting;
    return c;
  };
  Value s = ValueBuilder::StreamValue(kt::DeclareStream(ValueKind::Array, "main.S"), &source);
  auto [node, err] =
      Diff(J("[[1]]"), b_.Array(kt::JsonArray(), std::vector<Value>{s}), {own_slices});
  EXPECT_EQ(Dump(node.get()), "slice:content(0=types:types)");
  EXPECT_EQ(slice_calls, 1);
  // Arrays aligned by edit script compare their elements the same way.
  auto [aligned, e3] =
      Diff(J("[[1]]"), b_.Array(kt::JsonArray(), std::vector<Value>{s}), {UseSliceMyers()});
  EXPECT_FALSE(e3);
  EXPECT_EQ(Dump(aligned.get()), "slice:content(0=sliceMissing 0=sliceExcess)");
}

TEST(JsonStringTest, NonFiniteNumberRaises) {
  EXPECT_EQ(jsonString(J(R"({"a":[1,"x"]})")), R"({"a":[1,"x"]})");
  try {
    jsonString(ValueBuilder::Float64(NAN));
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "unexpected error marshaling value: json: unsupported value: NaN");
  }
}

// Walks.

// The ignore node a caller makes.
std::unique_ptr<Differ> Ignored() { return NewIgnore(); }

TEST(WalkTest, VisitsEveryNodePreOrderWithPaths) {
  auto [root, err] = Diff(J(R"({"a": {"b": [1, {"c.d": 2}]}, "e": 1})"),
                          J(R"({"a": {"b": [1, {"c.d": 3}]}, "e": 1})"));
  std::vector<std::string> seen;
  auto [r, e] =
      walk(nullptr, std::move(root), "", [&](Differ* parent, Differ*, std::string_view path) {
        seen.push_back(std::string(path) + (parent ? "" : "(root)"));
        return WalkResult{};
      });
  EXPECT_FALSE(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"(root)", ".a", ".a.b", ".a.b[0]", ".a.b[1]",
                                            ".a.b[1].\"c.d\"", ".e"}));
}

TEST(WalkTest, ReplacingTheRoot) {
  auto [root, err] = Diff(J("[1]"), J("[2]"));
  int calls = 0;
  auto [r, e] = walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view) {
    ++calls;
    return WalkResult{Ignored(), Error()};
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r->Class(), DifferClass::kIgnore);
  EXPECT_EQ(r->Diff(), Identical);
}

TEST(WalkTest, ReplacementIsSeenByAncestorsAndRendered) {
  auto [root, err] = Diff(J(R"({"o": {"x": 1, "y": 1}, "p": [1, 2]})"),
                          J(R"({"o": {"x": 2, "y": 1}, "p": [1, 2, 3]})"));
  ASSERT_EQ(root->Diff(), ContentDiffer);
  auto [r, e] =
      walk(nullptr, std::move(root), "", [&](Differ*, Differ* node, std::string_view path) {
        if (path == ".o.x" || IsExcess(node)) return WalkResult{Ignored(), Error()};
        return WalkResult{};
      });
  EXPECT_EQ(r->Diff(), Identical);
  // Identical containers print whole from the left value.
  EXPECT_EQ(r->StringIndent("", "", Opts()), " map[o:map[x:1 y:1] p:[1 2]]");
}

// A caller's own node: it renders through StringIndent and Strings only.
class Note final : public Differ {
 public:
  Type Diff() const override { return ContentDiffer; }
  std::string StringIndent(std::string_view key, std::string_view prefix,
                           const Output&) const override {
    return "!" + std::string(prefix) + std::string(key) + "note";
  }
  std::vector<std::string> Strings() const override { return {"note"}; }
};

// A Differ must say how it renders: one that does not cannot be made.
struct Silent : Differ {
  Type Diff() const override { return Identical; }
};
static_assert(std::is_abstract_v<Silent>);
// Nor one that gives only one of the two renderings.
struct IndentOnly : Differ {
  Type Diff() const override { return Identical; }
  std::string StringIndent(std::string_view, std::string_view, const Output&) const override {
    return "";
  }
};
struct ListingOnly : Differ {
  Type Diff() const override { return Identical; }
  std::vector<std::string> Strings() const override { return {}; }
};
static_assert(std::is_abstract_v<IndentOnly>);
static_assert(std::is_abstract_v<ListingOnly>);

TEST(WalkTest, CallersOwnNodeRendersInsideTheTree) {
  auto [root, err] = Diff(J(R"({"a": [1], "b": 1})"), J(R"({"a": [1], "b": 2})"));
  auto [r, e] = walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
    if (path == ".b") return WalkResult{std::make_unique<Note>(), Error()};
    return WalkResult{};
  });
  Output out;
  out.Indent = "  ";
  EXPECT_EQ(r->StringIndent("", "", out), " map[\n   a: [1]\n!  b: note\n ]");
  // It holds no values unless it says so.
  Note note;
  EXPECT_TRUE(note.LHS().IsNull() && note.RHS().IsNull());
  std::vector<std::string> lines = r->Strings();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "b: note");
}

// Every node tells the two values it compares, also those a caller only
// meets in a walk; a side the node does not hold is null.
TEST(SurfaceTest, EveryNodeGivesItsValues) {
  Value lhs = J(R"({"s": 1, "t": "x", "o": {"a": [1, 2]}, "gone": true})");
  Value rhs = J(R"({"s": 2, "t": 3, "o": {"a": [1]}, "new": 5})");
  auto [root, err] = Diff(lhs, rhs);
  ASSERT_FALSE(err);
  EXPECT_EQ(root->LHS().pointer(), lhs.pointer());
  EXPECT_EQ(root->RHS().pointer(), rhs.pointer());
  std::map<std::string, std::pair<std::string, std::string>> seen;
  Error e = root->AsWalker()->Walk("", [&](Differ*, Differ* node, std::string_view path) {
    seen[std::string(path)] = {QuotedString(node->LHS()), QuotedString(node->RHS())};
    return WalkResult{};
  });
  ASSERT_FALSE(e);
  using Sides = std::pair<std::string, std::string>;
  EXPECT_EQ(seen[".s"], Sides("1", "2"));            // scalar
  EXPECT_EQ(seen[".t"], Sides("\"x\"", "3"));        // types
  EXPECT_EQ(seen[".o.a"], Sides("[1 2]", "[1]"));    // slice
  EXPECT_EQ(seen[".o.a[1]"], Sides("2", "<nil>"));   // slice missing
  EXPECT_EQ(seen[".gone"], Sides("true", "<nil>"));  // map missing
  EXPECT_EQ(seen[".new"], Sides("<nil>", "5"));      // map excess
  EXPECT_EQ(seen[".o"].first, "map[a:[1 2]]");       // map
  EXPECT_TRUE(NewIgnore()->LHS().IsNull() && NewIgnore()->RHS().IsNull());
}

TEST(SurfaceTest, QuotedForm) {
  Arena arena;
  ValueBuilder b(arena);
  auto* celsius = kt::DeclareScalar(ValueKind::Float64, "main.Celsius",
                                    [](const Value&, std::string& out) { out += "warm \"day\""; });
  const struct {
    Value v;
    std::string quoted;
  } cases[] = {
      {b.String("a\"b\\c"), R"("a\"b\\c")"},
      {b.String("tab\tnl\n\x1b\u00a0"), R"("tab\tnl\n\x1b\u00a0")"},
      {b.String("bad\xff"), R"("bad\xff")"},
      {b.String(""), R"("")"},
      {ValueBuilder::Float64(1.5), "1.5"},  // not a text: its plain form
      {ValueBuilder::Float64(1, celsius), R"("warm \"day\"")"},
      {Value(), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedString(c.v), c.quoted);
}

// Positional alignment is an option of its own, which undoes UseSliceMyers.
TEST(SurfaceTest, PositionalAlignmentByName) {
  Value lhs = J("[1, 2, 3]"), rhs = J("[0, 1, 2, 3]");
  auto render = [&](const std::vector<ConfigOpt>& opts) {
    auto [root, err] = Diff(lhs, rhs, opts);
    EXPECT_FALSE(err);
    return root->StringIndent("", "", Opts());
  };
  std::string positional = render({});
  EXPECT_EQ(positional, " [\n-  1\n+  0\n-  2\n+  1\n-  3\n+  2\n+  3\n ]");
  EXPECT_NE(render({UseSliceMyers()}), positional);
  EXPECT_EQ(render({UseSlicePositional()}), positional);
  EXPECT_EQ(render({UseSliceMyers(), UseSlicePositional()}), positional);
  EXPECT_EQ(render({UseSlicePositional(), UseSliceMyers()}), render({UseSliceMyers()}));
}

TEST(WalkTest, ReplacingAContainerWalksTheReplacement) {
  auto [root, err] = Diff(J(R"({"a": [1], "b": 1})"), J(R"({"a": [2], "b": 2})"));
  auto [other, e0] = Diff(J(R"({"x": 1})"), J(R"({"x": 2})"));
  std::vector<std::string> seen;
  std::unique_ptr<Differ> spare = std::move(other);
  auto [r, e] = walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
    seen.emplace_back(path);
    if (path == ".a") return WalkResult{std::move(spare), Error()};
    return WalkResult{};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"", ".a", ".a.x", ".b"}));
  EXPECT_EQ(Dump(r.get()), "map:content(a=map:content(x=scalar:content) b=scalar:content)");
}

TEST(WalkTest, ErrorAtTheKthChildStopsEverything) {
  auto [root, err] = Diff(J(R"({"a": 1, "b": [1, 2], "c": 3, "d": 4})"),
                          J(R"({"a": 2, "b": [1, 3], "c": 4, "d": 5})"));
  std::vector<std::string> seen;
  auto [r, e] = walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
    seen.emplace_back(path);
    if (path == ".a") return WalkResult{Ignored(), Error()};
    if (path == ".b[1]") return WalkResult{Ignored(), Error::New("stop")};
    return WalkResult{};
  });
  EXPECT_EQ(e.Message(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"", ".a", ".b", ".b[0]", ".b[1]"}));
  // The earlier replacement stays; the failing one does not take effect.
  EXPECT_EQ(Dump(r.get()),
            "map:content(a=ignore b=slice:content(0=scalar:identical 1=scalar:content) "
            "c=scalar:content d=scalar:content)");
}

TEST(WalkTest, IdenticalContainersAreWalkedToo) {
  auto [root, err] = Diff(J(R"({"a": {"b": [1]}})"), J(R"({"a": {"b": [1]}})"));
  std::vector<std::string> seen;
  auto [r, e] = walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
    seen.emplace_back(path);
    return WalkResult{};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"", ".a", ".a.b", ".a.b[0]"}));
  // A caller may change an identical subtree; ancestors see it at once.
  auto [r2, e2] = walk(nullptr, std::move(r), "", [&](Differ*, Differ*, std::string_view path) {
    if (path == ".a.b[0]") {
      auto [n, ne] = Diff(J("1"), J("2"));
      return WalkResult{std::move(n), Error()};
    }
    return WalkResult{};
  });
  EXPECT_EQ(r2->Diff(), ContentDiffer);
  EXPECT_EQ(r2->StringIndent("", "", Opts()),
            " map[\n   a: map[\n     b: [\n-      1\n+      2\n     ]\n   ]\n ]");
}

// Identical members and elements around and between the differences:
// before a walk they render from their values; a walk, also one handed
// temporary nodes for them, visits each with its own path and sees it
// identical (paths of differing children are marked "*"), and the
// rendering after it is the same.
TEST(WalkTest, IdenticalChildrenAroundDifferences) {
  struct Case {
    const char* lhs;
    const char* rhs;
    bool myers;
    std::vector<std::string> paths;
    const char* rendering;
  };
  const Case cases[] = {
      {R"({"a": 1, "c": 2, "e": 3})",
       R"({"a": 1, "b": 0, "c": 2, "e": 3})",
       false,
       {".a", ".b*", ".c", ".e"},
       " map[\n   a: 1\n+  b: 0\n   c: 2\n   e: 3\n ]"},
      {R"({"a": 1, "b": 0, "c": 2, "e": 3})",
       R"({"a": 1, "c": 2, "e": 3})",
       false,
       {".a", ".b*", ".c", ".e"},
       " map[\n   a: 1\n-  b: 0\n   c: 2\n   e: 3\n ]"},
      {R"({"a": 1, "b": 2, "c": 3, "d": 4})",
       R"({"a": 1, "b": 5, "c": 3, "d": 6})",
       false,
       {".a", ".b*", ".c", ".d*"},
       " map[\n   a: 1\n-  b: 2\n+  b: 5\n   c: 3\n-  d: 4\n+  d: 6\n ]"},
      // Runs between differences: of two and of one, and adjacent
      // differences at the end.
      {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8})",
       R"({"a": 1, "b": 20, "c": 3, "d": 4, "e": 50, "f": 6, "g": 70, "h": 80})",
       false,
       {".a", ".b*", ".c", ".d", ".e*", ".f", ".g*", ".h*"},
       " map[\n   a: 1\n-  b: 2\n+  b: 20\n   c: 3\n   d: 4\n-  e: 5\n+  e: 50\n   f: 6\n"
       "-  g: 7\n+  g: 70\n-  h: 8\n+  h: 80\n ]"},
      // Runs after members one side lacks, where the sides' indices part:
      // after missing ones, between an excess and a missing one, and after
      // a missing one at the end.
      {R"({"a": 1, "b": 0, "bb": 0, "c": 2, "e": 3, "f": 4, "g": 8, "h": 5})",
       R"({"a": 1, "c": 2, "d": 9, "e": 3, "f": 4, "h": 5})",
       false,
       {".a", ".b*", ".bb*", ".c", ".d*", ".e", ".f", ".g*", ".h"},
       " map[\n   a: 1\n-  b: 0\n-  bb: 0\n   c: 2\n+  d: 9\n   e: 3\n   f: 4\n-  g: 8\n"
       "   h: 5\n ]"},
      {R"({"b": 7, "c": 2, "e": 3, "g": 8})",
       R"({"a": 1, "c": 2, "d": 9, "e": 3, "f": 4, "g": 8})",
       false,
       {".a*", ".b*", ".c", ".d*", ".e", ".f*", ".g"},
       " map[\n+  a: 1\n-  b: 7\n   c: 2\n+  d: 9\n   e: 3\n+  f: 4\n   g: 8\n ]"},
      {"[1, 2, 3, 4]",
       "[1, 9, 3, 4]",
       false,
       {"[0]", "[1]*", "[2]", "[3]"},
       " [\n   1\n-  2\n+  9\n   3\n   4\n ]"},
      // Arrays of unequal length with runs between differences.
      {"[1, 2, 3, 4, 5, 6]",
       "[1, 20, 3, 4, 50, 6, 7]",
       false,
       {"[0]", "[1]*", "[2]", "[3]", "[4]*", "[5]", "[6]*"},
       " [\n   1\n-  2\n+  20\n   3\n   4\n-  5\n+  50\n   6\n+  7\n ]"},
      {"[1, 2, 3, 4, 5, 6]",
       "[1, 20, 30, 4, 50]",
       false,
       {"[0]", "[1]*", "[2]*", "[3]", "[4]*", "[5]*"},
       " [\n   1\n-  2\n+  20\n-  3\n+  30\n   4\n-  5\n+  50\n-  6\n ]"},
      {"[1, 2, 3, 4]",
       "[1, 9, 2, 3, 4]",
       true,
       {"[0]", "[1]*", "[1]", "[2]", "[3]"},
       " [\n   1\n+  9\n   2\n   3\n   4\n ]"},
      {"[1, 8, 2, 3]",
       "[1, 2, 3]",
       true,
       {"[0]", "[1]*", "[2]", "[3]"},
       " [\n   1\n-  8\n   2\n   3\n ]"},
  };
  for (const Case& c : cases) {
    std::vector<ConfigOpt> opts;
    if (c.myers) opts.push_back(UseSliceMyers());
    auto [root, err] = Diff(J(c.lhs), J(c.rhs), opts);
    ASSERT_FALSE(err);
    EXPECT_EQ(root->StringIndent("", "", Opts()), c.rendering) << c.lhs << " " << c.rhs;
    // Reading the children backwards gives what reading them in order does.
    const Container* top = Container::Of(root.get());
    auto child = [&](size_t i) {
      std::string s;
      AppendSegment(s, top->SegmentAt(i));
      if (top->ChildAt(i) != nullptr) return s + "*";
      // A leaf pair without a node.
      if (top->LeafPairAt(i)) return s + "~" + jsonString(top->UnbuiltRightValue(i));
      return s + "=" + jsonString(top->UnbuiltValue(i));
    };
    std::vector<std::string> forward, backward;
    for (size_t i = 0; i < top->ChildCount(); ++i) forward.push_back(child(i));
    for (size_t i = top->ChildCount(); i-- > 0;) backward.insert(backward.begin(), child(i));
    EXPECT_EQ(backward, forward) << c.lhs << " " << c.rhs;
    auto paths = [&](WalkOptions options) {
      std::vector<std::string> seen;
      Error e = root->AsWalker()->Walk(
          "",
          [&](Differ*, Differ* node, std::string_view path) {
            seen.push_back(std::string(path) + (node->Diff() == Identical ? "" : "*"));
            return WalkResult{};
          },
          options);
      EXPECT_FALSE(e);
      return seen;
    };
    EXPECT_EQ(paths({.skip_identical = true, .transient_identical = true}), c.paths)
        << c.lhs << " " << c.rhs;
    EXPECT_EQ(paths({}), c.paths) << c.lhs << " " << c.rhs;
    EXPECT_EQ(root->StringIndent("", "", Opts()), c.rendering) << c.lhs << " " << c.rhs;
  }
}

// Changed scalars are kept without nodes of their own (leaf pairs, and
// for objects of the same keys a bit per member): what a tree read that
// way shows must be what it shows once a walk has built every node.
TEST(WalkTest, LeafPairsReadAsTheirNodes) {
  std::string wide_l = "{", wide_r = "{", wide_far_r = "{";
  for (int i = 0; i < 40; ++i) {
    std::string key = "\"k" + std::to_string(100 + i) + "\": ";
    const char* sep = i ? ", " : "";
    wide_l += sep + key + std::to_string(i);
    wide_r += sep + key + std::to_string(i == 5 || i == 31 ? -i : i);
    wide_far_r += sep + key + std::to_string(i == 0 || i == 32 || i == 39 ? -i : i);
  }
  wide_l += "}", wide_r += "}", wide_far_r += "}";
  // `dump`, where given, is the tree with every node built: a null beside
  // a value is a pair of types.
  struct Case {
    std::string lhs, rhs, dump = {};
  } cases[] = {
      {R"({"a": 1, "b": "x", "c": null, "d": true, "e": 1.5})",
       R"({"a": 2, "b": "y", "c": 3, "d": false, "e": null})",
       "map:content(a=scalar:content b=scalar:content c=types:types d=scalar:content "
       "e=types:types)"},
      {wide_l, wide_r},
      {wide_l, wide_far_r},
      {R"({"a": 1, "b": 2, "c": 3})", R"({"a": 5, "c": 4, "d": 0})"},
      {R"([{"id": 1, "v": 1}, {"id": 2, "v": 2}])",
       R"([{"id": 0, "v": 0}, {"id": 1, "v": 1}, {"id": 2, "v": 2}])"},
      {R"([1, null, "s", 2.5])", R"([1, 0, "t", 2.5, 7])"},
      {R"({"r": {"x": 1, "y": [1, 2]}, "s": [{"a": 1}]})",
       R"({"r": {"x": 2, "y": [1, 3]}, "s": [{"a": null}]})"},
  };
  for (const auto& [lhs, rhs, dump] : cases) {
    auto [root, err] = Diff(J(lhs), J(rhs), {});
    ASSERT_FALSE(err);
    auto views = [&, &root = root] {
      return std::vector<std::string>{
          std::string(root->Diff().String()),
          root->StringIndent("", "", Opts()),
          root->StringIndent("", "", Opts("  ", true, true)),
          ::testing::PrintToString(root->Strings()),
          ::testing::PrintToString(testing::Changes(*root)),
      };
    };
    std::vector<std::string> unbuilt = views();
    std::string built = Dump(root.get());  // builds every node
    EXPECT_EQ(views(), unbuilt) << lhs << " " << rhs;
    if (!dump.empty()) {
      EXPECT_EQ(built, dump);
    }
  }
}

TEST(WalkTest, IsExcess) {
  EXPECT_TRUE(IsExcess(std::make_unique<mapExcess>(Value()).get()));
  EXPECT_TRUE(IsExcess(std::make_unique<sliceExcess>(Value()).get()));
  EXPECT_FALSE(IsExcess(std::make_unique<mapMissing>(Value()).get()));
  EXPECT_FALSE(IsExcess(std::make_unique<sliceMissing>(Value()).get()));
  EXPECT_FALSE(IsExcess(nullptr));
}

}  // namespace
}  // namespace kestrel::diff

namespace kestrel::diff {
namespace {

// A chain of arrays nested `depth` levels deep around `leaf`.
std::string ArrayChain(int depth, const char* leaf) {
  return std::string(depth, '[') + leaf + std::string(depth, ']');
}

TEST(DeepTreeTest, BuildWalkListAndDestroyWithoutRecursion) {
  constexpr int kDepth = 10000;
  auto [root, err] = Diff(J(ArrayChain(kDepth, "1")), J(ArrayChain(kDepth, "2")));
  ASSERT_FALSE(err);
  EXPECT_EQ(root->Diff(), ContentDiffer);
  std::vector<std::string> lines = root->Strings();
  EXPECT_EQ(lines.size(), 2u * kDepth + 2);
  // Pruning the bottom pair makes every level identical again.
  std::string bottom;
  for (int i = 0; i < kDepth; ++i) bottom += "[0]";
  auto [pruned, e] =
      walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
        if (path == bottom) return WalkResult{std::make_unique<ignore>(), Error()};
        return WalkResult{};
      });
  EXPECT_FALSE(e);
  EXPECT_EQ(pruned->Diff(), Identical);
  EXPECT_EQ(pruned->StringIndent("", "", Opts("")), " " + ArrayChain(kDepth, "1"));
}

}  // namespace
}  // namespace kestrel::diff
