// Arrays matched by key and compared as sets: pairs, removals, additions
// and moves with their indices on both sides, the arrays that cannot be
// keyed (compared the ordinary way, with a warning), nested keyed arrays,
// patterns, and the outputs every tree has.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/output.h"
#include "kestrel/report.h"
#include "kestrel/walk.h"
#include "tests/diff/testing.h"

namespace kestrel::diff {
namespace {

using testing::Changes;
using testing::Dump;
using testing::J;
using testing::Opts;

struct Warned {
  std::vector<std::string> lines;  // "path|pattern|field|reason"
  ConfigOpt Opt() {
    return UseArrayWarnings([this](const ArrayWarning& w) {
      lines.push_back(std::string(w.path) + "|" + std::string(w.pattern) + "|" +
                      std::string(w.field) + "|" + std::string(w.reason));
    });
  }
};

TEST(KeyedTest, UsersExample) {
  // One user's email changed, one user inserted at the front.
  Value left = J(R"({"users": [
      {"id": 1, "name": "ann", "email": "ann@a.io"},
      {"id": 2, "name": "bob", "email": "bob@a.io"},
      {"id": 3, "name": "cy", "email": "cy@a.io"}]})");
  Value right = J(R"({"users": [
      {"id": 9, "name": "dee", "email": "dee@a.io"},
      {"id": 1, "name": "ann", "email": "ann@a.io"},
      {"id": 2, "name": "bob", "email": "bob@b.io"},
      {"id": 3, "name": "cy", "email": "cy@a.io"}]})");
  for (auto align : {UseSlicePositional(), UseSliceMyers(), UseSliceMyersPairing()}) {
    auto [root, err] = Diff(left, right, {align, UseKey(".users", "id")});
    ASSERT_FALSE(err);
    EXPECT_EQ(Changes(*root),
              (std::vector<std::string>{
                  R"(changed <users>[1>2]<email> "bob@a.io" "bob@b.io")",
                  R"(added <users>[3>0] absent {"email":"dee@a.io","id":9,"name":"dee"})"}));
    EXPECT_EQ(Dump(root.get()),
              "map:content(users=slice:content("
              "0=map:identical(email=scalar:identical id=scalar:identical name=scalar:identical) "
              "1=map:content(email=scalar:content id=scalar:identical name=scalar:identical) "
              "2=map:identical(email=scalar:identical id=scalar:identical name=scalar:identical) "
              "3=sliceExcess))");
    auto [report, rerr] = Report(root.get(), Opts());
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "- .users[1].email: bob@a.io\n+ .users[1].email: bob@b.io");
    // The pairs in the left's order, then the addition.
    EXPECT_EQ(root->StringIndent("", "", Opts()),
              " map[\n"
              "   users: [\n"
              "     map[email:ann@a.io id:1 name:ann]\n"
              "     map[\n"
              "-      email: bob@a.io\n"
              "+      email: bob@b.io\n"
              "       id: 2\n"
              "       name: bob\n"
              "     ]\n"
              "     map[email:cy@a.io id:3 name:cy]\n"
              "+    map[email:dee@a.io id:9 name:dee]\n"
              "   ]\n"
              " ]");
    std::vector<ElementPair> pairs;
    Differ* users = nullptr;
    Error werr = root->AsWalker()->Walk("", [&](Differ*, Differ* d, std::string_view path) {
      if (path == ".users") users = d;
      return WalkResult{};
    });
    ASSERT_FALSE(werr);
    ASSERT_NE(users, nullptr);
    for (const ElementPair& p : ElementPairs(*users)) pairs.push_back(p);
    ASSERT_EQ(pairs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pairs[i].lhs_index, i);
      EXPECT_EQ(pairs[i].rhs_index, i + 1);
      EXPECT_FALSE(pairs[i].moved);
    }
  }
}

TEST(KeyedTest, PairsRemovalsAdditionsAndMoves) {
  struct Case {
    const char* lhs;
    const char* rhs;
    std::vector<ConfigOpt> opts;
    std::vector<std::string> changes;
  };
  const std::vector<Case> cases = {
      // c moves to the front; a and b are the longest increasing run.
      {R"([{"k":"a"},{"k":"b"},{"k":"c"}])",
       R"([{"k":"c"},{"k":"a"},{"k":"b"}])",
       {UseKey("", "k")},
       {R"(moved [2>0] {"k":"c"} {"k":"c"})"}},
      // A reversal: all but one move; a moved pair's own changes follow it.
      {R"([{"k":1,"v":1},{"k":2},{"k":3}])",
       R"([{"k":3},{"k":2},{"k":1,"v":2}])",
       {UseKey("", "k")},
       {R"(moved [0>2] {"k":1,"v":1} {"k":1,"v":2})", "changed [0>2]<v> 1 2",
        R"(moved [1>1] {"k":2} {"k":2})"}},
      // Removed and added by key; a removal's right place is the next pair's.
      {R"([{"k":1},{"k":2},{"k":3}])",
       R"([{"k":3},{"k":4}])",
       {UseKey("", "k")},
       {R"(removed [0>0] {"k":1} absent)", R"(removed [1>0] {"k":2} absent)",
        R"(added [3>1] absent {"k":4})"}},
      // Keys are any JSON value, compared exactly: 1 and 1.0 are one key.
      {R"([{"k":[1,{"x":null}]},{"k":1.0}])",
       R"([{"k":1,"v":0},{"k":[1,{"x":null}]}])",
       {UseKey("", "k")},
       {R"(moved [0>1] {"k":[1,{"x":null}]} {"k":[1,{"x":null}]})", "added [1>0]<v> absent 0"}},
      // A keyed set: order ignored, pairs compared.
      {R"([{"k":1,"v":1},{"k":2},{"k":3}])",
       R"([{"k":3},{"k":2},{"k":1,"v":2}])",
       {UseKey("", "k"), UseUnordered("")},
       {"changed [0>2]<v> 1 2"}},
      // A multiset: equal elements pair once each.
      {"[1,2,2,3,[1,2]]", "[[1,2],3,2,1,2]", {UseUnordered("")}, {}},
      {"[1,2,2]",
       "[2,1,1]",
       {UseUnordered("")},
       {"removed [2>3] 2 absent", "added [3>2] absent 1"}},
      {"[]", "[1]", {UseUnordered("")}, {"added [0>0] absent 1"}},
      // Nested keyed arrays: roles by name inside users by id.
      {R"({"users":[{"id":1,"roles":[{"name":"a","on":true},{"name":"b"}]},{"id":2,"roles":[]}]})",
       R"({"users":[{"id":2,"roles":[]},{"id":1,"roles":[{"name":"b"},{"name":"a","on":false}]}]})",
       {UseKey(".users", "id"), UseKey(R"(.users\[].roles)", "name")},
       {R"(moved <users>[0>1] {"id":1,"roles":[{"name":"a","on":true},{"name":"b"}]} )"
        R"({"id":1,"roles":[{"name":"b"},{"name":"a","on":false}]})",
        R"(moved <users>[0>1]<roles>[0>1] {"name":"a","on":true} {"name":"a","on":false})",
        "changed <users>[0>1]<roles>[0>1]<on> true false"}},
  };
  for (const Case& c : cases) {
    auto [root, err] = Diff(J(c.lhs), J(c.rhs), c.opts);
    ASSERT_FALSE(err) << c.lhs << " " << err.Message();
    EXPECT_EQ(Changes(*root), c.changes) << c.lhs << " " << c.rhs;
    EXPECT_EQ(root->Diff() == Identical, c.changes.empty()) << c.lhs;
    // Every output of a tree works on these trees too.
    auto [report, rerr] = Report(root.get(), Opts());
    EXPECT_EQ(report.size(), c.changes.size()) << c.lhs;
    std::vector<std::string> paths;
    Error werr = root->AsWalker()->Walk("", [&](Differ*, Differ*, std::string_view path) {
      paths.emplace_back(path);
      return WalkResult{};
    });
    EXPECT_FALSE(werr);
    root->StringIndent("", "", Opts());
    root->Strings();
  }
}

// An array that cannot be keyed is compared by the alignment in force, as
// if no pattern had selected it, and the reason names it.
TEST(KeyedTest, CannotKey) {
  struct Case {
    const char* lhs;
    const char* rhs;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"a":[{"id":1},{"id":1}]})", R"({"a":[{"id":1}]})",
       ".a|.a|id|elements 0 and 1 of the left array share the key 1"},
      {R"({"a":[{"id":1}]})", R"({"a":[{"id":"x"},{"id":2},{"id":"x"}]})",
       R"(.a|.a|id|elements 0 and 2 of the right array share the key "x")"},
      {R"({"a":[{"id":1},{"name":2}]})", R"({"a":[{"id":1}]})",
       R"(.a|.a|id|element 1 of the left array has no member "id")"},
      {R"({"a":[{"id":1},3]})", R"({"a":[{"id":1}]})",
       ".a|.a|id|element 1 of the left array is not an object"},
      {R"({"a":[{"id":1},[2]]})", R"({"a":[{"id":1}]})",
       ".a|.a|id|element 1 of the left array is not an object"},
  };
  for (const Case& c : cases) {
    for (auto align : {UseSlicePositional(), UseSliceMyersPairing()}) {
      Warned warned;
      auto [root, err] = Diff(J(c.lhs), J(c.rhs), {align, UseKey(".a", "id"), warned.Opt()});
      ASSERT_FALSE(err);
      auto [plain, perr] = Diff(J(c.lhs), J(c.rhs), {align});
      EXPECT_EQ(Dump(root.get()), Dump(plain.get())) << c.lhs;
      EXPECT_EQ(Changes(*root), Changes(*plain)) << c.lhs;
      EXPECT_EQ(warned.lines, std::vector<std::string>{c.warning}) << c.lhs;
    }
  }
  // The warning names the array by its own path, indices included.
  Warned warned;
  auto [root, err] = Diff(J(R"({"u":[{"id":1,"r":[1]},{"id":2,"r":[{"n":1}]}]})"),
                          J(R"({"u":[{"id":2,"r":[{"n":1}]},{"id":1,"r":[2]}]})"),
                          {UseKey(".u", "id"), UseKey(R"(.u\[].r)", "n"), warned.Opt()});
  ASSERT_FALSE(err);
  EXPECT_EQ(warned.lines,
            std::vector<std::string>{
                R"(.u[0].r|.u\[].r|n|element 0 of the right array is not an object)"});
  EXPECT_EQ(Changes(*root), (std::vector<std::string>{R"(moved <u>[0>1] {"id":1,"r":[1]} )"
                                                      R"({"id":1,"r":[2]})",
                                                      "changed <u>[0>1]<r>[0>0] 1 2"}));
}

TEST(KeyedTest, Patterns) {
  const char* lhs = R"({"a":[{"id":1},{"id":2}],"b":{"c":[{"id":1},{"id":2}]}})";
  const char* rhs = R"({"a":[{"id":2},{"id":1}],"b":{"c":[{"id":2},{"id":1}]}})";
  auto [plain, perr] = Diff(J(lhs), J(rhs));
  struct Case {
    std::vector<ConfigOpt> opts;
    size_t moves;
  };
  const std::vector<Case> cases = {
      {{UseKey(".x", "id")}, 0},                        // matches nothing: the ordinary tree
      {{UseKey(".b", "id")}, 0},                        // an object, not an array
      {{UseKey("*", "id")}, 2},                         // every array
      {{UseKey(".b.c", "id")}, 1},                      // the whole path only
      {{UseKey("{.a,.x}", "id")}, 1},                   // glob syntax
      {{UseKey(".a", "nope"), UseKey(".a", "id")}, 1},  // the last one decides
  };
  for (const Case& c : cases) {
    auto [root, err] = Diff(J(lhs), J(rhs), c.opts);
    ASSERT_FALSE(err);
    size_t moves = 0;
    ASSERT_FALSE(
        ForEachChange(*root, [&](const Change& ch) { moves += ch.kind == ChangeKind::kMoved; }));
    EXPECT_EQ(moves, c.moves);
    if (c.moves == 0) {
      EXPECT_EQ(Dump(root.get()), Dump(plain.get()));
    }
  }
  // A malformed pattern: nothing is compared, and the error is the glob's.
  auto [root, err] = Diff(J(lhs), J(rhs), {UseKey(".a", "id"), UseUnordered("[z-a]")});
  EXPECT_EQ(root, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "hi character 'a' should be greater than lo 'z'");
}

// Shuffled keyed and multiset arrays against a reference pairing made the
// slow way: every pair, removal and addition accounted for once.
TEST(KeyedTest, RandomShuffles) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    size_t n = rng() % 12;
    std::vector<int> left(n), right;
    for (size_t i = 0; i < n; ++i) left[i] = static_cast<int>(i * 10 + rng() % 3);
    for (int k : left) {
      if (rng() % 4 != 0) right.push_back(k);
    }
    std::shuffle(right.begin(), right.end(), rng);
    for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra) {
      right.insert(right.begin() + static_cast<ptrdiff_t>(rng() % (right.size() + 1)),
                   1000 + extra);
    }
    auto doc = [](const std::vector<int>& keys) {
      std::string s = "[";
      for (size_t i = 0; i < keys.size(); ++i) {
        s += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(keys[i]) + "}";
      }
      return s + "]";
    };
    auto [root, err] = Diff(J(doc(left)), J(doc(right)), {UseKey("", "id")});
    ASSERT_FALSE(err);
    size_t removed = 0, added = 0, moved = 0;
    ASSERT_FALSE(ForEachChange(*root, [&](const Change& c) {
      removed += c.kind == ChangeKind::kRemoved;
      added += c.kind == ChangeKind::kAdded;
      moved += c.kind == ChangeKind::kMoved;
      if (c.kind == ChangeKind::kAdded) {
        EXPECT_EQ(jsonString(c.rhs), jsonString(J(doc({right[c.path[0].rhs_index]})).Element(0)));
      }
    }));
    std::vector<int> kept;  // the left keys the right has, in the right's order
    for (int k : right) {
      if (std::find(left.begin(), left.end(), k) != left.end()) kept.push_back(k);
    }
    EXPECT_EQ(removed, n - kept.size());
    EXPECT_EQ(added, right.size() - kept.size());
    // The fewest moves: the pairs less a longest increasing run of the
    // right order taken in the left's.
    std::vector<size_t> rank;
    for (int k : left) {
      auto it = std::find(kept.begin(), kept.end(), k);
      if (it != kept.end()) rank.push_back(static_cast<size_t>(it - kept.begin()));
    }
    std::vector<size_t> best(rank.size(), 1);
    size_t lis = 0;
    for (size_t i = 0; i < rank.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (rank[j] < rank[i]) best[i] = std::max(best[i], best[j] + 1);
      }
      lis = std::max(lis, best[i]);
    }
    EXPECT_EQ(moved, kept.size() - lis) << doc(left) << " " << doc(right);
  }
}

}  // namespace
}  // namespace kestrel::diff
