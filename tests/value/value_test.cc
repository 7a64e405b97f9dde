/*
 * Tests type descriptors and the values built on them. Descriptors are compared by address, so
 * asking twice for the same composite must give one pointer, while each declaration gives a new
 * one. The value tests build strings, objects, arrays and records through a ValueBuilder tied to a
 * local Arena, then read them back through the accessors of Value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/builder.h"

namespace kestrel {
namespace {

TEST(TypeTest, CompositesAreInternedAndLabelled) {
  EXPECT_EQ(typedesc::JsonArray(), typedesc::ArrayOf(typedesc::Slot()));
  EXPECT_EQ(typedesc::JsonArray()->label, "[]interface {}");
  EXPECT_EQ(typedesc::JsonObject()->label, "map[string]interface {}");
  EXPECT_EQ(typedesc::FixedArrayOf(3, typedesc::Int())->label, "[3]int");
  EXPECT_EQ(typedesc::ReferenceTo(typedesc::JsonObject())->label, "*map[string]interface {}");
  // The length is part of the type, so equal elements are not enough.
  EXPECT_NE(typedesc::FixedArrayOf(3, typedesc::Int()), typedesc::FixedArrayOf(4, typedesc::Int()));
}

TEST(TypeTest, DeclaredTypesAreDistinct) {
  // The same name twice on purpose: identity comes from the declaration, not the label.
  auto* a = typedesc::DeclareScalar(ValueKind::Int, "main.Celsius");
  auto* b = typedesc::DeclareScalar(ValueKind::Int, "main.Celsius");
  EXPECT_NE(a, b);
  EXPECT_EQ(a->kind, ValueKind::Int);
  EXPECT_EQ(a->label, "main.Celsius");
  // Composites of distinct declared types are distinct too.
  EXPECT_NE(typedesc::ArrayOf(a), typedesc::ArrayOf(b));
}

TEST(ValueTest, ScalarEquality) {
  EXPECT_TRUE(ScalarEqual(Value(), Value()));
  // Floats compare as numbers, not as bits: the two zeros are equal, and NaN differs even from
  // itself.
  EXPECT_TRUE(ScalarEqual(ValueBuilder::Float64(0.0), ValueBuilder::Float64(-0.0)));
  EXPECT_FALSE(ScalarEqual(ValueBuilder::Float64(NAN), ValueBuilder::Float64(NAN)));
  auto* celsius = typedesc::DeclareScalar(ValueKind::Int, "main.Celsius");
  // The same number under another type is not equal.
  EXPECT_FALSE(ScalarEqual(ValueBuilder::Int(1, celsius), ValueBuilder::Int(1)));
  EXPECT_TRUE(ScalarEqual(ValueBuilder::Int(1, celsius), ValueBuilder::Int(1, celsius)));
  auto ref = typedesc::ReferenceTo(typedesc::Int());
  EXPECT_TRUE(ScalarEqual(ValueBuilder::NullReference(ref), ValueBuilder::NullReference(ref)));
}

TEST(ValueTest, StringsLongAndShort) {
  Arena arena;
  ValueBuilder b(arena);
  EXPECT_EQ(b.String("").AsString(), "");
  EXPECT_EQ(b.String("héllo").AsString(), "héllo");
  // Around the lengths where the header widens.
  for (size_t n : {1, 253, 254, 255, 256, 65535, 65536, 100000}) {
    std::string s(n, 'x');
    // A different last byte exposes a string that was cut short or shifted.
    s.back() = 'y';
    Value v = b.String(s);
    EXPECT_EQ(v.AsString(), s) << n;
    // The header takes 1 byte up to length 253 and 5 from 254 on, so 253 needs 254 bytes and 254
    // needs 259.
    EXPECT_EQ(StrRep::SizeFor(n), n + (n < 254 ? 1 : 5)) << n;
  }
  // Four bytes cannot hold this length, and the header grows to 9. Only the size is computed; no
  // such string is built.
  EXPECT_EQ(StrRep::SizeFor(uint64_t{1} << 32), (uint64_t{1} << 32) + 9);
}

TEST(ValueTest, StringKeyedObjectsAreSortedAndLaterKeysWin) {
  Arena arena;
  ValueBuilder b(arena);
  std::pair<Value, Value> members[] = {
      {b.String("b"), ValueBuilder::Float64(1)},
      {b.String("a"), ValueBuilder::Float64(2)},
      {b.String("b"), ValueBuilder::Float64(3)},
      {b.String("B"), ValueBuilder::Float64(4)},
  };
  Value obj = b.Object(typedesc::JsonObject(), members);
  // Four members leave three, since "b" occurs twice and its later value 3 replaces 1. Keys are in
  // byte order, which puts "B" before "a".
  ASSERT_EQ(obj.ObjectSize(), 3u);
  EXPECT_EQ(obj.StringKey(0), "B");
  EXPECT_EQ(obj.StringKey(1), "a");
  EXPECT_EQ(obj.StringKey(2), "b");
  EXPECT_EQ(obj.MemberValue(2).AsFloat64(), 3);
  EXPECT_EQ(obj.MemberKey(0).type(), typedesc::String());
}

TEST(ValueTest, SlotKeysOfDifferentTypesAreDifferentKeys) {
  Arena arena;
  ValueBuilder b(arena);
  std::pair<Value, Value> members[] = {
      {ValueBuilder::Int(1), b.String("number")},
      {b.String("1"), b.String("text")},
      {ValueBuilder::Int(1), b.String("again")},
  };
  Value obj = b.Object(typedesc::MapOf(typedesc::Slot(), typedesc::String()), members);
  // The integer 1 and the string "1" stay apart, while the second integer 1 replaces the value of
  // the first.
  ASSERT_EQ(obj.ObjectSize(), 2u);
  EXPECT_EQ(obj.MemberValue(0).AsString(), "again");
  EXPECT_EQ(obj.MemberKey(1).AsString(), "1");
}

TEST(ValueTest, ContainersCanHoldThemselves) {
  Arena arena;
  ValueBuilder b(arena);
  Value array = b.NewArray(typedesc::JsonArray(), 1);
  ValueBuilder::SetElement(array, 0, array);
  // Comparing addresses is enough, and does not follow the cycle.
  EXPECT_EQ(array.Element(0).pointer(), array.pointer());

  // The record is declared without fields because the type of Next needs the descriptor's own
  // address.
  TypeDescriptor* node = typedesc::DeclareRecord("main.Node", {});
  node->fields.push_back({"Next", true, typedesc::ReferenceTo(node)});
  // The cell comes first so that the record can refer to it; storing the record in the cell then
  // closes the loop.
  Value* cell = b.Cell();
  Value record = b.Record(
      node, std::vector<Value>{ValueBuilder::ReferenceToCell(typedesc::ReferenceTo(node), cell)});
  *cell = record;
  EXPECT_EQ(record.Field(0).Target()->pointer(), record.pointer());
}

TEST(ValueTest, Complex) {
  Arena arena;
  ValueBuilder b(arena);
  // 1.5 and -2 are exact in single precision, so they survive Complex64. 0.1 is not, and shows
  // that Complex128 keeps full doubles.
  Value c64 = b.Complex(1.5, -2, typedesc::Complex64());
  Value c128 = b.Complex(0.1, 3, typedesc::Complex128());
  EXPECT_EQ(c64.Real(), 1.5);
  EXPECT_EQ(c64.Imag(), -2);
  EXPECT_EQ(c128.Real(), 0.1);
  EXPECT_EQ(c128.Imag(), 3);
}

}  // namespace
}  // namespace kestrel
