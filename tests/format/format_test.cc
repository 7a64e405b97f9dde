/*
 * Checks the text forms of kestrel values against exact expected strings: plain, typed, JSON and
 * quoted key, plus the number and string writers. Small wrappers give each writer a fresh string
 * and return it, so a check becomes one comparison, while a few tests call the writers directly to
 * see that they append. The fixture builds values through a builder on its own arena, and the
 * tests then move from number rules and JSON escaping to type kinds, references, key order, cycles
 * and deep nesting. Cyclic values are built in two steps, because a container must exist before it
 * can be stored inside itself.
 */
#include "format/format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format/json_string.h"
#include "format/number.h"
#include "kestrel/arena.h"
#include "kestrel/builder.h"

namespace kestrel::format {
namespace {

std::string Plain(const Value& v) {
  std::string out;
  AppendPlain(out, v);
  return out;
}

std::string Typed(const Value& v) {
  std::string out;
  AppendTyped(out, v);
  return out;
}

std::string QuotedKey(const Value& v) {
  std::string out;
  AppendQuotedKey(out, v);
  return out;
}

// The JSON form, or "error: " and the writer's message.
std::string Json(const Value& v) {
  std::string out;
  // The error converts to true on failure. Whatever the writer had already appended is then
  // dropped, so a failing case compares against the message alone.
  Error err = AppendJson(out, v);
  return err ? "error: " + err.Message() : out;
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// Gives the form the plain writer uses for addresses, lower-case hex after 0x without leading
// zeros, so tests can predict output that differs from run to run.
std::string Hex(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}

// Builds the JSON shapes tersely.
class FormatTest : public ::testing::Test {
 protected:
  Value Num(double d) { return ValueBuilder::Float64(d); }
  Value Str(std::string_view s) { return b_.String(s); }
  // The elements get the JSON array type, whose label is []interface {}; tests that need a typed
  // array call the builder themselves.
  Value Arr(std::vector<Value> elems) { return b_.Array(typedesc::JsonArray(), elems); }
  // Keys are built as string values and members are passed on in the order given. Many callers
  // pass them unsorted on purpose, so that the sorted output is really put to the test.
  Value Obj(std::vector<std::pair<std::string_view, Value>> members) {
    std::vector<std::pair<Value, Value>> m;
    for (auto& [k, v] : members) m.emplace_back(b_.String(k), v);
    return b_.Object(typedesc::JsonObject(), m);
  }
  // Takes the map type explicitly, because the key type decides both how members are sorted and
  // whether a JSON form exists at all.
  Value Map(const TypeDescriptor* type, std::vector<std::pair<Value, Value>> members) {
    return b_.Object(type, members);
  }

  // Must stay declared before the builder. Members are constructed in declaration order and
  // destroyed in reverse, so the arena exists whenever the builder refers to it.
  Arena arena_;
  ValueBuilder b_{arena_};
};

// ---------------------------------------------------------------------------
// Number rules

struct NumberCase {
  double value;
  const char* plain;
  const char* json;
};

// Both rules share the shortest digits that read back to the same double and differ in when they
// turn to an exponent. Plain does so below 1e-4 and from 1e6 on, JSON below 1e-6 and from 1e21 on,
// so 1000000 gives 1e+06 and 1000000. Plain also pads the exponent to two digits, where JSON
// writes 1e-7. Negative zero keeps its sign in both.
TEST(NumberTest, DoubleTable) {
  const NumberCase cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {-2.5, "-2.5", "-2.5"},
      {100000, "100000", "100000"},
      {123456, "123456", "123456"},
      {1000000, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {123456789, "1.23456789e+08", "123456789"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {0.000015, "1.5e-05", "0.000015"},
      {0.000001, "1e-06", "0.000001"},
      {0.0000001, "1e-07", "1e-7"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {1e100, "1e+100", "1e+100"},
      {12345678901234567890.0, "1.2345678901234567e+19", "12345678901234567000"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {std::numeric_limits<double>::denorm_min(), "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
      // Thresholds and their neighbours.
      {999999, "999999", "999999"},
      {999999.5, "999999.5", "999999.5"},
      {9.99e-7, "9.99e-07", "9.99e-7"},
      {std::nextafter(1e21, 0.0), "9.999999999999999e+20", "999999999999999900000"},
      {-0.0000001, "-1e-07", "-1e-7"},
      {1e-10, "1e-10", "1e-10"},
      {1.5e-100, "1.5e-100", "1.5e-100"},
      {-1e22, "-1e+22", "-1e+22"},
      // Integers beyond 2^53 and fractions in fixed notation.
      {9007199254740993.0, "9.007199254740992e+15", "9007199254740992"},
      {-9007199254740991.0, "-9.007199254740991e+15", "-9007199254740991"},
      {0.5, "0.5", "0.5"},
      {123.456, "123.456", "123.456"},
      {-0.00012, "-0.00012", "-0.00012"},
      {100.25, "100.25", "100.25"},
      {5e-5, "5e-05", "0.00005"},
  };
  for (const NumberCase& c : cases) {
    std::string plain, json;
    AppendPlainNumber(plain, c.value);
    AppendJsonNumber(json, c.value);
    // Each check is labelled with the text expected from the other rule, which is enough to find
    // the row in the table.
    EXPECT_EQ(plain, c.plain) << "value " << c.json;
    EXPECT_EQ(json, c.json) << "value " << c.plain;
  }
}

// In [1e-4, 1e6) both rules write the shortest digits in fixed notation,
// which is what to_chars gives in its fixed format without a precision.
TEST(NumberTest, FixedRangeMatchesShortestFixed) {
  // The fixed seed makes each run draw the same numbers, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  // ASSERT returns from the lambda only, not from the test. The loops below therefore carry on
  // after a failed value.
  auto check = [](double d) {
    // Ample for the tested range: a sign, the leading 0.000 and 17 digits come to 23 characters.
    // to_chars writes no terminating NUL, so the string is built from the start and the returned
    // end pointer.
    char ref[64];
    std::string expected(ref,
                         std::to_chars(ref, ref + sizeof ref, d, std::chars_format::fixed).ptr);
    std::string plain, json;
    AppendPlainNumber(plain, d);
    AppendJsonNumber(json, d);
    ASSERT_EQ(plain, expected);
    ASSERT_EQ(json, expected);
  };
  // Powers of ten up to 1e10 are exact in a double, so the division below rounds only once. The
  // indexes used below stay within 0 to 10.
  const double pow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  for (int i = 0; i < 200000; ++i) {
    // A few decimals, the form most data has: m / 10^k.
    uint64_t digits = 1 + rng() % 16;
    // For up to 10 digits this draws m from 1 to 10^digits. The index is capped at 10, the last
    // entry of the table, and the next line supplies the remaining digits.
    uint64_t m = rng() % static_cast<uint64_t>(pow10[digits > 10 ? 10 : digits]) + 1;
    // With digits = 13, m is scaled by pow10[3] = 1000 and up to 99999 is added to fill the low
    // places. The largest result is about 1e16, far below the limit of uint64_t.
    if (digits > 10) m = m * static_cast<uint64_t>(pow10[digits - 10]) + rng() % 100000;
    double d = static_cast<double>(m) / pow10[rng() % 11];
    // Dividing by a random power of ten often lands outside the range, where the two rules part,
    // so such values are skipped. Whole numbers are skipped too; the table above has some, such as
    // 100000.
    if (d >= 1e-4 && d < 1e6 && d != std::trunc(d)) check(rng() % 2 ? d : -d);
    // Any bit pattern in the range.
    double e = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0 + 0.5,
                          static_cast<int>(rng() % 34) - 13);
    // The mantissa lies in [0.5, 1.5) and the exponent in -13 to 20, so e runs from about 0.00006
    // to about 1.5 million. That overshoots both ends of the range, and this test trims it.
    if (e >= 1e-4 && e < 1e6 && e != std::trunc(e)) check(e);
  }
  // Picked values near the ends: 999999.999999 is just under 1e6, and 1e-4 + 1e-19 is a few
  // representable steps above the lower bound.
  for (double d : {0.0001, 0.000123, 999999.999999, 0.1, 0.7, 1.1, 2.675, 1e-4 + 1e-19}) {
    check(d);
  }
}

struct Number32Case {
  float value;
  const char* plain;
  const char* json;
};

// Floats need writers of their own, since widening to double first would bring out digits the
// float never had. The thresholds are the same as for doubles but are judged at float precision.
// The neighbour below 1e21f has the shortest digits 99999995, which JSON pads with 13 zeros to
// reach fixed notation.
TEST(NumberTest, Float32Table) {
  const Number32Case cases[] = {
      {0.0f, "0", "0"},
      {-0.0f, "-0", "-0"},
      {0.1f, "0.1", "0.1"},  // 32-bit shortest digits, not 0.10000000149011612
      {0.3f, "0.3", "0.3"},
      {123456.7f, "123456.7", "123456.7"},
      {1e6f, "1e+06", "1000000"},
      {16777216.0f, "1.6777216e+07", "16777216"},
      {1e-7f, "1e-07", "1e-7"},
      // 1e-6f is below 1e-6 as a double but equal to it as a float.
      {1e-6f, "1e-06", "0.000001"},
      {1e21f, "1e+21", "1e+21"},
      {std::nextafter(1e21f, 0.0f), "9.9999995e+20", "999999950000000000000"},
      {std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45", "1e-45"},
      {-2.5f, "-2.5", "-2.5"},
  };
  for (const Number32Case& c : cases) {
    std::string plain, json;
    AppendPlainNumber32(plain, c.value);
    AppendJsonNumber32(json, c.value);
    EXPECT_EQ(plain, c.plain) << "value " << c.json;
    EXPECT_EQ(json, c.json) << "value " << c.plain;
  }
}

// JSON has no notation for NaN or the infinities, so the JSON form fails with the plain text at
// the end of its message. The plain form writes them, with a sign on both infinities. The same
// three values go through the double and the float path.
TEST(NumberTest, NonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, const char*> cases[] = {{nan, "NaN"}, {inf, "+Inf"}, {-inf, "-Inf"}};
  for (const auto& [d, text] : cases) {
    std::string plain, plain32;
    AppendPlainNumber(plain, d);
    AppendPlainNumber32(plain32, static_cast<float>(d));
    EXPECT_EQ(plain, text);
    EXPECT_EQ(plain32, text);
    EXPECT_EQ(Plain(ValueBuilder::Float64(d)), text);
    EXPECT_EQ(Json(ValueBuilder::Float64(d)),
              std::string("error: json: unsupported value: ") + text);
    EXPECT_EQ(Json(ValueBuilder::Float32(static_cast<float>(d))),
              std::string("error: json: unsupported value: ") + text);
  }
}

// ---------------------------------------------------------------------------
// JSON strings

TEST(JsonStringTest, EscapingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\x1b", R"("\u0008\u000c\u001b")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\x7f", "\"\x7f\""},  // DEL unchanged
      {"/'", R"("/'")"},     // no other ASCII escaped
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // é 😀
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // U+FFFD itself
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},                                // stray continuation byte
      {"\xe2\x82", R"("\ufffd\ufffd")"},                          // truncated sequence, per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                          // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},      // beyond U+10FFFF
      {"\xe2\x80\xa8x\xe2\x82\xac", "\"\\u2028x\xe2\x82\xac\""},  // € after an escape
      {"long run of text then <tag> and more text after it",
       R"("long run of text then \u003ctag\u003e and more text after it")"},
  };
  for (const auto& [input, want] : cases) {
    // The label shows the expected text instead of the input, which may hold NUL or malformed
    // bytes.
    EXPECT_EQ(JsonString(input), want) << "input " << want;
  }
}

TEST(JsonStringTest, EscapeAtEveryPositionOfLongText) {
  // Runs of plain bytes are skipped several at a time; a byte that needs
  // attention must be found wherever it stands.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\n", R"(\n)"},
      {"\x1f", R"(\u001f)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\xff", R"(\ufffd)"},
      {"\xe2\x80\xa9", R"(\u2029)"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\x7f", "\x7f"},
      {" ", " "},
  };
  // The last three entries must come through unchanged, which catches a scan that stops at a byte
  // and then escapes it needlessly.
  for (const auto& [special, escaped] : specials) {
    // The filler is 20 bytes long however it is split, so the special piece moves from the very
    // start to the very end. With steps of 8 bytes, for instance, it would stand at each offset of
    // the first two steps and also in the shorter rest.
    for (size_t at = 0; at <= 20; ++at) {
      std::string input = std::string(at, 'a') + special + std::string(20 - at, 'z');
      std::string want = "\"" + std::string(at, 'a') + escaped + std::string(20 - at, 'z') + "\"";
      EXPECT_EQ(JsonString(input), want) << "special " << escaped << " at " << at;
    }
  }
}

// The writer must leave the existing text alone: the opening quote follows x= directly, and only
// the new part is escaped.
TEST(JsonStringTest, AppendsToExistingText) {
  std::string out = "x=";
  AppendJsonString(out, "a\tb");
  EXPECT_EQ(out, R"(x="a\tb")");
}

// ---------------------------------------------------------------------------
// Forms of the JSON shapes

TEST_F(FormatTest, PlainAndJsonOfJsonShapes) {
  struct Case {
    const char* name;
    Value v;
    const char* plain;
    const char* json;
  };
  // The plain form is not reversible: an empty string leaves no trace and strings stay unquoted,
  // so an element "a b" looks like two. Keys are sorted by bytes in both forms, which puts upper
  // case before lower case, a before aa, and the two-byte é, starting with 0xc3, after b.
  const Case cases[] = {
      {"null", Value(), "<nil>", "null"},
      {"true", ValueBuilder::Bool(true), "true", "true"},
      {"false", ValueBuilder::Bool(false), "false", "false"},
      {"number", Num(1000000), "1e+06", "1000000"},
      {"string", Str("x y"), "x y", R"("x y")"},
      {"empty string", Str(""), "", R"("")"},
      {"line feed", Str("a\nb"), "a\nb", R"("a\nb")"},
      {"html", Str("<a&b>"), "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"U+2028", Str("\xe2\x80\xa8"), "\xe2\x80\xa8", R"("\u2028")"},
      {"DEL", Str("\x7f"), "\x7f", "\"\x7f\""},
      {"invalid byte", Str("\xff"), "\xff", R"("\ufffd")"},
      {"empty array", Arr({}), "[]", "[]"},
      {"empty object", Obj({}), "map[]", "{}"},
      {"array", Arr({Num(1), Str("s")}), "[1 s]", R"([1,"s"])"},
      {"mixed nesting", Arr({Str("a b"), Value(), Obj({{"k", Arr({Num(1), Num(2)})}})}),
       "[a b <nil> map[k:[1 2]]]", R"(["a b",null,{"k":[1,2]}])"},
      {"key order",
       Obj({{"b", Num(1)}, {"a", Arr({ValueBuilder::Bool(true), Value()})}, {"A", Str("x y")}}),
       "map[A:x y a:[true <nil>] b:1]", R"({"A":"x y","a":[true,null],"b":1})"},
      {"byte order of keys",
       Obj({{"b", Num(4)}, {"\xc3\xa9", Num(5)}, {"aa", Num(3)}, {"a", Num(2)}, {"B", Num(1)}}),
       "map[B:1 a:2 aa:3 b:4 \xc3\xa9:5]", "{\"B\":1,\"a\":2,\"aa\":3,\"b\":4,\"\xc3\xa9\":5}"},
      {"escaped key", Obj({{"<k>", Str("\"")}}), "map[<k>:\"]", R"({"\u003ck\u003e":"\""})"},
      {"empty containers inside", Obj({{"a", Arr({})}, {"o", Obj({})}, {"s", Str("")}}),
       "map[a:[] o:map[] s:]", R"({"a":[],"o":{},"s":""})"},
      {"nested arrays", Arr({Arr({Arr({})}), Arr({Num(0.5)})}), "[[[]] [0.5]]", "[[[]],[0.5]]"},
      {"numbers inside", Arr({Num(1e21), Num(1e-7), Num(-0.0)}), "[1e+21 1e-07 -0]",
       "[1e+21,1e-7,-0]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plain(c.v), c.plain) << c.name;
    EXPECT_EQ(Json(c.v), c.json) << c.name;
  }
}

// The typed form is the type label, one space and the plain form. A null value has no type, so it
// reads <nil> <nil>. The label writer gives the first part alone, and it appends like the others.
TEST_F(FormatTest, TypedFormAndLabel) {
  EXPECT_EQ(Typed(Arr({Num(1), Str("s")})), "[]interface {} [1 s]");
  EXPECT_EQ(Typed(Value()), "<nil> <nil>");
  EXPECT_EQ(Typed(Num(1000000)), "float64 1e+06");
  EXPECT_EQ(Typed(Obj({{"a", Num(1)}})), "map[string]interface {} map[a:1]");
  std::string label = "T=";
  AppendTypeLabel(label, Str("x"));
  EXPECT_EQ(label, "T=string");
}

// The writers extend the caller's string instead of replacing it, so several forms can be put
// together in one buffer. AppendJson also returns an error that must be tested.
TEST_F(FormatTest, FormsAppendToExistingText) {
  std::string out = "- ";
  AppendPlain(out, Arr({Num(1)}));
  EXPECT_EQ(out, "- [1]");
  out = "+ ";
  EXPECT_TRUE(AppendJson(out, Obj({{"a", Num(2)}})).ok());
  EXPECT_EQ(out, R"(+ {"a":2})");
}

// ---------------------------------------------------------------------------
// Library kinds

TEST_F(FormatTest, Scalars) {
  // These three kinds carry only an address-sized number. Their declared names matter here because
  // the JSON error quotes them.
  const TypeDescriptor* chan = typedesc::DeclareChannel("main.Events");
  const TypeDescriptor* func = typedesc::DeclareFunction("main.Handler");
  const TypeDescriptor* addr = typedesc::DeclareRawAddress("main.Addr");
  struct Case {
    const char* name;
    Value v;
    const char* plain;
    const char* json;
  };
  // Complex parts follow the plain number rules, and the imaginary part always carries a sign.
  // +Inf already has one, hence NaN+Infi with a single plus. A complex64 uses 32-bit digits, so
  // 0.1 stays 0.1. Opaque values print as lower-case hex and as <nil> for zero, but JSON rejects
  // them by type, so zero is an error there too. The integer rows sit at the limits of their
  // types.
  const Case cases[] = {
      {"int", ValueBuilder::Int(-42), "-42", "-42"},
      {"int8", ValueBuilder::Int(-128, typedesc::Int8()), "-128", "-128"},
      {"int64 min", ValueBuilder::Int(INT64_MIN, typedesc::Int64()), "-9223372036854775808",
       "-9223372036854775808"},
      {"uint8", ValueBuilder::Uint(255, typedesc::Uint8()), "255", "255"},
      {"uint64 max", ValueBuilder::Uint(UINT64_MAX, typedesc::Uint64()), "18446744073709551615",
       "18446744073709551615"},
      {"uintptr", ValueBuilder::Uint(4096, typedesc::Uintptr()), "4096", "4096"},
      {"float32", ValueBuilder::Float32(0.1f), "0.1", "0.1"},
      {"float32 large", ValueBuilder::Float32(1e6f), "1e+06", "1000000"},
      {"complex128", b_.Complex(1, 2, typedesc::Complex128()), "(1+2i)",
       "error: json: unsupported type: complex128"},
      {"complex negative imaginary", b_.Complex(-1.5, -0.25, typedesc::Complex128()),
       "(-1.5-0.25i)", "error: json: unsupported type: complex128"},
      {"complex exponent parts", b_.Complex(1e6, 1e-7, typedesc::Complex128()), "(1e+06+1e-07i)",
       "error: json: unsupported type: complex128"},
      {"complex non-finite",
       b_.Complex(std::nan(""), std::numeric_limits<double>::infinity(), typedesc::Complex128()),
       "(NaN+Infi)", "error: json: unsupported type: complex128"},
      {"complex64", b_.Complex(0.1, -0.0, typedesc::Complex64()), "(0.1-0i)",
       "error: json: unsupported type: complex64"},
      {"channel", ValueBuilder::Opaque(chan, 0xc0ffee), "0xc0ffee",
       "error: json: unsupported type: main.Events"},
      {"nil channel", ValueBuilder::Opaque(chan, 0), "<nil>",
       "error: json: unsupported type: main.Events"},
      {"function", ValueBuilder::Opaque(func, 0xABC), "0xabc",
       "error: json: unsupported type: main.Handler"},
      {"raw address", ValueBuilder::Opaque(addr, 0x7f00), "0x7f00",
       "error: json: unsupported type: main.Addr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plain(c.v), c.plain) << c.name;
    EXPECT_EQ(Json(c.v), c.json) << c.name;
  }
}

TEST_F(FormatTest, TextConversions) {
  // The conversion belongs to the type, receives the value and appends its own text. It takes the
  // place of the number in the plain and typed forms.
  const TypeDescriptor* celsius = typedesc::DeclareScalar(ValueKind::Float64, "main.Celsius",
                                                          [](const Value& v, std::string& out) {
                                                            AppendPlainNumber(out, v.AsFloat64());
                                                            out += "°C";
                                                          });
  // Same kind but no conversion: the value prints by the ordinary number rule despite its declared
  // name.
  const TypeDescriptor* plain_celsius = typedesc::DeclareScalar(ValueKind::Float64, "main.Degrees");
  Value warm = ValueBuilder::Float64(21.5, celsius);
  EXPECT_EQ(Plain(warm), "21.5°C");
  EXPECT_EQ(Typed(warm), "main.Celsius 21.5°C");
  EXPECT_EQ(Json(warm), "21.5");  // the JSON form goes by kind
  EXPECT_EQ(Plain(ValueBuilder::Float64(1e6, plain_celsius)), "1e+06");

  // A record type can carry a conversion as well. Field indexes follow the declared order, so 0 is
  // X and 1 is Y.
  TypeDescriptor* point = typedesc::DeclareRecord(
      "main.Point", {{"X", true, typedesc::Int()}, {"Y", true, typedesc::Int()}},
      [](const Value& v, std::string& out) {
        out += "P(" + std::to_string(v.Field(0).AsInt()) + "," +
               std::to_string(v.Field(1).AsInt()) + ")";
      });
  Value fields[] = {ValueBuilder::Int(1), ValueBuilder::Int(2)};
  Value p = b_.Record(point, fields);
  // The conversion also applies to values nested in a container, not just at the top level.
  EXPECT_EQ(Plain(Arr({p, p})), "[P(1,2) P(1,2)]");
  // JSON ignores the conversion here too and writes the record's fields.
  EXPECT_EQ(Json(Arr({p})), R"([{"X":1,"Y":2}])");
}

TEST_F(FormatTest, Records) {
  const TypeDescriptor* inner =
      typedesc::DeclareRecord("main.Inner", {{"N", true, typedesc::Int()}});
  // The flag in each field entry decides whether JSON shows the field. The plain form prints the
  // values of all fields, flagged or not, and without names.
  TypeDescriptor* outer =
      typedesc::DeclareRecord("main.Outer", {{"Name", true, typedesc::String()},
                                             {"secret", false, typedesc::Int()},
                                             {"Tags", true, typedesc::ArrayOf(typedesc::String())},
                                             {"In", true, inner},
                                             {"Any", true, typedesc::Slot()}});
  Value in_fields[] = {ValueBuilder::Int(7)};
  Value tags[] = {Str("a"), Str("<b>")};
  // One value for each declared field, in the same order, including the one JSON hides. The null
  // at the end goes into the Slot field, which has no fixed type.
  Value fields[] = {Str("x y"), ValueBuilder::Int(3),
                    b_.Array(typedesc::ArrayOf(typedesc::String()), tags),
                    b_.Record(inner, in_fields), Value()};
  Value r = b_.Record(outer, fields);
  EXPECT_EQ(Plain(r), "{x y 3 [a <b>] {7} <nil>}");
  // JSON keeps the declared field order rather than sorting, unlike the keys of a map. The hidden
  // 3 is missing without leaving a doubled comma.
  EXPECT_EQ(Json(r), R"({"Name":"x y","Tags":["a","\u003cb\u003e"],"In":{"N":7},"Any":null})");

  const TypeDescriptor* empty = typedesc::DeclareRecord("main.Empty", {});
  EXPECT_EQ(Plain(b_.Record(empty, {})), "{}");
  EXPECT_EQ(Json(b_.Record(empty, {})), "{}");
  // With no visible field at all, the JSON form must still be a complete empty object, while the
  // plain form shows both values.
  const TypeDescriptor* hidden = typedesc::DeclareRecord(
      "main.Hidden", {{"a", false, typedesc::Int()}, {"b", false, typedesc::Int()}});
  Value hidden_fields[] = {ValueBuilder::Int(1), ValueBuilder::Int(2)};
  EXPECT_EQ(Plain(b_.Record(hidden, hidden_fields)), "{1 2}");
  EXPECT_EQ(Json(b_.Record(hidden, hidden_fields)), "{}");
  // The hidden field comes last here, so a comma written after each visible field would be left
  // dangling. Only the first of the two reused values, 1, appears.
  const TypeDescriptor* last_hidden = typedesc::DeclareRecord(
      "main.LastHidden", {{"A", true, typedesc::Int()}, {"b", false, typedesc::Int()}});
  EXPECT_EQ(Json(b_.Record(last_hidden, hidden_fields)), R"({"A":1})");
}

TEST_F(FormatTest, References) {
  const TypeDescriptor* rec = typedesc::DeclareRecord("main.R", {{"A", true, typedesc::Int()}});
  Value rec_fields[] = {ValueBuilder::Int(5)};
  Value r = b_.Record(rec, rec_fields);
  Value to_rec = b_.Reference(typedesc::ReferenceTo(rec), r);
  Value arr = Arr({Num(1), Num(2)});
  Value to_arr = b_.Reference(typedesc::ReferenceTo(typedesc::JsonArray()), arr);
  const TypeDescriptor* fixed = typedesc::FixedArrayOf(2, typedesc::Int());
  Value ints[] = {ValueBuilder::Int(1), ValueBuilder::Int(2)};
  Value to_fixed = b_.Reference(typedesc::ReferenceTo(fixed), b_.Array(fixed, ints));
  Value to_obj = b_.Reference(typedesc::ReferenceTo(typedesc::JsonObject()), Obj({{"k", Num(1)}}));
  Value to_int = b_.Reference(typedesc::ReferenceTo(typedesc::Int()), ValueBuilder::Int(9));
  // The declared target type is a Slot, although the slot holds an array. The checks below depend
  // on that difference.
  Value to_slot = b_.Reference(typedesc::ReferenceTo(typedesc::Slot()), arr);
  Value null_ref = ValueBuilder::NullReference(typedesc::ReferenceTo(rec));

  // At the top level references to containers show their target.
  EXPECT_EQ(Plain(to_rec), "&{5}");
  EXPECT_EQ(Plain(to_arr), "&[1 2]");
  EXPECT_EQ(Plain(to_fixed), "&[1 2]");
  EXPECT_EQ(Plain(to_obj), "&map[k:1]");
  EXPECT_EQ(Typed(to_rec), "*main.R &{5}");
  // Other references and nested ones show the target's address.
  EXPECT_EQ(Plain(to_int), Hex(to_int.Target()));
  // The declared type of the target decides, not what it currently holds: behind the slot is an
  // array, yet the plain form gives an address and not &[1 2].
  EXPECT_EQ(Plain(to_slot), Hex(to_slot.Target()));
  // The reference that shows &{5} on its own turns into an address once it is an element, so plain
  // output does not expand references below the top level.
  EXPECT_EQ(Plain(Arr({to_rec, to_int})),
            "[" + Hex(to_rec.Target()) + " " + Hex(to_int.Target()) + "]");
  // A null reference has no target to show, so it reads <nil> at the top level as well as nested,
  // even though its type points to a record.
  EXPECT_EQ(Plain(null_ref), "<nil>");
  EXPECT_EQ(Plain(Arr({null_ref})), "[<nil>]");

  // The JSON form is the target's, at any depth.
  EXPECT_EQ(Json(to_rec), R"({"A":5})");
  EXPECT_EQ(Json(Arr({to_rec, to_int, to_slot, null_ref})), R"([{"A":5},9,[1,2],null])");
  EXPECT_EQ(Json(to_fixed), "[1,2]");
  // A reference to a reference.
  Value to_ref = b_.Reference(typedesc::ReferenceTo(typedesc::ReferenceTo(rec)), to_rec);
  // The target is itself a reference and not a container, so the plain form stops at its address,
  // while JSON follows both links to the record.
  EXPECT_EQ(Plain(to_ref), Hex(to_ref.Target()));
  EXPECT_EQ(Json(to_ref), R"({"A":5})");
}

TEST_F(FormatTest, ObjectsWithOtherKeys) {
  const TypeDescriptor* int_map = typedesc::MapOf(typedesc::Int(), typedesc::String());
  Value by_int = Map(int_map, {{ValueBuilder::Int(10), Str("c")},
                               {ValueBuilder::Int(-1), Str("a")},
                               {ValueBuilder::Int(2), Str("b")}});
  // The plain form sorts integer keys by value: -1, 2, 10.
  EXPECT_EQ(Plain(by_int), "map[-1:a 2:b 10:c]");
  // JSON turns the keys into strings and sorts by that text, so "10" comes before "2" because '1'
  // is less than '2'. The order therefore differs from the plain form of the same map.
  EXPECT_EQ(Json(by_int), R"({"-1":"a","10":"c","2":"b"})");
  EXPECT_EQ(Typed(by_int), "map[int]string map[-1:a 2:b 10:c]");

  const TypeDescriptor* uint_map = typedesc::MapOf(typedesc::Uint64(), typedesc::Int());
  Value by_uint =
      Map(uint_map, {{ValueBuilder::Uint(UINT64_MAX, typedesc::Uint64()), ValueBuilder::Int(1)},
                     {ValueBuilder::Uint(9, typedesc::Uint64()), ValueBuilder::Int(2)}});
  // Keys must be compared as unsigned: read as a signed number, the largest uint64_t would be -1
  // and come before 9.
  EXPECT_EQ(Plain(by_uint), "map[9:2 18446744073709551615:1]");
  EXPECT_EQ(Json(by_uint), R"({"18446744073709551615":1,"9":2})");

  const TypeDescriptor* bool_map = typedesc::MapOf(typedesc::Bool(), typedesc::Int());
  Value by_bool = Map(bool_map, {{ValueBuilder::Bool(true), ValueBuilder::Int(1)},
                                 {ValueBuilder::Bool(false), ValueBuilder::Int(0)}});
  EXPECT_EQ(Plain(by_bool), "map[false:0 true:1]");
  // Only string and integer keys have a JSON form in these cases. The message names the whole map
  // type, not just the key.
  EXPECT_EQ(Json(by_bool), "error: json: unsupported type: map[bool]int");

  const TypeDescriptor* float_map = typedesc::MapOf(typedesc::Float64(), typedesc::Int());
  Value by_float = Map(float_map, {{Num(2.5), ValueBuilder::Int(1)},
                                   {Num(-1e6), ValueBuilder::Int(2)},
                                   {Num(std::nan("")), ValueBuilder::Int(3)}});
  // NaN is neither less than, greater than nor equal to any number, so ordinary comparison gives
  // it no position. Here it goes before all other numbers, which keeps the order well defined.
  EXPECT_EQ(Plain(by_float), "map[NaN:3 -1e+06:2 2.5:1]");
  EXPECT_EQ(Json(by_float), "error: json: unsupported type: map[float64]int");
  // The key type decides, even for an empty object.
  EXPECT_EQ(Json(Map(float_map, {})), "error: json: unsupported type: map[float64]int");
  // An empty map with a supported key type succeeds, in contrast to the float map just above.
  EXPECT_EQ(Json(Map(int_map, {})), "{}");

  // Slot keys: grouped by kind (bool before integers before text), each
  // group in its own order.
  const TypeDescriptor* any_map = typedesc::MapOf(typedesc::Slot(), typedesc::Int());
  Value mixed = Map(any_map, {{Str("b"), ValueBuilder::Int(1)},
                              {ValueBuilder::Int(3), ValueBuilder::Int(2)},
                              {Str("a"), ValueBuilder::Int(3)},
                              {ValueBuilder::Bool(true), ValueBuilder::Int(4)},
                              {ValueBuilder::Int(-3), ValueBuilder::Int(5)}});
  // The members were given as b, 3, a, true, -3. Grouping puts true first, then -3 and 3 by value,
  // then a and b by bytes.
  EXPECT_EQ(Plain(mixed), "map[true:4 -3:5 3:2 a:3 b:1]");
  EXPECT_EQ(Json(mixed), "error: json: unsupported type: map[interface {}]int");

  // Composite keys: fixed arrays element by element.
  const TypeDescriptor* pair = typedesc::FixedArrayOf(2, typedesc::Int());
  Value k1[] = {ValueBuilder::Int(1), ValueBuilder::Int(5)};
  Value k2[] = {ValueBuilder::Int(1), ValueBuilder::Int(-2)};
  Value by_pair =
      Map(typedesc::MapOf(pair, typedesc::Int()),
          {{b_.Array(pair, k1), ValueBuilder::Int(1)}, {b_.Array(pair, k2), ValueBuilder::Int(2)}});
  // The first elements tie at 1, so the second ones decide, and -2 comes before 5.
  EXPECT_EQ(Plain(by_pair), "map[[1 -2]:2 [1 5]:1]");
}

TEST_F(FormatTest, FixedArrays) {
  const TypeDescriptor* fixed = typedesc::FixedArrayOf(3, typedesc::Int8());
  Value elems[] = {ValueBuilder::Int(1, typedesc::Int8()), ValueBuilder::Int(-2, typedesc::Int8()),
                   ValueBuilder::Int(3, typedesc::Int8())};
  Value v = b_.Array(fixed, elems);
  EXPECT_EQ(Plain(v), "[1 -2 3]");
  EXPECT_EQ(Json(v), "[1,-2,3]");
  // The length is part of the type and so shows up in the label, unlike in the []interface {} of
  // JSON arrays.
  EXPECT_EQ(Typed(v), "[3]int8 [1 -2 3]");
}

TEST_F(FormatTest, QuotedKeys) {
  // String keys are quoted with escapes, so a tab or a quote inside a key cannot be mistaken for
  // the text around it.
  EXPECT_EQ(QuotedKey(Str("a\tb\"")), R"("a\tb\"")");
  EXPECT_EQ(QuotedKey(Str("")), R"("")");
  EXPECT_EQ(QuotedKey(Str("\xff")), R"("\xff")");
  EXPECT_EQ(QuotedKey(Str("\xe2\x80\xa8")), R"("\u2028")");
  const TypeDescriptor* name = typedesc::DeclareScalar(ValueKind::String, "main.Name");
  // A declared string type is quoted like the built-in one, since the kind decides when the type
  // has no conversion.
  EXPECT_EQ(QuotedKey(b_.String("x y", name)), R"("x y")");
  const TypeDescriptor* code = typedesc::DeclareScalar(
      ValueKind::Int, "main.Code",
      [](const Value& v, std::string& out) { out += "code\t" + std::to_string(v.AsInt()); });
  // Text from a conversion is quoted and escaped even though the value is an integer. The same 7
  // without a conversion stays bare in the next check.
  EXPECT_EQ(QuotedKey(ValueBuilder::Int(7, code)), R"("code\t7")");
  EXPECT_EQ(QuotedKey(ValueBuilder::Int(7)), "7");
  EXPECT_EQ(QuotedKey(ValueBuilder::Bool(false)), "false");
  EXPECT_EQ(QuotedKey(Value()), "<nil>");
}

// ---------------------------------------------------------------------------
// Values that hold themselves

TEST_F(FormatTest, ArrayHoldingItself) {
  // The array is created with its two places first and filled afterwards, since it has to exist
  // before it can become its own element.
  Value a = b_.NewArray(typedesc::JsonArray(), 2);
  ValueBuilder::SetElement(a, 0, Num(1));
  ValueBuilder::SetElement(a, 1, a);
  // JSON cannot express a loop, so it fails and names the type at which the path came back to a
  // container still being written.
  EXPECT_EQ(Json(a), "error: json: unsupported value: encountered a cycle via []interface {}");
  // The plain form does not fail. It writes the address in place of the repeated array and then
  // closes the outer one as usual.
  EXPECT_EQ(Plain(a), "[1 " + Hex(a.pointer()) + "]");
}

TEST_F(FormatTest, ObjectHoldingItselfDeepDown) {
  // The loop closes below the depth at which the path is searched one entry
  // at a time.
  Value loop = Obj({{"self", Value()}});
  Value v = loop;
  // Forty arrays around the object make the loop 41 containers long, counting the object itself.
  for (int i = 0; i < 40; ++i) v = Arr({v});
  // Closes the loop through the object's only member. The innermost array sees the change too,
  // because the values share the object's storage.
  ValueBuilder::SetMemberValue(loop, 0, v);
  Value root = Obj({{"x", v}});
  // The walk goes from root into the outermost array, down to the object and back to that same
  // array. The first container met twice is thus an array, which is why the message names
  // []interface {} and the plain form shows v's address.
  EXPECT_EQ(Json(root), "error: json: unsupported value: encountered a cycle via []interface {}");
  std::string plain = Plain(root);
  EXPECT_EQ(plain.substr(0, 6), "map[x:");
  EXPECT_NE(plain.find(Hex(v.pointer())), std::string::npos);
}

TEST_F(FormatTest, RecordReachingItselfThroughReference) {
  // The type refers to itself, so it is declared in steps: the record with its first field, a
  // reference type to it, then the second field. All of this has to precede the first record
  // value, which is built with two fields.
  TypeDescriptor* node = typedesc::DeclareRecord("main.Node", {{"V", true, typedesc::Int()}});
  const TypeDescriptor* ref = typedesc::ReferenceTo(node);
  node->fields.push_back({"Next", true, ref});
  Value fields[] = {ValueBuilder::Int(1), Value()};
  Value n = b_.Record(node, fields);
  Value* cell = b_.Cell(n);
  // The reference needs the cell's address, so it can only be made after the record and the cell.
  // Until then the record's second field holds a null.
  Value to_n = ValueBuilder::ReferenceToCell(ref, cell);
  ValueBuilder::SetField(n, 1, to_n);  // the cell's copy of `n` shares its fields

  const std::string cycle = "error: json: unsupported value: encountered a cycle via *main.Node";
  EXPECT_EQ(Json(to_n), cycle);
  // Starting from the record instead of the reference gives the same message, with the reference
  // type in it and not main.Node.
  EXPECT_EQ(Json(n), cycle);
  // The nested reference is printed as an address and not followed, so the plain form of this loop
  // ends after one record.
  EXPECT_EQ(Plain(to_n), "&{1 " + Hex(cell) + "}");
  EXPECT_EQ(Plain(n), "{1 " + Hex(cell) + "}");
}

TEST_F(FormatTest, ReferenceToItself) {
  const TypeDescriptor* any_ref = typedesc::ReferenceTo(typedesc::Slot());
  // The cell starts without a value. The reference to it is made first and then stored in it, so
  // following the reference leads straight back to the same reference.
  Value* cell = b_.Cell();
  Value r = ValueBuilder::ReferenceToCell(any_ref, cell);
  *cell = r;
  EXPECT_EQ(Json(r), "error: json: unsupported value: encountered a cycle via *interface {}");
  // A reference to a Slot prints as its target's address even at the top level, so the plain form
  // never looks into the cell.
  EXPECT_EQ(Plain(r), Hex(cell));
}

TEST_F(FormatTest, RecordHoldingItselfDirectly) {
  const TypeDescriptor* box =
      typedesc::DeclareRecord("main.Box", {{"Any", true, typedesc::Slot()}});
  Value fields[] = {Value()};
  Value b = b_.Record(box, fields);
  // A Slot field can hold any value, which lets the record contain itself with no reference in
  // between. The message then names the record type itself, and the plain form puts the address
  // inside the outer braces.
  ValueBuilder::SetField(b, 0, b);
  EXPECT_EQ(Json(b), "error: json: unsupported value: encountered a cycle via main.Box");
  EXPECT_EQ(Plain(b), "{" + Hex(b.pointer()) + "}");
}

TEST_F(FormatTest, SharedValuesAreNoCycle) {
  // The same containers reached twice side by side, also deep down.
  Value leaf = Arr({Num(1)});
  // The same leaf is used for both members. A container counts as repeated only while it is still
  // open on the current path, so the second visit must succeed.
  Value shared = Obj({{"a", leaf}, {"b", leaf}});
  Value deep = shared;
  std::string want_json = R"({"a":[1],"b":[1]})";
  std::string want_plain = "map[a:[1] b:[1]]";
  for (int i = 0; i < 30; ++i) {
    // Each round puts the shared object beside the nested value, so it is met again at every one
    // of the 30 levels. In the first round both are the very same object. The expected strings
    // grow in step with the value.
    deep = Arr({shared, deep, leaf});
    want_json = R"([{"a":[1],"b":[1]},)" + want_json + ",[1]]";
    want_plain = "[map[a:[1] b:[1]] " + want_plain + " [1]]";
  }
  EXPECT_EQ(Json(deep), want_json);
  EXPECT_EQ(Plain(deep), want_plain);
  EXPECT_EQ(Json(shared), R"({"a":[1],"b":[1]})");
  EXPECT_EQ(Plain(shared), "map[a:[1] b:[1]]");

  const TypeDescriptor* rec = typedesc::DeclareRecord("main.R", {{"A", true, typedesc::Int()}});
  Value fields[] = {ValueBuilder::Int(1)};
  Value r = b_.Record(rec, fields);
  Value to_r = b_.Reference(typedesc::ReferenceTo(rec), r);
  // The same rule for references: the target may be written repeatedly, side by side and one level
  // down, as long as no visit lies inside another.
  EXPECT_EQ(Json(Arr({to_r, to_r, Arr({to_r})})), R"([{"A":1},{"A":1},[{"A":1}]])");
}

TEST_F(FormatTest, ReferenceToFirstFieldIsNoCycle) {
  // A reference whose target is the record's first field shares the
  // record's address without being the record.
  const TypeDescriptor* rec = typedesc::DeclareRecord(
      "main.R",
      {{"A", true, typedesc::Int()}, {"P", true, typedesc::ReferenceTo(typedesc::Int())}});
  Value fields[] = {ValueBuilder::Int(4), Value()};
  Value r = b_.Record(rec, fields);
  // The reference points into the record's own field storage, so the record has to be built first
  // and its second field set afterwards. The cast is needed because Field gives read-only access.
  Value to_a = ValueBuilder::ReferenceToCell(typedesc::ReferenceTo(typedesc::Int()),
                                             const_cast<Value*>(&r.Field(0)));
  ValueBuilder::SetField(r, 1, to_a);
  // Reaching the same address again is not enough for a cycle: what lies there is the integer 4,
  // and it is written under both names.
  EXPECT_EQ(Json(r), R"({"A":4,"P":4})");
}

// ---------------------------------------------------------------------------
// Depth

constexpr int kDeep = 10000;

TEST_F(FormatTest, DeepArrays) {
  Value v = Num(7);
  // Each round wraps the previous value once, leaving the 7 innermost under 10000 arrays. A depth
  // limit below that in any of the forms would make the test fail.
  for (int i = 0; i < kDeep; ++i) v = Arr({v});
  const std::string want = std::string(kDeep, '[') + "7" + std::string(kDeep, ']');
  // With one element per array there are no separators, so the plain and JSON forms are the same
  // string.
  EXPECT_EQ(Plain(v), want);
  EXPECT_EQ(Json(v), want);
  EXPECT_EQ(Typed(v), "[]interface {} " + want);
}

TEST_F(FormatTest, DeepObjects) {
  Value v = Obj({});
  // The member b sorts after the nested a, so each level still has output to write once its child
  // is finished. The numbers count outwards: b is 0 next to the empty object and 9999 at the
  // outermost level.
  for (int i = 0; i < kDeep; ++i) v = Obj({{"a", v}, {"b", Num(i)}});
  std::string plain = Plain(v);
  std::string json = Json(v);
  EXPECT_TRUE(plain.starts_with("map[a:map[a:map[a:")) << plain.substr(0, 40);
  // Checks the innermost two levels, where the empty map ends the nesting and the numbers 0 and 1
  // follow in turn.
  EXPECT_NE(plain.find("map[a:map[a:map[] b:0] b:1]"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("] b:9997] b:9998] b:9999]")) << plain.substr(plain.size() - 40);
  EXPECT_TRUE(json.starts_with(R"({"a":{"a":{"a":)")) << json.substr(0, 40);
  EXPECT_NE(json.find(R"({"a":{"a":{},"b":0},"b":1})"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"(},"b":9997},"b":9998},"b":9999})"))
      << json.substr(json.size() - 40);
}

TEST_F(FormatTest, DeepReferenceChain) {
  // Records linked through references: the JSON form follows every link.
  TypeDescriptor* node = typedesc::DeclareRecord("main.Node", {{"V", true, typedesc::Int()}});
  const TypeDescriptor* ref = typedesc::ReferenceTo(node);
  node->fields.push_back({"Next", true, ref});
  // A null reference ends the chain. Records are then added in front of it, so V falls from 9999
  // at the head to 0 at the end.
  Value next = ValueBuilder::NullReference(ref);
  for (int i = 0; i < kDeep; ++i) {
    Value fields[] = {ValueBuilder::Int(i), next};
    next = b_.Reference(ref, b_.Record(node, fields));
  }
  std::string json = Json(next);
  EXPECT_TRUE(json.starts_with(R"({"V":9999,"Next":{"V":9998,"Next":)")) << json.substr(0, 40);
  // The 10000 records need as many closing braces: one is in the literal and the other 9999 are
  // added here.
  EXPECT_TRUE(json.ends_with(R"({"V":1,"Next":{"V":0,"Next":null})" + std::string(kDeep - 1, '}')));
  // The plain form shows only the first record, followed by the address of the second. That
  // address is read from the target's own Next field.
  EXPECT_EQ(Plain(next), "&{9999 " + Hex(next.Target()->Field(1).Target()) + "}");
}

TEST_F(FormatTest, DeepMixedWithOtherKeys) {
  const TypeDescriptor* int_map = typedesc::MapOf(typedesc::Int(), typedesc::Slot());
  Value v = Value();
  for (int i = 0; i < kDeep; ++i) {
    // Even rounds wrap in an array and odd ones in a map, so the last round, 9999, leaves a map
    // outermost. The keys 2 and 10 are chosen because their order differs between the two forms.
    v = i % 2 ? Map(int_map, {{ValueBuilder::Int(2), v}, {ValueBuilder::Int(10), Num(i)}})
              : Arr({v});
  }
  std::string plain = Plain(v);
  std::string json = Json(v);
  EXPECT_TRUE(plain.starts_with("map[2:[map[2:[map[2:")) << plain.substr(0, 40);
  // By value 2 comes before 10, so the nested part is written first and each map's number follows
  // it. Round 9998 added the array between the two maps, hence the double bracket.
  EXPECT_TRUE(plain.ends_with("] 10:9997]] 10:9999]")) << plain.substr(plain.size() - 40);
  EXPECT_NE(plain.find("map[2:[<nil>] 10:1]"), std::string::npos);
  EXPECT_TRUE(json.starts_with(R"({"10":9999,"2":[{"10":9997,"2":)")) << json.substr(0, 40);
  EXPECT_NE(json.find(R"({"10":1,"2":[null]})"), std::string::npos);
  // As text "10" comes before "2", so here the nested value is the last member, and the closing
  // brackets of all levels gather at the end.
  EXPECT_TRUE(json.ends_with("}]}]}")) << json.substr(json.size() - 40);
}

}  // namespace
}  // namespace kestrel::format
