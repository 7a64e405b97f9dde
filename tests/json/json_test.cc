/*
 * Checks the JSON reader through its entry points: whole text in memory, a file or descriptor read
 * in chunks, and a stream of values. Most tests turn the outcome into one line of text, either a
 * dump of the value or the error message, and compare that with a table. The dump also checks
 * types and key order as it walks, so a table test covers layout as well as content. The same
 * inputs are run with several chunk sizes, because the result must not depend on where a read
 * ends. Larger generated documents exercise the sharing of keys, strings and arrays, wide
 * containers and the depth limit.
 */
#include "kestrel/json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "text/quote.h"

namespace kestrel::json {
namespace {

// A compact one-line dump: null, true, 1.5, "text" (quoted form), [a,b],
// {"k":v}. Checks the decoded layout on the way (types, sorted unique keys).
void Dump(const Value& v, std::string& out) {
  // The kind alone would not be enough, since different types can share one kind; each case
  // therefore also requires the exact type that plain decoding gives.
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Bool:
      EXPECT_EQ(v.type(), typedesc::Bool());
      out += v.AsBool() ? "true" : "false";
      return;
    case ValueKind::Float64: {
      EXPECT_EQ(v.type(), typedesc::Float64());
      char buf[32];
      // Seventeen significant digits tell any two different doubles apart, while whole numbers
      // still print without a fraction: 3.0 comes out as 3.
      std::snprintf(buf, sizeof buf, "%.17g", v.AsFloat64());
      out += buf;
      return;
    }
    case ValueKind::String:
      EXPECT_EQ(v.type(), typedesc::String());
      // Quoting makes control bytes visible and keeps the dump on one line, so a NUL in a string
      // appears as \x00 in the expected texts.
      text::AppendQuoted(out, v.AsString());
      return;
    case ValueKind::Array:
      EXPECT_EQ(v.type(), typedesc::JsonArray());
      out += '[';
      for (size_t i = 0; i < v.Len(); ++i) {
        if (i > 0) out += ',';
        Dump(v.Element(i), out);
      }
      out += ']';
      return;
    case ValueKind::Object:
      EXPECT_EQ(v.type(), typedesc::JsonObject());
      out += '{';
      for (size_t i = 0; i < v.ObjectSize(); ++i) {
        if (i > 0) {
          out += ',';
          // Strictly less for each neighbouring pair proves both properties at once: an unsorted
          // pair and a repeated key fail alike.
          EXPECT_LT(v.StringKey(i - 1), v.StringKey(i)) << "keys not sorted and unique";
        }
        text::AppendQuoted(out, v.StringKey(i));
        out += ':';
        Dump(v.StringValues()[i], out);
      }
      out += '}';
      return;
    default:
      ADD_FAILURE() << "unexpected kind";
  }
}

std::string Dump(const Value& v) {
  std::string out;
  Dump(v, out);
  return out;
}

// The outcome of a whole-document decode: the dump, or "error: " + message.
std::string DecodeToText(std::string_view input) {
  DecodeResult r = Decode(input);
  if (!r.error.ok()) {
    // A failed decode must hand out no arena, and a successful one must have one, even for a
    // document as small as null.
    EXPECT_EQ(r.doc.arena, nullptr);
    return "error: " + r.error.Message();
  }
  EXPECT_NE(r.doc.arena, nullptr);
  return Dump(r.doc.root);
}

// A file in the test's temporary directory, removed at the end.
class TempFile {
 public:
  explicit TempFile(std::string_view content) {
    const char* dir = std::getenv("TEST_TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/kestrel_json_XXXXXX";
    // mkstemp replaces the X characters in place, so path_ holds the real file name from here on,
    // for Open and for the unlink in the destructor.
    int fd = ::mkstemp(path_.data());
    // The fatal ASSERT macros return from the function and cannot be used in a constructor, hence
    // the non-fatal checks.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Each call opens a new descriptor at offset 0, and the caller has to close it; the destructor
  // removes only the name.
  int Open() const { return ::open(path_.c_str(), O_RDONLY); }

 private:
  std::string path_;
};

std::string DecodeFileToText(std::string_view input, size_t chunk) {
  TempFile f(input);
  FileResult r = DecodeFile(f.path(), chunk);
  // Bad JSON in a readable file is an ordinary outcome and becomes text below; only trouble with
  // the file itself fails here.
  EXPECT_FALSE(r.read_failed) << r.error.Message();
  if (!r.error.ok()) return "error: " + r.error.Message();
  return Dump(r.doc.root);
}

// Chunk sizes that split every token somewhere, and the default.
constexpr size_t kChunkSizes[] = {1, 2, 3, 5, 16, kDefaultChunkSize};

// One table row, used for whole documents and for streams; the expected text is in the form the
// matching helper produces.
struct Case {
  std::string input;
  std::string expected;  // dump, or "error: " + message
};

// Runs every case through Decode and through DecodeFile with each chunk size.
void RunDocumentCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeToText(c.input), c.expected) << "input: " << c.input;
    // With a chunk of 1 every token longer than a byte is cut at each position, so state carried
    // from one read to the next is tested throughout.
    for (size_t chunk : kChunkSizes) {
      EXPECT_EQ(DecodeFileToText(c.input, chunk), c.expected)
          << "input: " << c.input << " chunk: " << chunk;
    }
  }
}

TEST(DecodeTest, Values) {
  RunDocumentCases({
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" \t\r\n1 \t\r\n", "1"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, [2, []], {\"a\": null}]", "[1,[2,[]],{\"a\":null}]"},
      {"\"\"", "\"\""},
      {"\"plain text that is longer than sixteen bytes\"",
       "\"plain text that is longer than sixteen bytes\""},
      {"[\"a\",\"b\",\"a\"]", "[\"a\",\"b\",\"a\"]"},
      // Members sorted by key bytes; of equal keys the later wins.
      {"{\"b\":1,\"a\":2,\"B\":3}", "{\"B\":3,\"a\":2,\"b\":1}"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"k\":{\"k\":{\"k\":1}},\"j\":[{\"k\":2},{\"k\":3,\"k\":4}]}",
       "{\"j\":[{\"k\":2},{\"k\":4}],\"k\":{\"k\":{\"k\":1}}}"},
      {"{\"ab\":1,\"a\":2,\"\":3}", "{\"\":3,\"a\":2,\"ab\":1}"},
      {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},  // escaped and plain keys are one key
      // Repeated key sequences, broken now and then (keys are predicted
      // from the sequence seen before).
      {R"([{"a":1,"b":2},{"a":3,"c":4},{"a":5,"b":6},{"ab":7},{"a":8}])",
       R"([{"a":1,"b":2},{"a":3,"c":4},{"a":5,"b":6},{"ab":7},{"a":8}])"},
      {R"([{"a\\b":1,"x":2},{"a\\b":3,"x":4},{"a\b":5}])",
       R"([{"a\\b":1,"x":2},{"a\\b":3,"x":4},{"a\b":5}])"},
      {"[{\"\\u00e9\":1},{\"\xc3\xa9\":2},{\"\\u00e9\":3}]",
       "[{\"\xc3\xa9\":1},{\"\xc3\xa9\":2},{\"\xc3\xa9\":3}]"},
  });
}

TEST(DecodeTest, ManyMembersAndRepeatedShapes) {
  // More members than the insertion sort handles, in reverse order, with a
  // duplicate; repeated so that the remembered member order is used too.
  std::string obj = "{";
  // The keys run from k140 down to k100, all of one length, so their byte order equals their
  // numeric order. The value of key k(100+i) is i.
  for (int i = 40; i >= 0; --i)
    obj += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i) + ",";
  // This repeats the key written with value 20, so 42 written members leave 41, and position 20
  // must hold -1.
  obj += "\"k120\":-1}";
  std::string doc = "[" + obj + "," + obj + "," + obj + "]";
  DecodeResult r = Decode(doc);
  ASSERT_TRUE(r.error.ok()) << r.error.Message();
  ASSERT_EQ(r.doc.root.Len(), 3u);
  for (size_t e = 0; e < 3; ++e) {
    // All three copies are checked, as the later ones may take the remembered order instead of
    // sorting, and must still end up with the right values.
    const Value& o = r.doc.root.Element(e);
    ASSERT_EQ(o.ObjectSize(), 41u);
    for (size_t i = 0; i < 41; ++i) {
      EXPECT_EQ(o.StringKey(i), "k" + std::to_string(100 + i));
      EXPECT_EQ(o.StringValues()[i].AsFloat64(), i == 20 ? -1.0 : double(i));
    }
  }
  // Interned keys: the same key text shares one representation, and objects
  // of one key sequence share one keys array.
  EXPECT_EQ(r.doc.root.Element(0).StringKeys()[5], r.doc.root.Element(2).StringKeys()[5]);
  EXPECT_EQ(r.doc.root.Element(0).StringKeys(), r.doc.root.Element(2).StringKeys());
  // Another key sequence with the same keys in another order sorts to the
  // same keys but keeps its own values.
  DecodeResult t = Decode(R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5}])");
  ASSERT_TRUE(t.error.ok());
  const Value& first = t.doc.root.Element(0);
  // Written as b then a, so sorting has to move the values along with the keys: position 0 is a
  // with 4, position 1 is b with 3.
  const Value& second = t.doc.root.Element(1);
  EXPECT_EQ(second.StringKey(0), "a");
  EXPECT_EQ(second.StringValues()[0].AsFloat64(), 4);
  EXPECT_EQ(first.StringValues()[1].AsFloat64(), 2);
  EXPECT_EQ(t.doc.root.Element(2).ObjectSize(), 1u);
}

TEST(DecodeTest, LargeObjectsNearlyInOrderOrNot) {
  // Ascending keys with a few out of place and a repeated key (the later
  // value wins), and the same keys shuffled: both come out sorted and unique.
  std::vector<std::string> keys;
  // Starting at 1000 gives every key four digits, so this list is already in byte order and can
  // serve as the expected result.
  for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(1000 + i));
  std::vector<std::string> nearly = keys;
  // Three disturbances are made: two keys far apart trade places, a key that sorts before all
  // others lands in the middle, and a key already present is appended.
  std::swap(nearly[10], nearly[150]);
  nearly.insert(nearly.begin() + 60, "a-first");
  nearly.push_back("k1042");
  std::vector<std::string> shuffled = keys;
  // The swaps only move entries, so whatever order they give, the list still holds the same 200
  // keys. The order is the same on each run, which keeps a failure repeatable.
  for (size_t i = 0; i < shuffled.size(); ++i) std::swap(shuffled[i], shuffled[(i * 7919) % 200]);
  for (const auto* order : {&nearly, &shuffled}) {
    std::string doc = "{";
    for (size_t i = 0; i < order->size(); ++i) {
      if (i) doc += ",";
      // A member's value is its position in the written list, which lets the test tell which of
      // two equal keys survived.
      doc += "\"" + (*order)[i] + "\":" + std::to_string(i);
    }
    doc += "}";
    DecodeResult r = Decode(doc);
    ASSERT_TRUE(r.error.ok()) << r.error.Message();
    const Value& o = r.doc.root;
    std::vector<std::string> want = keys;
    // Only the new key enlarges the result: 202 written members become 201, because the appended
    // k1042 merges with the earlier one.
    if (order == &nearly) want.insert(want.begin(), "a-first");
    ASSERT_EQ(o.ObjectSize(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(o.StringKey(i), want[i]);
    // k1042 was first written at position 42 and again at position 201, so a value of 42 here
    // would mean that the earlier member won.
    if (order == &nearly) {
      // k1042 sits at position 43 (after a-first) and its last value wins.
      EXPECT_EQ(o.StringValues()[43].AsFloat64(), double(nearly.size() - 1));
    }
  }
}

TEST(DecodeTest, MoreDistinctKeysThanAreShared) {
  // Past the limit of shared keys, duplicates are still found by their text.
  const int kKeys = 70000;
  // One object carries all the distinct keys, so the later objects meet a reader that is already
  // past its limit.
  std::string doc = "[{";
  for (int i = 0; i < kKeys; ++i)
    doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeats cover different distances: k69999 follows its first use directly, k5 comes almost
  // 70000 members after it, and in the second object another key stands between the two uses of
  // k69000.
  doc += "\"k69999\":-1,\"k5\":-2},{\"k69000\":1,\"x\":0,\"k69000\":2},{\"k69000\":3}]";
  DecodeResult r = Decode(doc);
  ASSERT_TRUE(r.error.ok()) << r.error.Message();
  const Value& big = r.doc.root.Element(0);
  ASSERT_EQ(big.ObjectSize(), static_cast<size_t>(kKeys));
  for (size_t i = 1; i < big.ObjectSize(); ++i) {
    ASSERT_LT(big.StringKey(i - 1), big.StringKey(i));
  }
  // A plain scan is used because the keys are in byte order, where k10 comes before k2, so a
  // position cannot be worked out from the number. The result -100 means not found; no member of
  // the document has that value.
  auto find = [](const Value& o, std::string_view key) {
    for (size_t i = 0; i < o.ObjectSize(); ++i) {
      if (o.StringKey(i) == key) return o.StringValues()[i].AsFloat64();
    }
    return -100.0;
  };
  EXPECT_EQ(find(big, "k69999"), -1);
  EXPECT_EQ(find(big, "k5"), -2);
  EXPECT_EQ(find(big, "k123"), 123);
  // Both small objects use a key from beyond the limit. In the first the later value 2 must win,
  // and the second must not pick up anything from the object before it.
  EXPECT_EQ(Dump(r.doc.root.Element(1)), "{\"k69000\":2,\"x\":0}");
  EXPECT_EQ(Dump(r.doc.root.Element(2)), "{\"k69000\":3}");
}

TEST(DecodeTest, RepeatedShortStringsOfALargeDocument) {
  // A large document stores repeated short strings once: texts that differ
  // only past their end, in a NUL, in the 16th or 17th byte, or through an
  // escape must still come back as written, amid many distinct strings.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"", ""},
      {"ab", "ab"},
      {"ab\\u0000", std::string("ab\0", 3)},
      {"abcdefgh", "abcdefgh"},
      {"abcdefgh\\u0000", std::string("abcdefgh\0", 9)},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefghijklmnoq", "abcdefghijklmnoq"},
      {"abcdefghijklmnopq", "abcdefghijklmnopq"},
      {"a\\nb", "a\nb"},
      {"a\\\\nb", "a\\nb"},
  };
  std::string doc = "[";
  std::vector<std::string> expected;
  // The loop runs until the text reaches 6 MiB, so the document counts as large. Each round adds
  // one recurring text and one string that occurs nowhere else.
  for (int i = 0; doc.size() < (size_t{6} << 20); ++i) {
    // The ten texts take turns, so each of them returns every tenth round with other recurring and
    // distinct strings in between.
    const auto& [text, decoded] = texts[i % texts.size()];
    std::string distinct = "d" + std::to_string(i);
    doc += "\"" + text + "\",\"" + distinct + "\",";
    expected.push_back(decoded);
    expected.push_back(distinct);
  }
  doc += "\"ab\"]";
  expected.push_back("ab");
  TempFile f(doc);
  // The 0 is no chunk size here: it selects decoding from memory. A chunk of 7 is shorter than
  // several of the texts, so those are split between reads.
  for (size_t chunk : {size_t{7}, kDefaultChunkSize, size_t{0}}) {
    Document d =
        chunk == 0 ? std::move(Decode(doc).doc) : std::move(DecodeFile(f.path(), chunk).doc);
    ASSERT_EQ(d.root.Len(), expected.size()) << chunk;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(d.root.Element(i).AsString(), expected[i]) << chunk << " " << i;
    }
  }
}

TEST(DecodeTest, RepeatedSmallArraysOfALargeDocument) {
  // A large document stores repeated small arrays once; arrays that differ
  // only in an element's type, in the sign of a zero, in their length or
  // past the shared length stay apart, and empty containers are all alike.
  const std::vector<std::string> arrays = {
      "[0,7,3]",         "[0,7,3.0]",       "[0,7,\"3\"]", "[0,7]",
      "[0,7,3,1]",       "[0,7,3,1,2]",     "[-0]",        "[0]",
      "[null]",          "[false]",         "[[]]",        "[{}]",
      "[\"ab\",\"cd\"]", "[\"ab\",\"ce\"]", "[]",          "{}",
  };
  // One array twice in a row first: no other array comes between them.
  std::string doc = "[[0,7,3],";
  std::vector<std::string> expected = {"[0,7,3]"};
  // Between two recurring arrays stands a one-element array with the round's number, which keeps
  // new content coming in among the repeats.
  for (int i = 0; doc.size() < (size_t{6} << 20); ++i) {
    const std::string& a = arrays[i % arrays.size()];
    doc += a + ",[" + std::to_string(i) + "],";
    expected.push_back(a);
    expected.push_back("[" + std::to_string(i) + "]");
  }
  doc += "[]]";
  expected.push_back("[]");
  DecodeResult r = Decode(doc);
  ASSERT_TRUE(r.error.ok()) << r.error.Message();
  ASSERT_EQ(r.doc.root.Len(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The expected side is decoded alone, as a tiny document, and dumped in the same way. That
    // also evens out spelling: [0,7,3.0] and [0,7,3] give the same dump.
    ASSERT_EQ(Dump(r.doc.root.Element(i)), DecodeToText(expected[i])) << i;
  }
  // After the extra first element, entry j of the table sits at position 1 + 2j: [0,7,3] at 1,
  // [-0] at 13, [0] at 15 and [] at 29.
  const Value* root = r.doc.root.Elements();
  // Equal pointers prove that the contents are stored once; comparing the dumps alone could not
  // show this.
  EXPECT_EQ(root[0].pointer(), root[1].pointer());
  EXPECT_EQ(root[29].pointer(), root[expected.size() - 1].pointer());  // []
  // [-0] and [0] hold different bits: they stay apart.
  EXPECT_NE(root[13].pointer(), root[15].pointer());
  // Negative zero compares equal to zero and only the sign bit tells them apart, so a wrongly
  // shared array would slip past a comparison of values.
  EXPECT_TRUE(std::signbit(root[13].Element(0).AsFloat64()));
}

TEST(DecodeTest, StringEscapesAndInvalidText) {
  // Each byte that belongs to no valid UTF-8 sequence becomes its own U+FFFD, the bytes ef bf bd:
  // e2 82 before the closing quote gives two of them, f4 90 80 80 gives four. An unpaired
  // surrogate escape gives one, and whatever follows it is still decoded normally.
  RunDocumentCases({
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u20AC")", "\"\xc3\xa9\xe2\x82\xac\""},
      {R"("\u0000")", R"("\x00")"},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},  // surrogate pair
      {R"("\uD83D\uDE00x")", "\"\xf0\x9f\x98\x80x\""},
      {R"("\ud800")", "\"\xef\xbf\xbd\""},  // lone high surrogate
      {R"("\ud800x")", "\"\xef\xbf\xbdx\""},
      {R"("\ude00")", "\"\xef\xbf\xbd\""},  // lone low surrogate
      {R"("\ud800\u0041")",
       "\"\xef\xbf\xbd"
       "A\""},  // high, then an ordinary escape
      {R"("\ud800\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      {R"("\ud800\n")", "\"\xef\xbf\xbd\\n\""},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\"\xff\"", "\"\xef\xbf\xbd\""},
      {"\"a\x80z\"", "\"a\xef\xbf\xbdz\""},              // stray continuation
      {"\"\xc3(\"", "\"\xef\xbf\xbd(\""},                // truncated sequence
      {"\"\xe2\x82\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // truncated before the quote
      {"\"\xc0\xaf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
      {"\"\xed\xa0\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // beyond U+10FFFF
      {"{\"k\xff\":\"v\xfe\"}", "{\"k\xef\xbf\xbd\":\"v\xef\xbf\xbd\"}"},
      {"\"\\t\xff\\n\"", "\"\\t\xef\xbf\xbd\\n\""},
  });
}

TEST(DecodeTest, Numbers) {
  struct NumberCase {
    const char* input;
    double expected;
  };
  // The expected doubles show the rounding. 9007199254740993 lies halfway between two doubles and
  // goes to the even ...992, while a tiny fraction more takes it past the middle, to ...994. Long
  // digit strings must not be cut off before rounding.
  const NumberCase cases[] = {
      {"1", 1.0},
      {"1.0", 1.0},
      {"1e0", 1.0},
      {"1E+0", 1.0},
      {"10e-1", 1.0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"-12.375", -12.375},
      {"1e2", 100.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"9007199254740992", 9007199254740992.0},
      {"9007199254740993", 9007199254740992.0},  // 2^53 + 1: ties to even
      {"9007199254740995", 9007199254740996.0},
      {"9007199254740993.0000000001", 9007199254740994.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1e-400", 0.0},  // underflow is no error
      {"-1e-400", -0.0},
      {"0e999999999", 0.0},
      {"1234.5678e-3", 1.2345678},
      {"0.000001", 1e-6},
      {"100000000000000000000000", 1e23},
  };
  for (const auto& c : cases) {
    DecodeResult r = Decode(c.input);
    ASSERT_TRUE(r.error.ok()) << c.input << ": " << r.error.Message();
    ASSERT_EQ(r.doc.root.kind(), ValueKind::Float64) << c.input;
    double d = r.doc.root.AsFloat64();
    EXPECT_EQ(d, c.expected) << c.input;
    // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign. This one does, for -0 and
    // for -1e-400, which underflows to negative zero.
    EXPECT_EQ(std::signbit(d), std::signbit(c.expected)) << c.input;
  }
}

TEST(DecodeTest, SyntaxErrors) {
  // Input that merely stops gets this one message wherever it stops, and a wrong character gets a
  // message naming it and its place in the grammar. In 01 the 0 is already a whole number, so the
  // 1 is reported as following the top-level value. A bad non-ASCII character is named by its
  // first byte alone, taken as a code point: c3 prints as U+00C3.
  const std::string end = "error: unexpected end of JSON input";
  RunDocumentCases({
      {"", end},
      {" \t\r\n", end},
      {"[1,", end},
      {"{\"a\":", end},
      {"{\"a\"", end},
      {"\"abc", end},
      {"\"\\", end},
      {"\"\\u12", end},
      {"-", end},
      {"1.", end},
      {"1e", end},
      {"1e+", end},
      {"tru", end},
      {"nul", end},
      {"f", end},
      {"01", "error: invalid character '1' after top-level value"},
      {"1 2", "error: invalid character '2' after top-level value"},
      {"[1] x", "error: invalid character 'x' after top-level value"},
      {"truefalse", "error: invalid character 'f' after top-level value"},
      {"1.5.3", "error: invalid character '.' after top-level value"},
      {"[01]", "error: invalid character '1' after array element"},
      {"[1 2]", "error: invalid character '2' after array element"},
      {"[1:2]", "error: invalid character ':' after array element"},
      {"-x", "error: invalid character 'x' in numeric literal"},
      {"-.5", "error: invalid character '.' in numeric literal"},
      {"1.x", "error: invalid character 'x' after decimal point in numeric literal"},
      {"1.e5", "error: invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "error: invalid character 'x' in exponent of numeric literal"},
      {"1e+x", "error: invalid character 'x' in exponent of numeric literal"},
      {"1e-]", "error: invalid character ']' in exponent of numeric literal"},
      {"{1:2}", "error: invalid character '1' looking for beginning of object key string"},
      {"{,}", "error: invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "error: invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "error: invalid character '1' after object key"},
      {"{\"a\" \"b\"}", "error: invalid character '\"' after object key"},
      {"{\"a\":1 2}", "error: invalid character '2' after object key:value pair"},
      {"{\"a\":1]", "error: invalid character ']' after object key:value pair"},
      {"[,]", "error: invalid character ',' looking for beginning of value"},
      {"[1,]", "error: invalid character ']' looking for beginning of value"},
      {"]", "error: invalid character ']' looking for beginning of value"},
      {"'a'", "error: invalid character '\\'' looking for beginning of value"},
      {"+1", "error: invalid character '+' looking for beginning of value"},
      {"\xc3\xa9", "error: invalid character '\xc3\x83' looking for beginning of value"},
      {"\x7f", "error: invalid character '\\u007f' looking for beginning of value"},
      {"\x0c"
       "1",
       "error: invalid character '\\f' looking for beginning of value"},
      {"\"\\x\"", "error: invalid character 'x' in string escape code"},
      {"\"\\U0041\"", "error: invalid character 'U' in string escape code"},
      {"\"\\u12x4\"", "error: invalid character 'x' in \\u hexadecimal character escape"},
      {"\"\\ud800\\u12x4\"", "error: invalid character 'x' in \\u hexadecimal character escape"},
      {"\"a\x01\"", "error: invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "error: invalid character '\\n' in string literal"},
      {"\"\t\"", "error: invalid character '\\t' in string literal"},
      {"tx", "error: invalid character 'x' in literal true (expecting 'r')"},
      {"tr x", "error: invalid character ' ' in literal true (expecting 'u')"},
      {"trux", "error: invalid character 'x' in literal true (expecting 'e')"},
      {"fx", "error: invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "error: invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "error: invalid character 'x' in literal false (expecting 's')"},
      {"falsy", "error: invalid character 'y' in literal false (expecting 'e')"},
      {"nx", "error: invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "error: invalid character 'x' in literal null (expecting 'l')"},
      {"nulL", "error: invalid character 'L' in literal null (expecting 'l')"},
  });
}

TEST(DecodeTest, OutOfRangeNumbers) {
  // A range error has to wait until the rest of the document has been checked, since a later
  // syntax error replaces it. Among several range errors the first is kept: 1.8e308 is reported,
  // not 2e500.
  RunDocumentCases({
      {"1e400", "error: number 1e400 is out of range for float64"},
      {"[-1e400]", "error: number -1e400 is out of range for float64"},
      {"[1.8e308, 2e500]", "error: number 1.8e308 is out of range for float64"},
      {"{\"a\":123456789e301}", "error: number 123456789e301 is out of range for float64"},
      // A syntax error anywhere wins over a range error before it.
      {"[1e400, x]", "error: invalid character 'x' looking for beginning of value"},
      {"1e400 1", "error: invalid character '1' after top-level value"},
      {"[1e400", "error: unexpected end of JSON input"},
  });
}

// The innermost container holds a 1, so a depth of 2 gives [[1]] or {"a":{"a":1}}. The number
// itself does not count towards the depth.
std::string Nested(char open, char close, size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
  s += "1";
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(DecodeTest, DepthLimit) {
  for (char open : {'[', '{'}) {
    char close = open == '[' ? ']' : '}';
    // The limit itself is still allowed: 10000 levels decode and 10001 fail, for arrays and
    // objects alike.
    DecodeResult ok = Decode(Nested(open, close, 10000));
    ASSERT_TRUE(ok.error.ok()) << ok.error.Message();
    Value v = ok.doc.root;
    size_t depth = 0;
    // The walk is a loop because Dump calls itself once per level and would go 10000 calls deep
    // here.
    while (v.kind() == ValueKind::Array || v.kind() == ValueKind::Object) {
      v = v.kind() == ValueKind::Array ? v.Element(0) : v.StringValues()[0];
      ++depth;
    }
    EXPECT_EQ(depth, 10000u);
    EXPECT_EQ(v.AsFloat64(), 1.0);
    DecodeResult deep = Decode(Nested(open, close, 10001));
    EXPECT_EQ(deep.error.Message(),
              std::string("invalid character '") + open + "' exceeded max depth");
  }
  // Far deeper input stops at the limit too, without using the call stack.
  EXPECT_EQ(Decode(std::string(1000000, '[')).error.Message(),
            "invalid character '[' exceeded max depth");
}

TEST(DecodeFileTest, ReadFailures) {
  // A read failure's error names the file.
  FileResult missing = DecodeFile("/nonexistent/kestrel/file.json");
  // The flag separates trouble with the file from bad content, so a caller need not examine the
  // message.
  EXPECT_TRUE(missing.read_failed);
  EXPECT_EQ(missing.error.Message(),
            "/nonexistent/kestrel/file.json: open error: No such file or directory");

  const char* tmp = std::getenv("TEST_TMPDIR");
  std::string dir = tmp != nullptr ? tmp : "/tmp";
  // A directory can be opened for reading, and only the read itself fails, which is why the
  // message says read error where the missing file gave open error.
  FileResult directory = DecodeFile(dir);
  EXPECT_TRUE(directory.read_failed);
  // rfind with position 0 tests for a prefix; the system's own wording after it is left open.
  EXPECT_EQ(directory.error.Message().rfind(dir + ": read error: ", 0), 0u)
      << directory.error.Message();

  TempFile bad("[1,,]");
  FileResult syntax = DecodeFile(bad.path());
  // The file was read without trouble, so the flag stays off and the message does not name the
  // file, unlike the two failures above.
  EXPECT_FALSE(syntax.read_failed);
  EXPECT_EQ(syntax.error.Message(), "invalid character ',' looking for beginning of value");
}

TEST(DecodeFileTest, LargeDocumentAcrossManyChunks) {
  std::string doc = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) doc += ",";
    // An escape in each name and three literals in each record give the 7-byte chunks many kinds
    // of token to cut.
    doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\\u00e9" + std::to_string(i) +
           "\",\"tags\":[true,false,null]}";
  }
  doc += "]";
  std::string expected = DecodeToText(doc);
  // Without this check the test would pass if both ways of decoding failed with the same message.
  ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
  for (size_t chunk : {7, 4096}) EXPECT_EQ(DecodeFileToText(doc, chunk), expected);
}

TEST(DecodeFileTest, DecodeFdReadsFromTheOffsetAndLeavesTheFileOpen) {
  TempFile f("x [1, 2]");
  int fd = f.Open();
  ASSERT_GE(fd, 0);
  // Offset 1 skips the x, which would be a syntax error, so success shows that reading began at
  // the descriptor's current position.
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
  FileResult r = DecodeFd(fd);
  ASSERT_TRUE(r.error.ok()) << r.error.Message();
  EXPECT_EQ(Dump(r.doc.root), "[1,2]");
  // Still open, and read again from the start.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  // Seeking and reading once more works only if the first call left the descriptor open, and this
  // time the x is met.
  r = DecodeFd(fd);
  EXPECT_FALSE(r.read_failed);
  EXPECT_EQ(r.error.Message(), "invalid character 'x' looking for beginning of value");
  ::close(fd);
}

// Reads every value of `input` with the stream decoder; the values' dumps
// joined by " | ", then " | " and the final error ("EOF" for the end).
std::string StreamToText(std::string_view input, size_t chunk) {
  TempFile f(input);
  int fd = f.Open();
  EXPECT_GE(fd, 0);
  StreamDecoder d(fd, chunk);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    Value v;
    Error e = d.Next(&v);
    if (!out.empty()) out += " | ";
    // The end of input arrives as an error too, so it must be recognised before the general check
    // below would report it as a failure.
    if (e.Is(StreamDecoder::EndOfInput())) {
      out += "EOF";
      break;
    }
    if (!e.ok()) {
      out += "error: " + e.Message();
      // Errors are final.
      Error again = d.Next(&v);
      EXPECT_TRUE(again.Is(e));
      if (e.Message().rfind("number ", 0) != 0) break;
      continue;
    }
    out += Dump(v);
  }
  ::close(fd);
  return out;
}

TEST(DecodeTest, WideContainersAtTheTopAndBelowIt) {
  // Containers with this many children are large enough that the reader
  // keeps a top-level one where it read it, and moves one below the top
  // out of its scratch memory page by page.
  const int kWide = 300000;
  // Padding to seven digits makes byte order equal numeric order: 5 becomes k0000005, which sorts
  // before k0000010.
  auto key = [](int i) {
    std::string k = std::to_string(i);
    return "k" + std::string(7 - k.size(), '0') + k;
  };
  std::string array = "[", sorted = "{", nearly = "{", want_nearly = "{";
  for (int i = 0; i < kWide; ++i) {
    const char* sep = i ? "," : "";
    array += sep + std::to_string(i);
    // The parentheses make the inner part a std::string before sep is added; without them two
    // character pointers would be added, which does not compile.
    sorted += sep + ("\"" + key(i) + "\":" + std::to_string(i));
    nearly += sep + ("\"" + key(i) + "\":" + std::to_string(i));
    // Keys that sort first, spread through the object.
    if (i % 1000 == 999) nearly += ",\"a" + std::to_string(i) + "\":-1";
  }
  // A repeated key: its last value wins.
  nearly += ",\"" + key(5) + "\":-5";
  array += "]";
  sorted += "}";
  nearly += "}";
  std::vector<std::string> firsts;
  for (int i = 999; i < kWide; i += 1000) firsts.push_back("a" + std::to_string(i));
  // These numbers are not padded, so their order as text differs from the order of counting:
  // a10999 sorts before a1999, and a999 comes last.
  std::sort(firsts.begin(), firsts.end());
  // Every one of these sorts before the k keys, so each can end in a comma: a k member is sure to
  // follow.
  for (const std::string& k : firsts) want_nearly += "\"" + k + "\":-1,";
  for (int i = 0; i < kWide; ++i) {
    // Key 5 stays in its sorted place but carries -5, the value of its second appearance at the
    // end of the object.
    want_nearly += (i ? "," : "") + ("\"" + key(i) + "\":" + std::to_string(i == 5 ? -5 : i));
  }
  want_nearly += "}";
  for (const std::string* doc : {&array, &sorted, &nearly}) {
    // The array and the sorted object are written exactly as Dump prints them, so they are their
    // own expected text. Only the third document changes through sorting and the repeated key.
    const std::string& want = doc == &nearly ? want_nearly : *doc;
    EXPECT_EQ(DecodeToText(*doc), want);
    EXPECT_EQ(DecodeFileToText(*doc, kDefaultChunkSize), want);
    // One more pair of brackets puts the same container below the top level, where it is handled
    // differently but must come out the same.
    EXPECT_EQ(DecodeToText("[" + *doc + "]"), "[" + want + "]");
    // One after the other in a stream: the reader's scratch memory is made
    // afresh after the first is kept.
    EXPECT_EQ(StreamToText(*doc + " " + *doc + " [1]", kDefaultChunkSize),
              want + " | " + want + " | [1] | EOF");
  }
}

TEST(StreamDecoderTest, Values) {
  // Values need no space between them, so truefalse is two values here, though a whole-document
  // decode rejects it. Input that stops inside a value is an unexpected EOF, while input that
  // stops between values is the normal end.
  const Case cases[] = {
      {"1 2 3", "1 | 2 | 3 | EOF"},
      {"[1][2]", "[1] | [2] | EOF"},
      {"12", "12 | EOF"},
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"{\"a\":1}\n{\"b\":[true]}\n", "{\"a\":1} | {\"b\":[true]} | EOF"},
      {"\"a\"\"b\"", "\"a\" | \"b\" | EOF"},
      {"truefalse null", "true | false | null | EOF"},
      {"1x", "1 | error: invalid character 'x' looking for beginning of value"},
      {"{\"a\":1} }", "{\"a\":1} | error: invalid character '}' looking for beginning of value"},
      {"[1,", "error: unexpected EOF"},
      {"1 [2", "1 | error: unexpected EOF"},
      {"\"abc", "error: unexpected EOF"},
      {"tru", "error: unexpected EOF"},
      {"[1 2]", "error: invalid character '2' after array element"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunkSizes) {
      EXPECT_EQ(StreamToText(c.input, chunk), c.expected) << c.input << " chunk " << chunk;
    }
  }
}

TEST(StreamDecoderTest, OutOfRangeNumberSkipsOnlyItsValue) {
  // The range error is reported once the value is complete; the stream goes on.
  TempFile f("[1e400] 2");
  int fd = f.Open();
  // Chunks of 3 cut the input into "[1e", "400" and "] 2", so the number is split and the array
  // ends in a later read than the number does.
  StreamDecoder d(fd, 3);
  Value v;
  // The call uses up the whole array, closing bracket included, which is why the next one starts
  // cleanly at the 2.
  EXPECT_EQ(d.Next(&v).Message(), "number 1e400 is out of range for float64");
  ASSERT_TRUE(d.Next(&v).ok());
  EXPECT_EQ(Dump(v), "2");
  EXPECT_TRUE(d.Next(&v).Is(StreamDecoder::EndOfInput()));
  ::close(fd);
}

TEST(StreamDecoderTest, More) {
  TempFile f(" 1 \n [2] } ");
  int fd = f.Open();
  // With a chunk of 1, More has to read on past the white space by itself to find out whether a
  // value follows.
  StreamDecoder d(fd, 1);
  Value v;
  EXPECT_TRUE(d.More());
  EXPECT_TRUE(d.More());  // looking consumes nothing
  ASSERT_TRUE(d.Next(&v).ok());
  EXPECT_EQ(Dump(v), "1");
  EXPECT_TRUE(d.More());
  ASSERT_TRUE(d.Next(&v).ok());
  EXPECT_EQ(Dump(v), "[2]");
  EXPECT_FALSE(d.More());  // a closing bracket ends the values
  // A false More does not mean that the input is over. Next tells the two cases apart: a stray
  // bracket is an error here, and the empty input below gives the end.
  EXPECT_EQ(d.Next(&v).Message(), "invalid character '}' looking for beginning of value");
  ::close(fd);

  TempFile empty("  \n");
  fd = empty.Open();
  StreamDecoder e(fd);
  EXPECT_FALSE(e.More());
  EXPECT_TRUE(e.Next(&v).Is(StreamDecoder::EndOfInput()));
  // Having met the end in Next must not change the answer.
  EXPECT_FALSE(e.More());
  ::close(fd);
}

TEST(StreamDecoderTest, ValuesStayValidAcrossChunks) {
  // Values decoded earlier live in the decoder's arena while later chunks
  // overwrite the read buffer.
  std::string input;
  // Each value takes about 25 bytes, so a 64-byte chunk holds only two or three, and the buffer is
  // refilled many times before the end.
  for (int i = 0; i < 200; ++i) input += "{\"key\":\"value number " + std::to_string(i) + "\"} ";
  TempFile f(input);
  int fd = f.Open();
  StreamDecoder d(fd, 64);
  std::vector<Value> values;
  Value v;
  while (d.Next(&v).ok()) values.push_back(v);
  // The loop stops at any error, so the count also shows that it ran to the end instead of
  // breaking off early.
  ASSERT_EQ(values.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // The dumps are made only after everything has been read, so a string still pointing into the
    // read buffer would show later text by now.
    EXPECT_EQ(Dump(values[i]), "{\"key\":\"value number " + std::to_string(i) + "\"}");
  }
  ::close(fd);
}

TEST(StreamDecoderTest, PipeWithValueSplitAcrossWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The thread owns the write end and closes it when done. While it is open the reader cannot see
  // the end of the input, so the last Next would wait forever without that close.
  std::thread writer([w = fds[1]] {
    for (const char* piece : {"[1, \"a", "b\\u00", "e9\", 2", "5]", " 3"}) {
      EXPECT_GT(::write(w, piece, std::strlen(piece)), 0);
      // The pause makes it likely that each piece arrives in a read of its own; the expected
      // values are the same if some are joined.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(w);
  });
  StreamDecoder d(fds[0]);
  Value v;
  ASSERT_TRUE(d.Next(&v).ok());
  EXPECT_EQ(Dump(v), "[1,\"ab\xc3\xa9\",25]");
  ASSERT_TRUE(d.Next(&v).ok());
  EXPECT_EQ(Dump(v), "3");
  EXPECT_TRUE(d.Next(&v).Is(StreamDecoder::EndOfInput()));
  // A std::thread that is still joinable when destroyed ends the program, so the join has to come
  // before the test returns.
  writer.join();
  ::close(fds[0]);
}

TEST(StreamDecoderTest, DeepValue) {
  // Both values reach the deepest level allowed, so the second one decodes only if the depth count
  // starts again from zero for each value.
  std::string deep = Nested('[', ']', 10000) + " " + Nested('{', '}', 10000);
  TempFile f(deep);
  int fd = f.Open();
  StreamDecoder d(fd, 100);
  Value v;
  EXPECT_TRUE(d.Next(&v).ok());
  EXPECT_TRUE(d.Next(&v).ok());
  EXPECT_TRUE(d.Next(&v).Is(StreamDecoder::EndOfInput()));
  ::close(fd);
}

}  // namespace
}  // namespace kestrel::json
