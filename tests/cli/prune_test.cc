/*
 * Compares pruneIgnore with a slower reference that applies the same rule through diff::walk,
 * asking about one node at a time. Each comparison decodes a left and a right JSON text, builds a
 * separate diff for each of the two prunings, since each takes ownership of its tree, and requires
 * equal text from Render. One test draws small random documents and tries combinations of flags
 * and patterns; the other uses a single wide object. The piece sizes reached through PruneSplits()
 * outlive a call, so the tests set them just before pruning and restore the defaults right after.
 */
#include "cli/prune.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/patterns.h"
#include "diff/scalar.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/report.h"
#include "kestrel/walk.h"

namespace kestrel::cli {
namespace {

// The pruning rule applied by the general walk, every node shown to it and
// every path matched whole: what pruneIgnore must agree with.
std::unique_ptr<diff::Differ> PruneByGeneralWalk(std::unique_ptr<diff::Differ> root,
                                                 bool ignore_excess, bool ignore_values,
                                                 const ignorePatterns& ignore) {
  diff::WalkFn fn = [&](diff::Differ* parent, diff::Differ* node,
                        std::string_view path) -> diff::WalkResult {
    // The path is tested first, so a matching node is dropped whatever the flags say. An excess
    // node that ignore_excess leaves in place still goes on to the value test.
    bool drop = ignore.Match(path);
    if (!drop && diff::IsExcess(node)) drop = ignore_excess;
    if (!drop && ignore_values) {
      // Limited to scalars whose content differs: a container is not dropped for holding such a
      // value.
      drop = node->Class() == diff::DifferClass::kScalar && node->Diff() == diff::ContentDiffer;
    }
    (void)parent;
    if (drop) return {diff::NewIgnore(), Error()};
    return {};
  };
  diff::WalkOptions options;
  options.skip_identical = true;
  options.transient_identical = true;
  auto [pruned, err] = diff::walk(nullptr, std::move(root), "", fn, options);
  EXPECT_TRUE(err.ok());
  // The move must be spelled out: a structured binding is not moved implicitly on return, and a
  // unique_ptr cannot be copied.
  return std::move(pruned);
}

// Keys that need quotes in paths, share prefixes and suffixes with the
// patterns below, or are plain.
const char* const kKeys[] = {"id",  "a", "b", "meta", "metadata", "a.id", "x\"y",
                             "[0]", "",  "ü", "a\\",  "name",     "idx",  "k1"};

std::string RandomValue(std::mt19937& rng, int depth) {
  // Nesting ends here: from depth 4 on only picks 0 to 2 remain, which are scalars or an empty
  // array, so the recursion stops.
  const unsigned pick = rng() % (depth > 3 ? 3 : 6);
  switch (pick) {
    case 0:
      return std::to_string(rng() % 3);
    case 1:
      return rng() % 2 ? "\"s\"" : "null";
    case 2:
      return rng() % 2 ? "true" : "[]";
    case 3:
    case 4: {
      std::string out = "{";
      const unsigned n = rng() % 5;
      std::vector<bool> used(std::size(kKeys));
      for (unsigned i = 0; i < n; ++i) {
        const size_t k = rng() % std::size(kKeys);
        // A key drawn twice is skipped, which keeps the keys of an object unique; n is therefore
        // an upper bound on its members.
        if (used[k]) continue;
        used[k] = true;
        if (out.size() > 1) out += ",";
        out += "\"";
        for (char c : std::string_view(kKeys[k])) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += "\":" + RandomValue(rng, depth + 1);
      }
      return out + "}";
    }
    default: {
      std::string out = "[";
      const unsigned n = rng() % 5;
      for (unsigned i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        out += RandomValue(rng, depth + 1);
      }
      return out + "]";
    }
  }
}

// A right side made from the left by changing a few characters of its text
// where that keeps it valid JSON: digits and literals.
std::string Mutate(std::string text, std::mt19937& rng) {
  for (char& c : text) {
    // Generated numbers are one digit from 0 to 2, so a swapped digit cannot create a leading
    // zero. Digits inside keys are eligible too: "k1" may become "k2", which turns one shared
    // member into a removed and an added one.
    if (c >= '0' && c <= '2' && rng() % 4 == 0) c = static_cast<char>('0' + rng() % 3);
  }
  return text;
}

std::string Render(diff::Differ* d) {
  std::string out = d->StringIndent("", "", diff::Output());
  auto [entries, err] = diff::Report(d, diff::Output());
  EXPECT_TRUE(err.ok());
  // The report entries are appended so that two trees count as equal only if both the rendering
  // and the report agree.
  for (const std::string& e : entries) out += "\n#" + e;
  return out;
}

TEST(PruneTest, AgreesWithTheGeneralWalk) {
  const std::vector<std::vector<std::string>> pattern_sets = {
      {},
      {"*.id"},
      {".meta*"},
      {"*.id", ".meta*"},
      {".a.b", ".b\\[]"},
      {"*\\[]"},
      {"\\[]*"},
      {"*"},
      {"*\"a.id\""},
      {"*.\"x\\\"y\"*"},
      {"*.\"\\[0]\"", "*ü"},
      {".a*.id", "*.name", "*[0-1]"},
      {"{.a,.b}{.a,.b}{.a,.b}{.a,.b}{.a,.b}"},  // matched by an automaton
      {"*\"a\\\\\"*"},
  };
  // A fixed seed repeats the same documents on every run. The generator is shared by all rounds,
  // so an extra draw anywhere changes every later document.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 400; ++round) {
    const std::string left = RandomValue(rng, 0);
    std::string right = Mutate(left, rng);
    // Mutation mostly keeps the shape of the left side; an unrelated right side in about a third
    // of the rounds brings in larger structural differences.
    if (rng() % 3 == 0) right = RandomValue(rng, 0);
    json::DecodeResult l = json::Decode(left);
    json::DecodeResult r = json::Decode(right);
    ASSERT_TRUE(l.error.ok() && r.error.ok()) << left << " / " << right;
    for (const std::vector<std::string>& sources : pattern_sets) {
      ignorePatterns patterns;
      for (const std::string& s : sources) ASSERT_TRUE(patterns.UnmarshalFlag(s).ok()) << s;
      // Flags from 4 on also plan every object and match its runs' keys in
      // ranges of one child, on several threads.
      for (int flags = 0; flags < 8; ++flags) {
        const bool excess = flags & 1, values = flags & 2;
        auto [a, a_err] = diff::Diff(l.doc.root, r.doc.root);
        auto [b, b_err] = diff::Diff(l.doc.root, r.doc.root);
        ASSERT_TRUE(a_err.ok() && b_err.ok());
        if (flags & 4) PruneSplits() = {1, 1};
        auto [pruned, err] = pruneIgnore(std::move(a), excess, values, false, patterns);
        // Restored before the assertions, which return from the test on failure and would leave
        // the small sizes set for later tests.
        PruneSplits() = PruneSizes();
        ASSERT_TRUE(err.ok());
        // With no patterns and neither ignore flag (flags 0 or 4) nothing may be dropped, so the
        // untouched diff is the expected result.
        std::unique_ptr<diff::Differ> want =
            sources.empty() && (flags & 3) == 0
                ? std::move(b)
                : PruneByGeneralWalk(std::move(b), excess, values, patterns);
        std::string described = left + " / " + right + " flags " + std::to_string(flags) + ":";
        for (const std::string& s : sources) described += " '" + s + "'";
        ASSERT_EQ(Render(pruned.get()), Render(want.get())) << described;
      }
    }
  }
}

// A wide object pair: identical runs between changed, added and removed
// members, nested records to descend into, and keys whose paths need
// quotes, with patterns that drop members of runs, listed members and
// members below them.
TEST(PruneTest, WideObjectAgreesWithTheGeneralWalk) {
  std::string left = "{", right = "{";
  auto add = [](std::string& out, const std::string& key, const std::string& value) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  };
  for (int i = 0; i < 3000; ++i) {
    char key[16];
    // Zero padding makes the text order of the keys equal their numeric order, k0000 to k2999.
    std::snprintf(key, sizeof key, "k%04d", i);
    const std::string value =
        i % 3 == 0 ? "{\"id\":" + std::to_string(i) + ",\"v\":1}" : std::to_string(i);
    // Members absent on the left are additions, such as k0005. The two omissions can coincide:
    // 1520 leaves 5 modulo 101 and 7 modulo 89, so k1520 is on neither side.
    if (i % 101 != 5) add(left, key, value);
    if (i % 89 == 7) continue;  // removed on the right
    // At 0 both sides are objects differing only in v; at 53 a number faces an object; at 159 both
    // id and v differ.
    add(right, key, i % 53 == 0 ? "{\"id\":0,\"v\":2}" : value);
  }
  // These keys are already JSON string text, since add does not escape: q\" here is the key q".
  for (const char* odd : {"", "a.b", "x[0]", "q\\\"", "\u00fc", "zz"}) {
    add(left, odd, "1");
    add(right, odd, "1");
  }
  left += "}";
  right += "}";
  json::DecodeResult l = json::Decode(left);
  json::DecodeResult r = json::Decode(right);
  ASSERT_TRUE(l.error.ok() && r.error.ok());
  const std::vector<std::vector<std::string>> pattern_sets = {
      {"*.id"},      {".k1*"},           {".k*7", "*.v"}, {"*\"a.b\"", ".\"x\\[0]\""}, {".\"\""},
      {"*ü", ".zz"}, {"*[3-4]", "*.id"}, {"*7"},          {"*9", ".zz", "*\""},
  };
  for (const std::vector<std::string>& sources : pattern_sets) {
    ignorePatterns patterns;
    for (const std::string& s : sources) ASSERT_TRUE(patterns.UnmarshalFlag(s).ok()) << s;
    auto [b, b_err] = diff::Diff(l.doc.root, r.doc.root);
    ASSERT_TRUE(b_err.ok());
    // The reference does not depend on the piece sizes, so one rendering serves both of them.
    const std::string want = Render(PruneByGeneralWalk(std::move(b), false, false, patterns).get());
    for (const PruneSizes& sizes : {PruneSizes(), PruneSizes{1, 128}}) {
      auto [a, a_err] = diff::Diff(l.doc.root, r.doc.root);
      ASSERT_TRUE(a_err.ok());
      PruneSplits() = sizes;
      auto [pruned, err] = pruneIgnore(std::move(a), false, false, false, patterns);
      PruneSplits() = PruneSizes();
      ASSERT_TRUE(err.ok());
      EXPECT_EQ(Render(pruned.get()), want) << sources[0] << " pieces of " << sizes.scan_piece;
    }
  }
}

}  // namespace
}  // namespace kestrel::cli
