// The patches on random pairs: applying the patch made from L and R to L
// gives a document identical to R, under both alignments; a checked patch
// applies to L and to no document that differs from L where it tests; a
// merge patch, where one can be made, turns L into R. The pairs are drawn
// from a fixed seed, so a failure names a pair that comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "kestrel/walk.h"

namespace kestrel::patch {
namespace {

// Draws from a fixed sequence (the standard distributions differ between
// libraries; the engine does not).
class Draw {
 public:
  explicit Draw(uint64_t seed) : rng_(seed) {}
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  template <class T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  std::mt19937_64 rng_;
};

// Numbers as written: equal values in different texts, integers past 2^53,
// long decimals and a magnitude beyond binary64.
constexpr const char* kNumbers[] = {"0",
                                    "1",
                                    "-1",
                                    "1.0",
                                    "1e0",
                                    "10e-1",
                                    "2",
                                    "-0",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "123456789012345678901234567890",
                                    "0.1",
                                    "0.10000000000000000001",
                                    "3.14159265358979323846264338327950288",
                                    "1e400",
                                    "-2.5E-3",
                                    "7",
                                    "7.000"};
constexpr const char* kStrings[] = {
    R"("")",  R"("x")",      R"("y")",          R"("a\"b")", R"("back\\slash")", R"("\u0001")",
    R"("é")", R"("日本語")", R"("line\nfeed")", R"("1")",    R"("null")"};
// Keys that need escaping in a pointer, the empty key, and non-ASCII ones.
constexpr const char* kKeys[] = {"a", "b",    "c", "id",   "",     "a/b", "~", "~0", "~1",
                                 "/", "m~n/", "é", "ключ", "🙂", "0",   "-", "x y"};

struct Node {
  enum Kind { kScalar, kArray, kObject } kind = kScalar;
  std::string text;  // a scalar's JSON text
  std::vector<Node> elems;
  std::vector<std::pair<std::string, Node>> members;
};

void AppendQuoted(std::string_view s, std::string& out) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Writes `n` without recursion: documents may nest deep.
std::string Text(const Node& root) {
  std::string out;
  struct Frame {
    const Node* n;
    size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = *f.n;
    if (n.kind == Node::kScalar) {
      out += n.text;
      stack.pop_back();
      continue;
    }
    bool array = n.kind == Node::kArray;
    size_t count = array ? n.elems.size() : n.members.size();
    if (f.next == 0) out.push_back(array ? '[' : '{');
    if (f.next == count) {
      out.push_back(array ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out.push_back(',');
    size_t i = f.next++;
    if (array) {
      stack.push_back({&n.elems[i], 0});
    } else {
      AppendQuoted(n.members[i].first, out);
      out.push_back(':');
      stack.push_back({&n.members[i].second, 0});
    }
  }
  return out;
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : d_(seed) {}

  Node Scalar() {
    Node n;
    switch (d_.Below(6)) {
      case 0:
        n.text = "null";
        break;
      case 1:
        n.text = d_.Chance(50) ? "true" : "false";
        break;
      case 2:
      case 3:
        n.text = d_.Pick(kNumbers);
        break;
      default:
        n.text = d_.Pick(kStrings);
    }
    return n;
  }

  // A value of at most `depth` levels; `wide` allows many members.
  Node Any(int depth, bool wide) {
    if (depth <= 0 || d_.Chance(40)) return Scalar();
    Node n;
    size_t count = wide && d_.Chance(20) ? 20 + d_.Below(60) : d_.Below(6);
    if (d_.Chance(50)) {
      n.kind = Node::kArray;
      for (size_t i = 0; i < count; ++i) {
        // Duplicates: an element equal to one before it.
        if (!n.elems.empty() && d_.Chance(25)) {
          n.elems.push_back(n.elems[d_.Below(n.elems.size())]);
        } else {
          n.elems.push_back(Any(depth - 1, false));
        }
      }
    } else {
      n.kind = Node::kObject;
      for (size_t i = 0; i < count; ++i) AddMember(n, Any(depth - 1, false));
    }
    return n;
  }

  // Changes `n` in place at random places, at every depth.
  void Mutate(Node& n, int depth) {
    if (n.kind == Node::kScalar || d_.Chance(5)) {
      if (d_.Chance(70)) n = d_.Chance(30) ? Any(2, false) : Scalar();
      return;
    }
    if (n.kind == Node::kArray) {
      auto& e = n.elems;
      int edits = static_cast<int>(d_.Below(4));
      for (int k = 0; k < edits; ++k) {
        switch (d_.Below(5)) {
          case 0:  // insert
            e.insert(e.begin() + d_.Below(e.size() + 1), Any(2, false));
            break;
          case 1:  // delete
            if (!e.empty()) e.erase(e.begin() + d_.Below(e.size()));
            break;
          case 2:  // move
            if (e.size() > 1) {
              size_t from = d_.Below(e.size());
              Node moved = std::move(e[from]);
              e.erase(e.begin() + from);
              e.insert(e.begin() + d_.Below(e.size() + 1), std::move(moved));
            }
            break;
          case 3:  // duplicate
            if (!e.empty()) e.insert(e.begin() + d_.Below(e.size() + 1), e[d_.Below(e.size())]);
            break;
          default:
            break;
        }
      }
      for (Node& c : e) {
        if (d_.Chance(30)) Mutate(c, depth + 1);
      }
      return;
    }
    auto& m = n.members;
    int edits = static_cast<int>(d_.Below(3));
    for (int k = 0; k < edits; ++k) {
      if (d_.Chance(50)) {
        AddMember(n, Any(2, false));
      } else if (!m.empty()) {
        m.erase(m.begin() + d_.Below(m.size()));
      }
    }
    for (auto& [key, value] : m) {
      if (d_.Chance(35)) Mutate(value, depth + 1);
    }
  }

 private:
  // Adds a member under a key the object does not have yet.
  void AddMember(Node& n, Node value) {
    for (int tries = 0; tries < 4; ++tries) {
      std::string key = d_.Pick(kKeys);
      if (d_.Chance(20)) key += std::to_string(d_.Below(100));
      bool taken = false;
      for (auto& [k, v] : n.members) taken = taken || k == key;
      if (taken) continue;
      n.members.emplace_back(std::move(key), std::move(value));
      return;
    }
  }

  Draw d_;
};

// Every document, patch and result lives until the end of the test.
class Store {
 public:
  Value Decode(std::string_view text) {
    json::DecodeResult r = json::Decode(text, json::DecodeOptions{.exact = true});
    EXPECT_FALSE(r.error) << r.error.Message() << "\n" << text;
    docs_.push_back(std::move(r.doc));
    return docs_.back().root;
  }
  Arena& arena() { return arena_; }

 private:
  std::deque<Document> docs_;
  Arena arena_;
};

enum class Align { kMyers, kPosition };

std::vector<diff::ConfigOpt> Options(Align align) {
  if (align == Align::kMyers) return {diff::UseSliceMyersPairing()};
  return {diff::UseSlicePositional()};
}

bool Same(const Value& a, const Value& b, Align align) {
  auto [root, err] = diff::Diff(a, b, Options(align));
  return !err && root->Diff() == diff::Identical;
}

std::string Write(const Value& v) {
  std::string out;
  AppendJson(v, {.compact = true}, out);
  return out;
}

// Applies the operations through their text, as a user of the tool does.
Error ApplyOps(Store& store, const Value& doc, const std::vector<Operation>& ops, Value* out,
               std::string* text) {
  text->clear();
  AppendPatch(ops, {}, *text);
  return ApplyPatch(doc, store.Decode(*text), store.arena(), out);
}

// Left-side pointers of the changes that test an old value: the place in L
// whose drift a checked patch must notice.
std::vector<std::string> TestedPlaces(diff::Differ& root) {
  std::vector<std::string> places;
  Error err = diff::ForEachChange(root, [&](const diff::Change& c) {
    if (c.kind == diff::ChangeKind::kAdded) return;
    std::string p;
    for (const diff::PathSegment& s : c.path) {
      if (s.is_index) {
        p += "/" + std::to_string(s.index);
      } else {
        AppendPointerToken(s.key, p);
      }
    }
    places.push_back(std::move(p));
  });
  EXPECT_FALSE(err);
  return places;
}

// Whether `v` holds a null member in an object outside arrays: the only
// documents a merge patch may be refused for.
bool HoldsNullMember(const Value& v) {
  std::vector<Value> stack{v};
  while (!stack.empty()) {
    Value o = stack.back();
    stack.pop_back();
    if (o.kind() != ValueKind::Object) continue;
    for (size_t i = 0; i < o.ObjectSize(); ++i) {
      if (o.MemberValue(i).IsNull()) return true;
      stack.push_back(o.MemberValue(i));
    }
  }
  return false;
}

struct Tally {
  size_t pairs = 0;
  size_t differing = 0;
  size_t drifts = 0;
  size_t merges = 0;
};

// The properties on one pair; returns false after the first failure.
bool CheckPair(Store& store, const std::string& left_text, const std::string& right_text,
               Tally& tally) {
  SCOPED_TRACE("L = " + left_text + "\nR = " + right_text);
  Value left = store.Decode(left_text);
  Value right = store.Decode(right_text);
  ++tally.pairs;
  for (Align align : {Align::kMyers, Align::kPosition}) {
    SCOPED_TRACE(align == Align::kMyers ? "myers" : "by position");
    auto [root, err] = diff::Diff(left, right, Options(align));
    if (err) {
      ADD_FAILURE() << err.Message();
      return false;
    }
    std::vector<Operation> ops;
    Error made = MakePatch(*root, {}, &ops);
    if (made) {
      ADD_FAILURE() << made.Message();
      return false;
    }
    if (root->Diff() == diff::Identical) {
      EXPECT_TRUE(ops.empty());
      continue;
    }
    if (align == Align::kMyers) ++tally.differing;
    std::string text;
    Value result;
    Error applied = ApplyOps(store, left, ops, &result, &text);
    if (applied) {
      ADD_FAILURE() << "the patch does not apply: " << applied.Message() << "\n" << text;
      return false;
    }
    if (!Same(result, right, align)) {
      ADD_FAILURE() << "the patch gives " << Write(result) << "\n" << text;
      return false;
    }

    std::vector<Operation> checked;
    EXPECT_FALSE(MakePatch(*root, {.check = true}, &checked));
    if (Error e = ApplyOps(store, left, checked, &result, &text)) {
      ADD_FAILURE() << "the checked patch does not apply: " << e.Message() << "\n" << text;
      return false;
    }
    // A document that drifted from L at one tested place.
    std::vector<std::string> places = TestedPlaces(*root);
    if (!places.empty()) {
      std::vector<Operation> drift(1);
      drift[0].op = OpKind::kReplace;
      drift[0].path = places[tally.pairs % places.size()];
      drift[0].value = store.Decode(R"("\u0007drifted")");
      Value drifted;
      std::string drift_text;
      if (Error e = ApplyOps(store, left, drift, &drifted, &drift_text)) {
        ADD_FAILURE() << "cannot drift " << drift[0].path << ": " << e.Message();
        return false;
      }
      Error refused = ApplyOps(store, drifted, checked, &result, &text);
      if (!refused) {
        ADD_FAILURE() << "the checked patch applies to a drifted document (" << drift[0].path
                      << "): " << Write(drifted) << "\n"
                      << text;
        return false;
      }
      const PatchError* pe = refused.As<PatchError>();
      EXPECT_TRUE(pe != nullptr && pe->kind == PatchError::Kind::kNotApplicable)
          << refused.Message();
      ++tally.drifts;
    }

    if (align != Align::kMyers) continue;
    // Pruned, the patch leaves out what was ignored and still applies.
    for (int prune = 0; prune < 2; ++prune) {
      auto [tree, terr] = diff::Diff(left, right, Options(align));
      std::vector<std::string> paths;
      if (prune == 1) {
        diff::WalkOptions only_differences{.visit_identical = false};
        diff::Walker* w = tree->AsWalker();
        if (w == nullptr) break;
        Error werr = w->Walk(
            "",
            [&](diff::Differ*, diff::Differ*, std::string_view path) -> diff::WalkResult {
              paths.emplace_back(path);
              return {nullptr, Error()};
            },
            only_differences);
        EXPECT_FALSE(werr);
        if (paths.empty()) break;
      }
      std::string ignored = prune == 1 ? paths[tally.pairs % paths.size()] : std::string();
      auto [pruned, perr] = diff::walk(
          nullptr, std::move(tree), "",
          [&](diff::Differ*, diff::Differ* node, std::string_view path) -> diff::WalkResult {
            bool drop = prune == 0 ? diff::IsExcess(node) : path == ignored;
            return {drop ? diff::NewIgnore() : nullptr, Error()};
          });
      std::vector<Operation> some;
      EXPECT_FALSE(MakePatch(*pruned, {}, &some));
      if (Error e = ApplyOps(store, left, some, &result, &text)) {
        ADD_FAILURE() << "the pruned patch (" << (prune == 0 ? "excess" : ignored)
                      << ") does not apply: " << e.Message() << "\n"
                      << text;
        return false;
      }
    }

    std::string merge;
    if (Error e = AppendMergePatch(*root, {.compact = true}, merge)) {
      EXPECT_TRUE(HoldsNullMember(right)) << "refused without a null member: " << e.Message();
      continue;
    }
    Value merged;
    Error m = ApplyMergePatch(left, store.Decode(merge), store.arena(), &merged);
    if (m || !Same(merged, right, align)) {
      ADD_FAILURE() << "the merge patch " << merge << " gives "
                    << (m ? m.Message() : Write(merged));
      return false;
    }
    ++tally.merges;
  }
  return true;
}

TEST(PatchProperty, RandomPairsRoundTrip) {
  Store store;
  Tally tally;
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    Generator g(seed);
    Node left = g.Any(1 + static_cast<int>(seed % 6), seed % 4 == 0);
    Node right = left;
    g.Mutate(right, 0);
    if (!CheckPair(store, Text(left), Text(right), tally)) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
  }
  // The draw must reach every property often enough to mean something.
  EXPECT_GT(tally.differing, tally.pairs / 2);
  EXPECT_GT(tally.drifts, tally.pairs / 2);
  EXPECT_GT(tally.merges, tally.pairs / 4);
}

TEST(PatchProperty, DisjointAndUnrelatedPairs) {
  Store store;
  Tally tally;
  for (uint64_t seed = 1; seed <= 500; ++seed) {
    Generator g(seed * 7919);
    Node left = g.Any(4, true);
    Node right = g.Any(4, true);
    if (!CheckPair(store, Text(left), Text(right), tally)) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
  }
}

// Near the reader's limit of nesting: nothing on the way recurses. By
// position, since the alignment's hashing of nested arrays grows with the
// square of the depth.
TEST(PatchProperty, DeepDocuments) {
  Store store;
  // Arrays and objects in turn below a top array, which also gains an
  // element; the innermost value changes.
  std::string open, close;
  for (int i = 1; i < 9000; ++i) {
    open += i % 2 == 1 ? R"({"~/":)" : "[";
    close.insert(close.begin(), i % 2 == 1 ? '}' : ']');
  }
  const std::string left_text = "[" + open + "1" + close + "]";
  const std::string right_text = "[" + open + "1.5" + close + ",[2]]";
  Value left = store.Decode(left_text);
  Value right = store.Decode(right_text);
  auto [root, err] = diff::Diff(left, right, Options(Align::kPosition));
  ASSERT_FALSE(err);
  std::vector<Operation> ops;
  ASSERT_FALSE(MakePatch(*root, {.check = true}, &ops));
  ASSERT_EQ(ops.size(), 3u);
  std::string text;
  Value result;
  ASSERT_FALSE(ApplyOps(store, left, ops, &result, &text));
  EXPECT_TRUE(Same(result, right, Align::kPosition));
  std::string merge;
  ASSERT_FALSE(AppendMergePatch(*root, {.compact = true}, merge));
  EXPECT_TRUE(merge == right_text) << "a root array is its own merge patch";

  // Objects all the way: the merge patch nests as deep.
  open.clear();
  close.clear();
  for (int i = 0; i < 9000; ++i) open += R"({"~/":)", close += "}";
  Value l = store.Decode(open + "1" + close);
  Value r = store.Decode(open + R"({"x":1})" + close);
  auto [objects, oerr] = diff::Diff(l, r, Options(Align::kMyers));
  ASSERT_FALSE(oerr);
  merge.clear();
  ASSERT_FALSE(AppendMergePatch(*objects, {.compact = true}, merge));
  EXPECT_TRUE(merge == open + R"({"x":1})" + close);
  ASSERT_FALSE(MakePatch(*objects, {}, &ops));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].path.size(), 9000u * 5);
}

// The operations of a pair, compact.
std::string PatchOf(Store& store, std::string_view left, std::string_view right) {
  auto [root, err] =
      diff::Diff(store.Decode(left), store.Decode(right), {diff::UseSliceMyersPairing()});
  EXPECT_FALSE(err);
  std::vector<Operation> ops;
  EXPECT_FALSE(MakePatch(*root, {}, &ops));
  std::string out;
  AppendPatch(ops, {.compact = true}, out);
  return out;
}

std::string Record(size_t i, bool with_email = true) {
  std::string r = R"({"id":)" + std::to_string(i) + R"(,"name":"user )" + std::to_string(i) + '"';
  if (with_email) r += R"(,"email":"u)" + std::to_string(i) + R"(@example.com")";
  return r + "}";
}

std::string Records(size_t n, size_t without_email, size_t inserted_every) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    if (inserted_every != 0 && i % inserted_every == inserted_every / 2) {
      out += R"({"new":)" + std::to_string(i) + "},";
    }
    out += Record(i, i != without_email);
  }
  return out + "]";
}

TEST(PatchMinimality, AnElementThatLostOneKeyIsOneRemove) {
  Store store;
  EXPECT_EQ(PatchOf(store, Records(500, SIZE_MAX, 0), Records(500, 321, 0)),
            R"([{"op":"remove","path":"/321/email"}])");
}

TEST(PatchMinimality, InsertsIntoALongArrayAreOnlyTheirAdds) {
  Store store;
  std::string patch = PatchOf(store, Records(2000, SIZE_MAX, 0), Records(2000, SIZE_MAX, 100));
  std::string expected = "[";
  for (size_t k = 0; k < 20; ++k) {
    size_t left_index = 100 * k + 50;
    if (k > 0) expected += ",";
    expected += R"({"op":"add","path":"/)" + std::to_string(left_index + k) +
                R"(","value":{"new":)" + std::to_string(left_index) + "}}";
  }
  EXPECT_EQ(patch, expected + "]");
}

// Keyed and unordered arrays: random shuffles with removals, additions and
// changed members, nested keyed arrays inside keyed ones, and the same
// arrays as sets. Applying the patch gives exactly R for keyed arrays (the
// moves put every pair in place) and R up to order for sets; a keyed
// array's patch moves no more pairs than the tree reports moved.
TEST(PatchProperty, KeyedAndUnorderedArraysRoundTrip) {
  Draw d(20);
  Store store;
  auto users = [&](std::vector<size_t> ids, int salt) {
    std::string out = "{\"users\":[";
    for (size_t k = 0; k < ids.size(); ++k) {
      size_t id = ids[k];
      if (k > 0) out += ",";
      out += "{\"id\":" + std::to_string(id) + ",\"v\":" + std::to_string((id * 7 + salt) % 3) +
             ",\"roles\":[";
      size_t roles = (id + static_cast<size_t>(salt)) % 4;
      for (size_t r = 0; r < roles; ++r) {
        out += std::string(r ? "," : "") + "{\"name\":\"r" +
               std::to_string((r * 5 + id + static_cast<size_t>(salt)) % 6) + "\"}";
      }
      out += "],\"tags\":[" + std::to_string(id % 3) + "," + std::to_string(salt % 2) + "]}";
    }
    return out + "]}";
  };
  size_t all_moves = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<size_t> left, right;
    size_t n = d.Below(14);
    for (size_t i = 0; i < n; ++i) left.push_back(i);
    for (size_t id : left) {
      if (!d.Chance(20)) right.push_back(id);
    }
    for (size_t k = right.size(); k > 1; --k) std::swap(right[k - 1], right[d.Below(k)]);
    if (d.Chance(50) && right.size() > 2) std::sort(right.begin(), right.end() - 2);
    for (size_t extra = d.Below(3); extra > 0; --extra) {
      right.insert(right.begin() + static_cast<ptrdiff_t>(d.Below(right.size() + 1)), 100 + extra);
    }
    // Roles may repeat a name, which cannot be keyed: then they go by the
    // alignment, and the patch still holds.
    const std::string left_text = users(left, 0);
    const std::string right_text = users(right, d.Chance(50) ? 0 : 1);
    SCOPED_TRACE("L = " + left_text + "\nR = " + right_text);
    Value l = store.Decode(left_text);
    Value r = store.Decode(right_text);
    for (bool unordered : {false, true}) {
      std::vector<diff::ConfigOpt> opts = {diff::UseSliceMyersPairing(),
                                           diff::UseKey(".users", "id"),
                                           diff::UseKey(R"(.users\[].roles)", "name")};
      if (unordered) opts.push_back(diff::UseUnordered(R"(.users{,\[].tags})"));
      auto [root, err] = diff::Diff(l, r, opts);
      ASSERT_FALSE(err);
      size_t reported = 0;
      ASSERT_FALSE(diff::ForEachChange(
          *root, [&](const diff::Change& c) { reported += c.kind == diff::ChangeKind::kMoved; }));
      std::vector<Operation> ops;
      ASSERT_FALSE(MakePatch(*root, {}, &ops));
      size_t moves = 0;
      for (const Operation& o : ops) moves += o.op == OpKind::kMove;
      EXPECT_EQ(moves, reported);
      all_moves += moves;
      if (unordered) {
        EXPECT_EQ(moves, 0u);
      }
      Value out;
      std::string text;
      Error aerr = ApplyOps(store, l, ops, &out, &text);
      ASSERT_FALSE(aerr) << aerr.Message() << "\n" << text;
      if (unordered) {
        auto [check, cerr] = diff::Diff(out, r, opts);
        ASSERT_FALSE(cerr);
        EXPECT_EQ(check->Diff(), diff::Identical) << Write(out) << "\n" << text;
      } else {
        EXPECT_TRUE(Same(out, r, Align::kPosition)) << Write(out) << "\n" << text;
      }
    }
  }
  EXPECT_GT(all_moves, 300u) << "the shuffles move pairs";
}

}  // namespace
}  // namespace kestrel::patch
