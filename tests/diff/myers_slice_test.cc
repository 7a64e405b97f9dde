// Arrays aligned by a shortest edit script: children, indices, paths, the
// typed-array check, errors met by element tests, the pairing variant, and
// the hashed element tests against full comparisons on random documents
// (decoded ones and exact numbers built by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "diff/slice.h"
#include "kestrel/builder.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/output.h"
#include "kestrel/walk.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::Changes;
using testing::Dump;
using testing::J;
namespace kt = ::kestrel::typedesc;

std::vector<ConfigOpt> Myers() { return {UseSliceMyers()}; }
std::vector<ConfigOpt> Pairing() { return {UseSliceMyersPairing()}; }

std::vector<ConfigOpt> With(diffFn fn) {
  return {[fn](config c) {
    c.sliceFn = fn;
    return c;
  }};
}
std::vector<ConfigOpt> Exact() { return With(NewMyersSliceExact); }
std::vector<ConfigOpt> PairingExact() { return With(NewMyersSlicePairingExact); }

std::vector<std::string> Paths(Differ* root) {
  std::vector<std::string> paths;
  Walker* w = root->AsWalker();
  if (w == nullptr) return paths;
  Error err = w->Walk("", [&](Differ*, Differ*, std::string_view path) {
    paths.emplace_back(path);
    return WalkResult{};
  });
  EXPECT_FALSE(err);
  return paths;
}

TEST(MyersSliceTest, ChildrenAndIndices) {
  struct Case {
    const char* lhs;
    const char* rhs;
    const char* dump;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"[]", "[]", "slice:identical", {}},
      {"[1, 2]",
       "[1, 2]",
       "slice:identical(0=scalar:identical 1=scalar:identical)",
       {"[0]", "[1]"}},
      {"[1, 3]",
       "[1, 2, 3]",
       "slice:content(0=scalar:identical 1=sliceExcess 1=scalar:identical)",
       {"[0]", "[1]", "[1]"}},
      {"[1, 2]",
       "[1, 5]",
       "slice:content(0=scalar:identical 1=sliceMissing 1=sliceExcess)",
       {"[0]", "[1]", "[1]"}},
      {"[5]",
       "[1, 2, 3]",
       "slice:content(0=sliceMissing 0=sliceExcess 1=sliceExcess 2=sliceExcess)",
       {"[0]", "[0]", "[1]", "[2]"}},
      {R"([{"a": 1}])",
       R"([{"a": 2}])",
       "slice:content(0=sliceMissing 0=sliceExcess)",
       {"[0]", "[0]"}},
  };
  for (const Case& c : cases) {
    auto [root, err] = Diff(J(c.lhs), J(c.rhs), Myers());
    ASSERT_FALSE(err) << c.lhs;
    EXPECT_EQ(Dump(root.get()), c.dump) << c.lhs << " " << c.rhs;
    EXPECT_EQ(Paths(root.get()), c.paths) << c.lhs << " " << c.rhs;
  }
}

enum class Align { kPosition, kMyers, kPairing };

std::vector<ConfigOpt> OptsOf(Align a) {
  if (a == Align::kMyers) return Myers();
  if (a == Align::kPairing) return Pairing();
  return {};
}

// What each alignment makes of a pair of arrays, and where each change
// sits on the right.
TEST(MyersSliceTest, PairingAndRightIndices) {
  struct Case {
    const char* name;
    Align align;
    const char* lhs;
    const char* rhs;
    const char* dump;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"pairs a changed scalar",
       Align::kPairing,
       "[1, 2, 3]",
       "[1, 5, 3]",
       "slice:content(0=scalar:identical 1=scalar:content 2=scalar:identical)",
       {"changed [1>1] 2 5"}},
      {"the same without pairing",
       Align::kMyers,
       "[1, 2, 3]",
       "[1, 5, 3]",
       "slice:content(0=scalar:identical 1=sliceMissing 1=sliceExcess 2=scalar:identical)",
       {"removed [1>1] 2 absent", "added [1>1] absent 5"}},
      {"a member lost inside a paired object",
       Align::kPairing,
       R"([{"a": 1, "b": 2}, 7])",
       R"([{"a": 1}, 7])",
       "slice:content(0=map:content(a=scalar:identical b=mapMissing) 1=scalar:identical)",
       {"removed [0>0]<b> 2 absent"}},
      {"surplus on the left",
       Align::kPairing,
       "[0, 1, 2, 3, 4]",
       "[0, 9, 4]",
       "slice:content(0=scalar:identical 1=scalar:content 2=sliceMissing 3=sliceMissing "
       "4=scalar:identical)",
       {"changed [1>1] 1 9", "removed [2>2] 2 absent", "removed [3>2] 3 absent"}},
      {"surplus on the right",
       Align::kPairing,
       "[0, 1, 4]",
       "[0, 7, 8, 9, 4]",
       "slice:content(0=scalar:identical 1=scalar:content 2=sliceExcess 3=sliceExcess "
       "2=scalar:identical)",
       {"changed [1>1] 1 7", "added [2>2] absent 8", "added [3>3] absent 9"}},
      {"runs at the front and the back",
       Align::kPairing,
       "[1, 2, 0, 3]",
       "[5, 0, 6, 7]",
       "slice:content(0=scalar:content 1=sliceMissing 2=scalar:identical 3=scalar:content "
       "4=sliceExcess)",
       {"changed [0>0] 1 5", "removed [1>1] 2 absent", "changed [3>2] 3 6",
        "added [4>3] absent 7"}},
      {"a change of type and of container kind",
       Align::kPairing,
       R"([1, [2], "x"])",
       R"(["1", {"a": 2}, "y"])",
       "slice:content(0=scalar:types 1=types:types 2=scalar:content)",
       {"type changed [0>0] 1 \"1\"", "type changed [1>1] [2] {\"a\":2}",
        "changed [2>2] \"x\" \"y\""}},
      {"nested arrays are paired too",
       Align::kPairing,
       R"([[1, 2, 3], [4]])",
       R"([[1, 3, 8], [5, 4]])",
       "slice:content(0=slice:content(0=scalar:identical 1=sliceMissing 2=scalar:identical "
       "3=sliceExcess) 1=slice:content(0=sliceExcess 0=scalar:identical))",
       {"removed [0>0][1>1] 2 absent", "added [0>0][3>2] absent 8", "added [1>1][0>0] absent 5"}},
      {"removals before identical elements sit where those now are",
       Align::kPairing,
       "[1, 2, 3, 4]",
       "[3, 4, 5]",
       "slice:content(0=sliceMissing 1=sliceMissing 2=scalar:identical 3=scalar:identical "
       "4=sliceExcess)",
       {"removed [0>0] 1 absent", "removed [1>0] 2 absent", "added [4>2] absent 5"}},
      {"removals and additions in one change",
       Align::kMyers,
       "[1, 2, 0]",
       "[7, 0]",
       "slice:content(0=sliceMissing 1=sliceMissing 0=sliceExcess 2=scalar:identical)",
       {"removed [0>0] 1 absent", "removed [1>0] 2 absent", "added [0>0] absent 7"}},
      {"by position, a longer left",
       Align::kPosition,
       "[1, 2, 3]",
       "[5]",
       "slice:content(0=scalar:content 1=sliceMissing 2=sliceMissing)",
       {"changed [0>0] 1 5", "removed [1>1] 2 absent", "removed [2>1] 3 absent"}},
      {"by position, a longer right",
       Align::kPosition,
       "[1]",
       "[1, 2, 3]",
       "slice:content(0=scalar:identical 1=sliceExcess 2=sliceExcess)",
       {"added [1>1] absent 2", "added [2>2] absent 3"}},
      {"identical",
       Align::kPairing,
       "[1, [2]]",
       "[1, [2]]",
       "slice:identical(0=scalar:identical 1=slice:identical(0=scalar:identical))",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [root, err] = Diff(J(c.lhs), J(c.rhs), OptsOf(c.align));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Changes(*root), c.changes);
    EXPECT_EQ(Dump(root.get()), c.dump);
  }
}

// A pair that fails to compare ends the slice, beside its error.
TEST(MyersSliceTest, PairingStopsAtAFailingPair) {
  Arena arena;
  ValueBuilder b(arena);
  auto* chan = kt::DeclareChannel("chan int");
  auto* t = kt::ArrayOf(kt::Slot());
  Value l = b.Array(t, std::vector<Value>{ValueBuilder::Int(1), ValueBuilder::Opaque(chan, 1),
                                          ValueBuilder::Int(5)});
  Value r = b.Array(t, std::vector<Value>{ValueBuilder::Int(2), ValueBuilder::Opaque(chan, 2),
                                          ValueBuilder::Int(6)});
  auto [root, err] = Diff(l, r, Pairing());
  EXPECT_EQ(err.Message(), "unsupported types: chan int, chan int");
  EXPECT_EQ(Dump(root.get()), "slice:content(0=scalar:content 1=types:types)");
  // As the comparison by position does.
  auto [by_position, position_err] = Diff(l, r);
  EXPECT_EQ(position_err.Message(), err.Message());
  EXPECT_EQ(Dump(by_position.get()), Dump(root.get()));
}

TEST(MyersSliceTest, TypedArraysOfDifferentElementKindsAreNotAligned) {
  Arena arena;
  ValueBuilder b(arena);
  Value ints = b.Array(kt::ArrayOf(kt::Int()), std::vector<Value>{ValueBuilder::Int(1)});
  Value texts = b.Array(kt::ArrayOf(kt::String()), std::vector<Value>{b.String("1")});
  auto [root, err] = Diff(ints, texts, Myers());
  EXPECT_FALSE(err);
  EXPECT_EQ(Dump(root.get()), "slice:types");
}

TEST(MyersSliceTest, ElementTestErrorsComeBackBesideTheWholeSlice) {
  Arena arena;
  ValueBuilder b(arena);
  auto* chan = kt::DeclareChannel("chan int");
  auto* t = kt::ArrayOf(chan);
  Value l = b.Array(t, std::vector<Value>{ValueBuilder::Opaque(chan, 1)});
  Value r =
      b.Array(t, std::vector<Value>{ValueBuilder::Opaque(chan, 2), ValueBuilder::Opaque(chan, 3)});
  auto [root, err] = Diff(l, r, Myers());
  EXPECT_EQ(err.Message(), "unsupported types: chan int, chan int");
  // The alignment went on: nothing paired, so everything is removed or added.
  EXPECT_EQ(Dump(root.get()), "slice:content(0=sliceMissing 0=sliceExcess 1=sliceExcess)");
}

TEST(MyersSliceTest, AppliesAtEveryDepth) {
  auto [root, err] = Diff(J(R"({"a": {"b": [1, 3]}})"), J(R"({"a": {"b": [1, 2, 3]}})"), Myers());
  EXPECT_EQ(Paths(root.get()),
            (std::vector<std::string>{".a", ".a.b", ".a.b[0]", ".a.b[1]", ".a.b[1]"}));
}

// Random arrays over few distinct elements, so that alignments have many
// equally short choices and hash-equal elements abound.
std::string RandomValue(std::mt19937& rng, int depth) {
  int pick = static_cast<int>(rng() % (depth > 2 ? 5 : 8));
  switch (pick) {
    case 0:
      return "null";
    case 1:
      return rng() % 2 ? "0" : "-0";
    case 2: {
      // Numbers equal in value but not in text, and two that only exact
      // values tell apart.
      const char* written[] = {"1.0", "10e-1", "9007199254740993", "9007199254740992"};
      return rng() % 2 ? std::to_string(rng() % 3) : written[rng() % 4];
    }
    case 3:
      return rng() % 2 ? "\"a\"" : "\"b\"";
    case 4:
      return rng() % 2 ? "true" : "false";
    case 5:
    case 6: {
      std::string s = "[";
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
        s += (i ? "," : "") + RandomValue(rng, depth + 1);
      }
      return s + "]";
    }
    default: {
      std::string s = "{";
      const char* keys[] = {"\"x\"", "\"y\"", "\"z\""};
      for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) {
        s += std::string(i ? "," : "") + keys[(i + rng() % 2) % 3] + ":" +
             RandomValue(rng, depth + 1);
      }
      return s + "}";
    }
  }
}

// `json` decoded with exact values (numbers as written, objects in
// document order), alive until the end of the test program.
Value JExact(std::string_view json) {
  static std::deque<Document>* docs = new std::deque<Document>();
  json::DecodeOptions options;
  options.exact = true;
  json::DecodeResult r = json::Decode(json, options);
  EXPECT_FALSE(r.error) << json;
  docs->push_back(std::move(r.doc));
  return docs->back().root;
}

// The length of a shortest edit script between two arrays under full
// comparisons, and the length of the one a slice holds (a pair that is not
// identical stands for a removal and an addition).
size_t ShortestScript(const Value& l, const Value& r) {
  std::vector<size_t> prev(r.Len() + 1, 0), row(r.Len() + 1, 0);
  for (size_t i = 1; i <= l.Len(); ++i) {
    for (size_t j = 1; j <= r.Len(); ++j) {
      auto [node, err] = Diff(l.Element(i - 1), r.Element(j - 1));
      row[j] = node->Diff() == Identical ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    std::swap(prev, row);
  }
  return l.Len() + r.Len() - 2 * prev[r.Len()];
}
size_t ScriptOf(Differ* root) {
  size_t edits = 0;
  for (const SliceEntry& e : dynamic_cast<slice*>(root)->diffs()) {
    DifferClass c = e.child->Class();
    if (c == DifferClass::kSliceMissing || c == DifferClass::kSliceExcess) {
      ++edits;
    } else if (e.child->Diff() != Identical) {
      edits += 2;
    }
  }
  return edits;
}

// Plain documents, exact ones, and an exact one beside a plain one (its
// objects then compare with plain objects by their members, its numbers
// with none of the other's). Both alignments are shortest under full
// comparisons.
TEST(MyersSliceTest, HashedTestsAgreeWithFullComparisons) {
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string lhs = "[", rhs = "[";
    for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i)
      lhs += (i ? "," : "") + RandomValue(rng, 0);
    for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i)
      rhs += (i ? "," : "") + RandomValue(rng, 0);
    lhs += "]";
    rhs += "]";
    const int decoding = round % 3;
    Value l = decoding == 0 ? J(lhs) : JExact(lhs);
    Value r = decoding == 1 ? JExact(rhs) : J(rhs);
    for (bool pairing : {false, true}) {
      auto [hashed, e1] = Diff(l, r, pairing ? Pairing() : Myers());
      auto [exact, e2] = Diff(l, r, pairing ? PairingExact() : Exact());
      ASSERT_FALSE(e1);
      ASSERT_FALSE(e2);
      ASSERT_EQ(Dump(hashed.get()), Dump(exact.get())) << lhs << " / " << rhs;
      Output out;
      ASSERT_EQ(hashed->StringIndent("", "", out), exact->StringIndent("", "", out))
          << lhs << " / " << rhs;
      ASSERT_EQ(Changes(*hashed), Changes(*exact)) << lhs << " / " << rhs;
      ASSERT_EQ(ScriptOf(hashed.get()), ShortestScript(l, r)) << lhs << " / " << rhs;
    }
  }
}

// Arrays nested thousands deep, aligned level by level: each level hashes
// its elements, deep ones from the hashes kept for tall containers. The
// result is the full comparisons' (where those finish in time), and the
// deepest document gives its two changes.
TEST(MyersSliceTest, DeepArraysAlignLevelByLevel) {
  for (int depth : {70, 300, 9990}) {
    SCOPED_TRACE(depth);
    // Level i is [inner, i]; the right side's innermost 0 is a 2, and its
    // middle level has one element more.
    std::string lhs, rhs;
    for (int i = 0; i < depth; ++i) {
      lhs += "[";
      rhs += "[";
    }
    lhs += "[0]";
    rhs += "[2]";
    for (int i = depth - 1; i >= 0; --i) {
      lhs += "," + std::to_string(i) + "]";
      rhs += "," + std::to_string(i) + (i == depth / 2 ? ",\"x\"]" : "]");
    }
    Value l = J(lhs), r = J(rhs);
    auto [paired, err] = Diff(l, r, Pairing());
    ASSERT_FALSE(err);
    std::vector<std::string> changes = Changes(*paired);
    EXPECT_EQ(changes.size(), 2u);
    if (depth <= 300) {
      auto [exact, exact_err] = Diff(l, r, PairingExact());
      ASSERT_FALSE(exact_err);
      EXPECT_EQ(Dump(paired.get()), Dump(exact.get()));
      EXPECT_EQ(changes, Changes(*exact));
    }
  }
}

// An exact number as decoding with exact values makes it: its canonical
// form, then a byte that tells whether the text as written follows
// (empty: the same), then that text.
Value ExactNumber(std::string_view canonical, std::string_view text = {}) {
  static std::deque<std::string>* reps = new std::deque<std::string>();
  std::string& rep = reps->emplace_back(
      StrRep::SizeFor(canonical.size()) + 1 + StrRep::SizeFor(text.size()), '\0');
  char* at = StrRep::WriteHeader(rep.data(), canonical.size());
  at = std::copy(canonical.begin(), canonical.end(), at);
  *at++ = text.empty() ? 0 : 1;
  at = StrRep::WriteHeader(at, text.size());
  std::copy(text.begin(), text.end(), at);
  return Value::FromPointer(kt::JsonNumber(), rep.data());
}

// Exact numbers are hashed by their canonical bytes, apart from strings of
// the same bytes and from float64 numbers: the hashed tests agree with full
// comparisons, and a number pairs with none of those.
TEST(MyersSliceTest, ExactNumbersHashApartFromStrings) {
  Arena arena;
  ValueBuilder b(arena);
  const Value pool[] = {
      ExactNumber("1"), ExactNumber("1", "1.0"),  ExactNumber("2"),     b.String("1"),
      b.String("2"),    ValueBuilder::Float64(1), ExactNumber("1e400"), Value()};
  std::mt19937 rng(5);
  auto element = [&](int depth) -> Value {
    if (depth == 0 && rng() % 4 == 0) {
      std::vector<Value> inner;
      for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) inner.push_back(pool[rng() % 8]);
      return b.Array(kt::JsonArray(), inner);
    }
    return pool[rng() % 8];
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Value> l, r;
    for (int i = 0, n = static_cast<int>(rng() % 10); i < n; ++i) l.push_back(element(0));
    for (int i = 0, n = static_cast<int>(rng() % 10); i < n; ++i) r.push_back(element(0));
    Value lhs = b.Array(kt::JsonArray(), l), rhs = b.Array(kt::JsonArray(), r);
    for (bool pairing : {false, true}) {
      auto [hashed, e1] = Diff(lhs, rhs, pairing ? Pairing() : Myers());
      auto [exact, e2] = Diff(lhs, rhs, pairing ? PairingExact() : Exact());
      ASSERT_FALSE(e1);
      ASSERT_FALSE(e2);
      ASSERT_EQ(Dump(hashed.get()), Dump(exact.get())) << round;
      ASSERT_EQ(Changes(*hashed), Changes(*exact)) << round;
      ASSERT_EQ(ScriptOf(hashed.get()), ShortestScript(lhs, rhs)) << round;
    }
  }
  // Written differently, one value: identical.
  Value one = b.Array(kt::JsonArray(), std::vector<Value>{ExactNumber("1"), b.String("1")});
  Value other =
      b.Array(kt::JsonArray(), std::vector<Value>{ExactNumber("1", "1.0"), b.String("1")});
  auto [same, err] = Diff(one, other, Myers());
  EXPECT_EQ(same->Diff(), Identical);
  // A number and a string of its bytes never pair.
  Value swapped = b.Array(kt::JsonArray(), std::vector<Value>{b.String("1"), ExactNumber("1")});
  auto [root, err2] = Diff(one, swapped, Myers());
  EXPECT_EQ(Dump(root.get()), "slice:content(0=sliceMissing 1=scalar:identical 2=sliceExcess)");
}

// Long arrays over few distinct elements make long scripts, where the
// alignment hands ranges over to the bounded methods; elements that are
// containers equal in content but not in layout must still pair.
TEST(MyersSliceTest, LongScriptsStayShortestAndAgreeWithFullComparisons) {
  std::mt19937 rng(3);
  const char* elements[] = {"0", "1", "\"a\"", "{\"k\":[1,2]}", "{\"k\": [1, 2]}", "[]"};
  for (int round = 0; round < 6; ++round) {
    const size_t kinds = 2 + round % 4;
    std::vector<int> a(300 + rng() % 400), b(300 + rng() % 400);
    for (int& x : a) x = static_cast<int>(rng() % kinds);
    for (int& x : b) x = static_cast<int>(rng() % kinds);
    std::string lhs = "[", rhs = "[";
    for (size_t i = 0; i < a.size(); ++i) lhs += (i ? "," : "") + std::string(elements[a[i]]);
    for (size_t j = 0; j < b.size(); ++j) rhs += (j ? "," : "") + std::string(elements[b[j]]);
    lhs += "]";
    rhs += "]";
    // Elements 3 and 4 are equal.
    for (int& x : a) x = x == 4 ? 3 : x;
    for (int& x : b) x = x == 4 ? 3 : x;
    std::vector<size_t> prev(b.size() + 1, 0), row(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
      }
      std::swap(prev, row);
    }
    const size_t shortest = a.size() + b.size() - 2 * prev[b.size()];

    auto [hashed, e1] = Diff(J(lhs), J(rhs), Myers());
    auto [exact, e2] = Diff(J(lhs), J(rhs), Exact());
    ASSERT_FALSE(e1);
    ASSERT_FALSE(e2);
    const std::string dump = Dump(hashed.get());
    ASSERT_EQ(dump, Dump(exact.get())) << "round " << round;
    auto [paired, e3] = Diff(J(lhs), J(rhs), Pairing());
    auto [paired_exact, e4] = Diff(J(lhs), J(rhs), PairingExact());
    ASSERT_FALSE(e3);
    ASSERT_FALSE(e4);
    ASSERT_EQ(Dump(paired.get()), Dump(paired_exact.get())) << "round " << round;
    size_t edits = 0;
    for (const char* kind : {"sliceMissing", "sliceExcess"}) {
      for (size_t at = dump.find(kind); at != std::string::npos; at = dump.find(kind, at + 1)) {
        ++edits;
      }
    }
    EXPECT_EQ(edits, shortest) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrel::diff
