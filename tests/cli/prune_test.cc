#include "cli/prune.h"

#include <gtest/gtest.h>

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
    bool drop = ignore.Match(path);
    if (!drop && diff::IsExcess(node)) drop = ignore_excess;
    if (!drop && ignore_values) {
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
  return std::move(pruned);
}

// Keys that need quotes in paths, share prefixes and suffixes with the
// patterns below, or are plain.
const char* const kKeys[] = {"id",  "a", "b", "meta", "metadata", "a.id", "x\"y",
                             "[0]", "",  "ü", "a\\",  "name",     "idx",  "k1"};

std::string RandomValue(std::mt19937& rng, int depth) {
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
    if (c >= '0' && c <= '2' && rng() % 4 == 0) c = static_cast<char>('0' + rng() % 3);
  }
  return text;
}

std::string Render(diff::Differ* d) {
  std::string out = d->StringIndent("", "", diff::Output());
  auto [entries, err] = diff::Report(d, diff::Output());
  EXPECT_TRUE(err.ok());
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
  std::mt19937 rng(20240601);
  for (int round = 0; round < 400; ++round) {
    const std::string left = RandomValue(rng, 0);
    std::string right = Mutate(left, rng);
    if (rng() % 3 == 0) right = RandomValue(rng, 0);
    json::DecodeResult l = json::Decode(left);
    json::DecodeResult r = json::Decode(right);
    ASSERT_TRUE(l.error.ok() && r.error.ok()) << left << " / " << right;
    for (const std::vector<std::string>& sources : pattern_sets) {
      ignorePatterns patterns;
      for (const std::string& s : sources) ASSERT_TRUE(patterns.UnmarshalFlag(s).ok()) << s;
      for (int flags = 0; flags < 4; ++flags) {
        const bool excess = flags & 1, values = flags & 2;
        auto [a, a_err] = diff::Diff(l.doc.root, r.doc.root);
        auto [b, b_err] = diff::Diff(l.doc.root, r.doc.root);
        ASSERT_TRUE(a_err.ok() && b_err.ok());
        auto [pruned, err] = pruneIgnore(std::move(a), excess, values, false, patterns);
        ASSERT_TRUE(err.ok());
        std::unique_ptr<diff::Differ> want =
            sources.empty() && flags == 0
                ? std::move(b)
                : PruneByGeneralWalk(std::move(b), excess, values, patterns);
        std::string described = left + " / " + right + " flags " + std::to_string(flags) + ":";
        for (const std::string& s : sources) described += " '" + s + "'";
        ASSERT_EQ(Render(pruned.get()), Render(want.get())) << described;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::cli
