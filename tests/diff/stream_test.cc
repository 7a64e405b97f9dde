// The stream differ, through streams of a library caller's own: positions,
// missing and excess values, renderings, walks, read failures and failed
// comparisons of a pair.
#include "diff/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diff/cyclic_detection.h"
#include "diff/slice.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/report.h"
#include "kestrel/stream.h"
#include "kestrel/walk.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::Dump;
using testing::J;
using testing::Opts;
namespace kt = ::kestrel::typedesc;

// A caller's own stream: the given values, then (optionally) a failure at
// position `fail_at` instead of a value, or EndOfStream for good. Counts the
// calls.
class VectorStream final : public Stream {
 public:
  explicit VectorStream(std::vector<Value> values, size_t fail_at = static_cast<size_t>(-1))
      : values_(std::move(values)), fail_at_(fail_at) {}
  Error NextValue(Value* out) override {
    ++calls;
    *out = Value();
    size_t i = next_++;
    if (i == fail_at_) return Error::New("bad value at " + std::to_string(i));
    if (i >= values_.size()) return EndOfStream();
    *out = values_[i];
    return Error();
  }
  Value AsValue() { return Value::FromPointer(Type(), static_cast<Stream*>(this)); }
  static const TypeDescriptor* Type() {
    static const TypeDescriptor* t = kt::DeclareStream(ValueKind::Reference, "VectorStream");
    return t;
  }
  int calls = 0;

 private:
  std::vector<Value> values_;
  size_t fail_at_;
  size_t next_ = 0;
};

TEST(StreamDifferTest, ExampleOfThePart) {
  VectorStream l({J("1"), J("2")}), r({J("1"), J("3"), J("4")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  ASSERT_FALSE(err);
  EXPECT_EQ(Dump(node.get()), "stream:content(0=scalar:identical 1=scalar:content 2=streamExcess)");
  EXPECT_EQ(node->StringIndent("", "", Opts()), " [\n   1\n-  2\n+  3\n+  4\n ]");
  EXPECT_EQ(node->Strings(), (std::vector<std::string>{"[", "  float64 1", "- float64 2",
                                                       "+ float64 3", "+ float64 4", "]"}));
  // Every position asks both streams; the last call finds both ended.
  EXPECT_EQ(l.calls, 4);
  EXPECT_EQ(r.calls, 4);
  auto* s = dynamic_cast<stream*>(node.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->LeftValues().size(), 3u);
  EXPECT_TRUE(s->LeftValues()[2].IsNull());
  EXPECT_EQ(s->RightValues()[2].AsFloat64(), 4);
  auto [report, rerr] = Report(node.get(), Opts());
  EXPECT_EQ(report, (std::vector<std::string>{"- [1]: 2\n+ [1]: 3", "+ [2]: 4"}));
}

TEST(StreamDifferTest, IdenticalStreamPrintsOneLinePerValue) {
  VectorStream l({J("1"), J(R"("a")")}), r({J("1"), J(R"("a")")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  EXPECT_EQ(node->Diff(), Identical);
  EXPECT_EQ(node->StringIndent("k: ", "  ", Opts()), "   k: 1\n   k: a");
  EXPECT_EQ(node->StringIndent("", "", Opts("  ", true)), " 1,\n \"a\"");
  EXPECT_EQ(node->Strings(), (std::vector<std::string>{"  float64 1", "  string a"}));
}

// A caller's own array differ returns a node for identical arrays too: the
// position is still identical, and so is the stream.
std::pair<std::unique_ptr<Differ>, Error> WrappedSlice(const config& c, const Value& lhs,
                                                       const Value& rhs, visited& v) {
  return newSlice(c, lhs, rhs, v);
}

TEST(StreamDifferTest, IdenticalArraysFromACallersArrayDiffer) {
  std::vector<ConfigOpt> own{[](config c) {
    c.sliceFn = WrappedSlice;
    return c;
  }};
  VectorStream l({J("[1, 2]"), J("3")}), r({J("[1, 2]"), J("3")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue(), own);
  ASSERT_FALSE(err);
  EXPECT_EQ(node->Diff(), Identical);
}

TEST(StreamDifferTest, EmptyStreams) {
  VectorStream l({}), r({});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  ASSERT_FALSE(err);
  EXPECT_EQ(Dump(node.get()), "stream:identical");
  EXPECT_EQ(node->StringIndent("", "", Opts()), "");
  EXPECT_TRUE(node->Strings().empty());
}

TEST(StreamDifferTest, MissingAndExcessAndTypes) {
  VectorStream l({J("[1]"), J("2"), J("3")}), r({J("[1]")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  EXPECT_EQ(Dump(node.get()),
            "stream:content(0=slice:identical(0=scalar:identical) 1=streamMissing "
            "2=streamMissing)");
  EXPECT_EQ(r.calls, 4);  // an ended stream is asked again at every position
  EXPECT_EQ(node->StringIndent("", "", Opts("  ", false, true)),
            " []interface {} [\n   []interface {} [1]\n-  float64 2\n-  float64 3\n ]");

  VectorStream e({}), two({J("1"), J("2")});
  auto [excess, err2] = Diff(e.AsValue(), two.AsValue());
  EXPECT_EQ(Dump(excess.get()), "stream:content(0=streamExcess 1=streamExcess)");
  EXPECT_TRUE(IsExcess(dynamic_cast<stream*>(excess.get())->diffs()[0].child.get()));
  EXPECT_FALSE(IsExcess(dynamic_cast<stream*>(node.get())->diffs()[1].child.get()));
}

// A position is the same on both sides; a value only the left stream has
// sits at the right stream's end, where a patch removes it.
TEST(StreamDifferTest, RightIndices) {
  struct Case {
    std::vector<Value> lhs, rhs;
    std::vector<std::string> changes;  // "kind index>rhs_index"
  };
  const Case cases[] = {
      {{J("1"), J("2"), J("3")}, {J("5")}, {"changed 0>0", "removed 1>1", "removed 2>1"}},
      {{J("1")}, {J("1"), J("2"), J("3")}, {"added 1>1", "added 2>2"}},
      {{}, {J("[1]")}, {"added 0>0"}},
  };
  for (const Case& c : cases) {
    VectorStream l(c.lhs), r(c.rhs);
    auto [node, err] = Diff(l.AsValue(), r.AsValue());
    ASSERT_FALSE(err);
    std::vector<std::string> seen;
    EXPECT_FALSE(ForEachChange(*node, [&](const Change& ch) {
      ASSERT_EQ(ch.path.size(), 1u);
      seen.push_back(std::string(ChangeKindName(ch.kind)) + " " + std::to_string(ch.path[0].index) +
                     ">" + std::to_string(ch.path[0].rhs_index));
    }));
    EXPECT_EQ(seen, c.changes);
  }
}

TEST(StreamDifferTest, EndedStreamAskedAgainAnswersTheEnd) {
  VectorStream l({J("1")}), r({J("1")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  Value v;
  EXPECT_TRUE(l.NextValue(&v).Is(EndOfStream()));
  EXPECT_TRUE(l.NextValue(&v).Is(EndOfStream()));
  // Comparing them again: both ended, no positions.
  auto [again, err2] = Diff(l.AsValue(), r.AsValue());
  EXPECT_EQ(Dump(again.get()), "stream:identical");
}

TEST(StreamDifferTest, ReadFailureAtPositionK) {
  for (int side = 0; side < 2; ++side) {
    for (size_t k = 0; k < 3; ++k) {
      std::vector<Value> values{J("1"), J("2"), J("3")};
      VectorStream l(values, side == 0 ? k : -1), r(values, side == 1 ? k : -1);
      auto [node, err] = Diff(l.AsValue(), r.AsValue());
      ASSERT_TRUE(err) << side << " " << k;
      EXPECT_EQ(err.Message(), "bad value at " + std::to_string(k));
      auto* s = dynamic_cast<stream*>(node.get());
      ASSERT_NE(s, nullptr);
      // The positions before are complete; the failing one has its values
      // and no child.
      EXPECT_EQ(s->diffs().size(), k);
      EXPECT_EQ(s->LeftValues().size(), k + 1);
      EXPECT_EQ(s->RightValues().size(), k + 1);
      // Both streams were asked at the failing position, nothing after.
      EXPECT_EQ(l.calls, static_cast<int>(k + 1));
      EXPECT_EQ(r.calls, static_cast<int>(k + 1));
    }
  }
  // The left failure comes first when both fail.
  VectorStream l({J("1")}, 0), r({J("1")}, 0);
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  EXPECT_EQ(err.Message(), "bad value at 0");
}

TEST(StreamDifferTest, FailedComparisonOfAPairStopsTheLoop) {
  Arena arena;
  ValueBuilder b(arena);
  const TypeDescriptor* chan = kt::DeclareChannel("chan int");
  VectorStream l({J("1"), ValueBuilder::Opaque(chan, 1), J("3")});
  VectorStream r({J("1"), ValueBuilder::Opaque(chan, 2), J("3")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  ASSERT_TRUE(err);
  EXPECT_NE(err.As<ErrUnsupported>(), nullptr);
  EXPECT_EQ(Dump(node.get()), "stream:content(0=scalar:identical 1=types:types)");
  EXPECT_EQ(l.calls, 2);
}

TEST(StreamDifferTest, NewStreamRefusesNonStreams) {
  config c{newSlice};
  visited v;
  VectorStream s({});
  auto [node, err] = newStream(c, J("1"), s.AsValue(), v);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(err.Message(), "float64 does not implement the Stream interface");
  auto [node2, err2] = newStream(c, s.AsValue(), J("{}"), v);
  EXPECT_EQ(err2.Message(), "map[string]interface {} does not implement the Stream interface");
  // Through the dispatch a stream beside an object is a types node.
  auto [types_node, err3] = Diff(s.AsValue(), J("{}"));
  EXPECT_FALSE(err3);
  EXPECT_EQ(Dump(types_node.get()), "types:types");
}

TEST(StreamDifferTest, WalkReplacesPositions) {
  VectorStream l({J("1"), J("2"), J("3")}), r({J("1"), J("5")});
  auto [node, err] = Diff(l.AsValue(), r.AsValue());
  std::vector<std::string> seen;
  WalkFn fn = [&](Differ* parent, Differ* d, std::string_view path) -> WalkResult {
    seen.push_back(std::string(path) +
                   (parent && parent->Class() == DifferClass::kStream ? "^" : ""));
    if (d->Class() == DifferClass::kStreamMissing) return {std::make_unique<ignore>(), Error()};
    return {};
  };
  auto [root, werr] = walk(nullptr, std::move(node), "", fn);
  ASSERT_FALSE(werr);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "[0]^", "[1]^", "[2]^"}));
  EXPECT_EQ(Dump(root.get()), "stream:content(0=scalar:identical 1=scalar:content 2=ignore)");
  EXPECT_EQ(root->StringIndent("", "", Opts()), " [\n   1\n-  2\n+  5\n ]");
}

// A stream differ inside an array: an identical one keeps its node (the
// streams cannot be read again), and the array stays identical.
TEST(StreamDifferTest, StreamsInsideAnArray) {
  Arena arena;
  ValueBuilder b(arena);
  VectorStream l1({J("1")}), r1({J("1")});
  const TypeDescriptor* arr = kt::ArrayOf(VectorStream::Type());
  Value la = b.Array(arr, std::vector<Value>{l1.AsValue()});
  Value ra = b.Array(arr, std::vector<Value>{r1.AsValue()});
  auto [node, err] = Diff(la, ra);
  ASSERT_FALSE(err);
  EXPECT_EQ(Dump(node.get()), "slice:identical(0=stream:identical(0=scalar:identical))");

  VectorStream l2({J("1")}), r2({J("2")});
  Value lb = b.Array(arr, std::vector<Value>{l2.AsValue()});
  Value rb = b.Array(arr, std::vector<Value>{r2.AsValue()});
  auto [node2, err2] = Diff(lb, rb);
  EXPECT_EQ(Dump(node2.get()), "slice:content(0=stream:content(0=scalar:content))");
  auto [report, rerr] = Report(node2.get(), Opts());
  EXPECT_EQ(report, (std::vector<std::string>{"- [0][0]: 1\n+ [0][0]: 2"}));
}

// Values nested as deep as the reader allows compare inside a stream
// position without recursion.
TEST(StreamDifferTest, DeepValuesInsideAPosition) {
  std::string l, r;
  for (int i = 0; i < 5000; ++i) l += "[{\"a\":";
  r = l;
  l += "1";
  r += "2";
  for (int i = 0; i < 5000; ++i) {
    l += "}]";
    r += "}]";
  }
  VectorStream ls({J(l)}), rs({J(r)});
  auto [node, err] = Diff(ls.AsValue(), rs.AsValue());
  ASSERT_FALSE(err);
  EXPECT_EQ(node->Diff(), ContentDiffer);
  auto [report, rerr] = Report(node.get(), Opts());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].substr(0, 8), "- [0][0]");
}

}  // namespace
}  // namespace kestrel::diff
