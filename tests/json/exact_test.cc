// Decoding with exact values: numbers that keep their text and compare by
// decimal value, objects that keep their members' written order.
#include "json/exact.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/json.h"

namespace kestrel::json {
namespace {

std::string Canonical(std::string_view text) {
  std::string out;
  internal::AppendCanonicalNumber(text, out);
  return out;
}

TEST(ExactNumber, CanonicalFormsTellValuesApart) {
  // Each row is one value written several ways, with its canonical form.
  struct Row {
    std::vector<std::string_view> texts;
    std::string_view canonical;
  };
  const Row rows[] = {
      {{"0", "-0", "0.000", "0e10", "-0.0E-5"}, "0"},
      {{"1", "1.0", "1e0", "10e-1", "0.1e1", "100e-2", "1E+0"}, "1"},
      {{"-1", "-1.00", "-0.01e2"}, "-1"},
      {{"100", "1e2", "1.00e2", "0.001e5"}, "100"},
      {{"1.5", "15e-1", "0.15e1"}, "1.5"},
      {{"0.001", "1e-3", "10e-4"}, "0.001"},
      {{"9007199254740993"}, "9007199254740993"},
      {{"-120", "-1.2e2", "-0.00012e6"}, "-120"},
      {{"1234567890123456789", "1234567890123456789e0"}, "1234567890123456789"},
      {{"12345678901234567890e-19", "1.23456789012345678900"}, "1.234567890123456789"},
      {{"9007199254740992"}, "9007199254740992"},
      {{"123456789012345678901", "1.23456789012345678901e20"}, "123456789012345678901"},
      {{"1e21", "10e20"}, "1e21"},
      {{"1e400", "0.1e401"}, "1e400"},
      {{"4.590419423389447e-15", "0.000000000000004590419423389447"}, "4.590419423389447e-15"},
      {{"0.0000001", "1e-7"}, "0.0000001"},
      {{"0.00000001", "1e-8"}, "1e-8"},
      {{"-42.780958760571", "-42780958760571e-12"}, "-42.780958760571"},
      {{"-12.5e-400"}, "-1.25e-399"},
      {{"3.14159265358979323846264338327950288"}, "3.14159265358979323846264338327950288"},
      // Exponents too long for any machine integer stay exact.
      {{"1e123456789012345678901234567890", "0.1e123456789012345678901234567891"},
       "1e123456789012345678901234567890"},
      {{"1.5e-99999999999999999999", "15e-100000000000000000000"}, "1.5e-99999999999999999999"},
      {{"25e99999999999999999999", "2.5e100000000000000000000"}, "2.5e100000000000000000000"},
      {{"1e1000000000000000000", "10e999999999999999999"}, "1e1000000000000000000"},
  };
  for (const Row& row : rows) {
    for (std::string_view text : row.texts) {
      EXPECT_EQ(Canonical(text), row.canonical) << text;
      // The reader's own way to the form, from the lexer's parts.
      DecodeResult r = Decode(text, DecodeOptions{.exact = true});
      ASSERT_TRUE(r.error.ok()) << text;
      EXPECT_EQ(r.doc.root.AsString(), row.canonical) << text;
      EXPECT_EQ(NumberText(r.doc.root), text);
    }
  }
}

TEST(ExactNumber, GrammarOfMadeNumbers) {
  Arena arena;
  Value v;
  for (std::string_view bad : {"", "-", "01", "1.", ".5", "1e", "1e+", "+1", "0x10", "1 ", "NaN",
                               "Infinity", "--1", "1.5.2"}) {
    EXPECT_FALSE(MakeNumber(arena, bad, &v)) << bad;
  }
  ASSERT_TRUE(MakeNumber(arena, "1.50E+3", &v));
  EXPECT_EQ(v.type(), typedesc::JsonNumber());
  EXPECT_EQ(NumberText(v), "1.50E+3");
  EXPECT_EQ(v.AsString(), "1500");
  ASSERT_TRUE(MakeNumber(arena, "42", &v));
  EXPECT_EQ(NumberText(v), "42");
}

// Writes `text` to a temporary file and decodes it with exact values, in
// pieces of `chunk` bytes.
FileResult DecodeExactFile(const std::string& text, size_t chunk) {
  char path[] = "/tmp/kestrel-exact-XXXXXX";
  int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  FileResult r = DecodeFile(path, DecodeOptions{.exact = true}, chunk);
  ::unlink(path);
  return r;
}

// The members of `object` as written: "key=text,key=text".
std::string WrittenOrder(const Value& object) {
  EXPECT_EQ(object.type(), typedesc::JsonOrderedObject());
  const uint32_t* order = DocumentOrder(object);
  std::string out;
  for (size_t j = 0; j < object.ObjectSize(); ++j) {
    size_t k = order != nullptr ? order[j] : j;
    if (j > 0) out += ',';
    out += object.StringKey(k);
    out += '=';
    const Value& v = object.StringValues()[k];
    if (v.type() == typedesc::JsonNumber()) {
      out += NumberText(v);
    } else if (v.kind() == ValueKind::Object) {
      out += '{' + WrittenOrder(v) + '}';
    } else {
      out += '?';
    }
  }
  return out;
}

TEST(ExactDecode, NumbersKeepTextAndObjectsTheirOrderAtEveryChunkSize) {
  // Records of one key sequence share their order; a repeated key keeps the
  // later value where it was written last.
  std::string text = "[";
  for (int i = 0; i < 50; ++i) text += R"({"z":1.0,"a":)" + std::to_string(i) + R"(e0,"m":-0},)";
  text += R"({"b":2,"a":1,"b":3E+0},{"y":{"q":1,"p":2},"x":1e400}])";
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, kDefaultChunkSize}) {
    FileResult r = DecodeExactFile(text, chunk);
    ASSERT_TRUE(r.error.ok()) << r.error.Message();
    const Value& root = r.doc.root;
    ASSERT_EQ(root.Len(), 52u);
    EXPECT_EQ(WrittenOrder(root.Element(0)), "z=1.0,a=0e0,m=-0");
    EXPECT_EQ(WrittenOrder(root.Element(49)), "z=1.0,a=49e0,m=-0");
    EXPECT_EQ(root.Element(49).StringValues()[0].AsString(), "49");  // key order: a, m, z
    EXPECT_EQ(WrittenOrder(root.Element(50)), "a=1,b=3E+0");
    EXPECT_EQ(WrittenOrder(root.Element(51)), "y={q=1,p=2},x=1e400");
  }
}

TEST(ExactDecode, WideObjectsAndOptionOff) {
  // Beyond the tracked key sequences, and a top-level object large enough to
  // be handed over where it lies when decoded plainly.
  std::string text = "{";
  const int n = 40000;
  for (int i = n - 1; i >= 0; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  DecodeResult exact = Decode(text, DecodeOptions{.exact = true});
  ASSERT_TRUE(exact.error.ok());
  const Value& o = exact.doc.root;
  ASSERT_EQ(o.ObjectSize(), static_cast<size_t>(n));
  const uint32_t* order = DocumentOrder(o);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(o.StringKey(order[0]), "k39999");
  EXPECT_EQ(o.StringKey(order[n - 1]), "k0");
  DecodeResult plain = Decode(text);
  EXPECT_EQ(plain.doc.root.type(), typedesc::JsonObject());
  EXPECT_EQ(DocumentOrder(plain.doc.root), nullptr);
  EXPECT_EQ(plain.doc.root.StringValues()[0].kind(), ValueKind::Float64);
  // Out of range for float64 only when decoded plainly.
  EXPECT_FALSE(Decode("[1e400]").error.ok());
  EXPECT_TRUE(Decode("[1e400]", DecodeOptions{.exact = true}).error.ok());
}

TEST(ExactDecode, MadeOrderedObjects) {
  Arena arena;
  Value one, two;
  ASSERT_TRUE(MakeNumber(arena, "1", &one));
  ASSERT_TRUE(MakeNumber(arena, "2", &two));
  std::string_view keys[] = {"b", "a", ""};
  Value values[] = {one, two, Value()};
  Value o = MakeOrderedObject(arena, keys, values, 3);
  EXPECT_EQ(o.StringKey(0), "");
  EXPECT_EQ(o.StringKey(1), "a");
  const uint32_t* order = DocumentOrder(o);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(o.StringKey(order[0]), "b");
  EXPECT_EQ(o.StringKey(order[2]), "");
  std::string_view sorted[] = {"a", "b"};
  EXPECT_EQ(DocumentOrder(MakeOrderedObject(arena, sorted, values, 2)), nullptr);
  EXPECT_EQ(MakeOrderedObject(arena, nullptr, nullptr, 0).ObjectSize(), 0u);
}

}  // namespace
}  // namespace kestrel::json
