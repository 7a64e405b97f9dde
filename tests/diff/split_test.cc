// The parallel paths of the engine against the sequential ones: trees built
// from long arrays in ranges, and renderings made in chunks, with the piece
// sizes shrunk so that small trees split. (On a machine with one CPU both
// sides take the sequential path.)
#include "diff/split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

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

// Runs `fn` with pieces of a few children, then restores the defaults.
template <class Fn>
void WithTinyPieces(const Fn& fn) {
  Splits() = SplitSizes{1, 1, 3, 4};
  fn();
  Splits() = SplitSizes();
}

// A sink that keeps every write.
class Collect final : public Sink {
 public:
  bool Write(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

// Everything a tree shows: its shape, its renderings in several layouts
// (through a sink too) and its report.
std::string Show(Differ* root) {
  std::string all = Dump(root);
  Output colored = Opts();
  colored.Colorized = true;
  for (const Output& out : {Opts(), Opts("  ", true), Opts("\t", false, true), Opts(""), colored}) {
    all += "\n" + root->StringIndent("k", "> ", out);
    Collect sink;
    EXPECT_TRUE(WriteIndent(sink, *root, "", "", out));
    all += "\n" + sink.text;
    auto [entries, err] = Report(root, out);
    EXPECT_FALSE(err);
    for (const std::string& e : entries) all += "\n" + e;
  }
  return all;
}

// `n` records, every `every`-th changed on the right; the right has `extra`
// more (or fewer) of them.
std::string Records(size_t n, size_t every, bool right, int extra = 0) {
  std::string s = "[";
  size_t count = right ? n + extra : n;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) s += ",";
    bool changed = right && every != 0 && i % every == 0;
    s += R"({"id":)" + std::to_string(i) + R"(,"tags":[1,2,)" + (changed ? "4" : "3") +
         R"(],"name":"n)" + std::to_string(changed ? i + 1 : i) + "\"}";
  }
  return s + "]";
}

std::string Wide(size_t n, size_t every, bool right) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    if (right && every != 0 && i % every == 1) continue;  // a missing key
    if (i > 0 && s.size() > 1) s += ",";
    bool changed = right && every != 0 && i % every == 0;
    s += "\"k" + std::to_string(i) + "\":" + (changed ? "[0]" : std::to_string(i));
  }
  return s + "}";
}

TEST(SplitTest, TreesAndRenderingsMatchTheSequentialOnes) {
  struct Case {
    const char* name;
    std::string lhs, rhs;
  };
  const Case cases[] = {
      {"records, a few changed", Records(40, 7, false), Records(40, 7, true)},
      {"records, right longer", Records(30, 0, false), Records(30, 11, true, 5)},
      {"records, right shorter", Records(30, 4, false), Records(30, 4, true, -9)},
      {"identical records", Records(25, 0, false), Records(25, 0, true)},
      {"scalars", "[1,2,3,4,5,6,7,8,9,10,11,12]", "[1,2,0,4,5,6,7,8,9,10,0,12,13]"},
      {"arrays in arrays", R"([[1,2],[3,[4,5]],[6],[7],[8],[9],[10]])",
       R"([[1,2],[3,[4,6]],[6],[7,1],[8],[9],[11]])"},
      {"wide object", Wide(60, 5, false), Wide(60, 5, true)},
      {"records in an object", R"({"meta":{"v":1},"users":)" + Records(50, 9, false) + R"(,"z":1})",
       R"({"meta":{"v":2},"users":)" + Records(50, 9, true) + R"(,"z":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value l = J(c.lhs), r = J(c.rhs);
    for (bool myers : {false, true}) {
      std::vector<ConfigOpt> opts;
      if (myers) opts.push_back(UseSliceMyers());
      Splits() = SplitSizes::Never();
      auto [seq, seq_err] = Diff(l, r, opts);
      std::string want = Show(seq.get());
      WithTinyPieces([&] {
        auto [par, par_err] = Diff(l, r, opts);
        EXPECT_EQ(par_err.Message(), seq_err.Message());
        EXPECT_EQ(Show(par.get()), want);
        // Rendering the sequential tree in chunks gives the same too.
        EXPECT_EQ(Show(seq.get()), want);
      });
    }
  }
}

// Children that render nothing (pruned) drop with their separators, also
// when whole chunks of them do.
TEST(SplitTest, EmptyChunksLeaveNoSeparators) {
  Value l = J(Records(40, 1, false)), r = J(Records(40, 1, true));
  for (size_t keep : {0, 1, 17, 39}) {
    SCOPED_TRACE(keep);
    auto render = [&] {
      auto [root, err] = Diff(l, r, {});
      EXPECT_FALSE(err);
      auto [pruned, walk_err] =
          walk(nullptr, std::move(root), "", [&](Differ*, Differ*, std::string_view path) {
            bool top = path.size() > 1 && path.find('[', 1) == std::string_view::npos &&
                       path.find('.') == std::string_view::npos;
            if (top && path != "[" + std::to_string(keep) + "]") {
              return WalkResult{NewIgnore(), Error()};
            }
            return WalkResult{};
          });
      EXPECT_FALSE(walk_err);
      return pruned->StringIndent("", "", Opts("  ", true));
    };
    Splits() = SplitSizes::Never();
    std::string want = render();
    WithTinyPieces([&] { EXPECT_EQ(render(), want); });
    EXPECT_NE(want.find("\"id\": " + std::to_string(keep)), std::string::npos);
  }
}

// The first failing pair in order ends the container, as it does
// sequentially, however many pieces failed after it: arrays by position,
// and objects merged by key (the right one lacking and adding keys).
TEST(SplitTest, TheFirstFailureInOrderEndsTheContainer) {
  Arena arena;
  ValueBuilder b(arena);
  auto* chan = kt::DeclareChannel("chan int");
  std::vector<Value> ls, rs;
  std::vector<std::pair<Value, Value>> lm, rm;
  for (int i = 0; i < 40; ++i) {
    bool bad = i == 13 || i == 14 || i == 30;
    Value l = bad ? ValueBuilder::Opaque(chan, i)
                  : (i % 3 ? ValueBuilder::Float64(i) : J("[1,{\"a\":1}]"));
    Value r = bad ? ValueBuilder::Opaque(chan, i)
                  : (i % 5 ? ValueBuilder::Float64(i) : J("[1,{\"a\":2}]"));
    ls.push_back(l);
    rs.push_back(r);
    std::string key = "k" + std::to_string(100 + i);
    if (i % 7 != 3) lm.push_back({b.String(key), l});
    if (i % 11 != 5) rm.push_back({b.String(key), r});
  }
  const std::pair<Value, Value> pairs[] = {
      {b.Array(kt::JsonArray(), ls), b.Array(kt::JsonArray(), rs)},
      {b.Object(kt::JsonObject(), lm), b.Object(kt::JsonObject(), rm)},
  };
  for (const auto& [l, r] : pairs) {
    Splits() = SplitSizes::Never();
    auto [seq, seq_err] = Diff(l, r, {});
    ASSERT_TRUE(seq_err);
    std::string want = Dump(seq.get());
    WithTinyPieces([&] {
      auto [par, par_err] = Diff(l, r, {});
      EXPECT_EQ(par_err.Message(), seq_err.Message());
      EXPECT_EQ(Dump(par.get()), want);
    });
  }
}

// A value without a JSON form fails the rendering in a chunk as it does
// in one buffer.
TEST(SplitTest, AFailingLeafFailsTheChunkedRendering) {
  Arena arena;
  ValueBuilder b(arena);
  std::vector<Value> ls, rs;
  for (int i = 0; i < 30; ++i) {
    ls.push_back(ValueBuilder::Float64(i == 21 ? NAN : i));
    rs.push_back(ValueBuilder::Float64(i == 2 ? -1 : i));
  }
  auto* t = kt::ArrayOf(kt::Float64());
  auto [root, err] = Diff(b.Array(t, ls), b.Array(t, rs), {});
  Output out = Opts("  ", true);
  out.JSONValues = true;
  WithTinyPieces([&] {
    try {
      root->StringIndent("", "", out);
      FAIL() << "no failure raised";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "unexpected error marshaling value: json: unsupported value: NaN");
    }
  });
}

}  // namespace
}  // namespace kestrel::diff
