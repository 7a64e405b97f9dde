// The in-place member sort against the sort by permutation, on objects
// nearly in order: keys moved, repeated, sharing their first eight bytes.
#include "json/member_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kestrel/type.h"
#include "kestrel/value.h"

namespace kestrel::json::internal {
namespace {

// Keys as StrReps that live as long as the test.
class Keys {
 public:
  const char* Add(const std::string& text) {
    std::string& rep = store_.emplace_back(StrRep::SizeFor(text.size()), '\0');
    char* bytes = StrRep::WriteHeader(rep.data(), text.size());
    std::copy(text.begin(), text.end(), bytes);
    return rep.data();
  }

 private:
  std::deque<std::string> store_;
};

// Members in document order: key i and a value that says i.
struct Members {
  std::vector<const char*> keys;
  std::vector<Value> values;
};

Members Make(Keys& store, const std::vector<std::string>& texts) {
  Members m;
  for (size_t i = 0; i < texts.size(); ++i) {
    m.keys.push_back(store.Add(texts[i]));
    m.values.push_back(Value::FromBits(typedesc::Float64(), i));
  }
  return m;
}

// Sorts `m` both ways and compares; returns whether the in-place sort took it.
bool SortsAlike(const Members& m) {
  std::vector<uint32_t> perm;
  Members want;
  if (SortMembers(m.keys.data(), m.keys.size(), perm)) {
    want = m;
  } else {
    for (uint32_t p : perm) {
      want.keys.push_back(m.keys[p]);
      want.values.push_back(m.values[p]);
    }
  }
  Members got = m;
  size_t count = 0;
  if (!SortMembersInPlace(got.keys.data(), got.values.data(), got.keys.size(), &count)) {
    EXPECT_EQ(got.keys, m.keys) << "changed, though refused";
    return false;
  }
  got.keys.resize(count);
  got.values.resize(count);
  EXPECT_EQ(got.keys.size(), want.keys.size());
  for (size_t i = 0; i < std::min(got.keys.size(), want.keys.size()); ++i) {
    EXPECT_EQ(StrRep::View(got.keys[i]), StrRep::View(want.keys[i])) << "member " << i;
    EXPECT_EQ(got.values[i].bits(), want.values[i].bits()) << "member " << i;
  }
  return true;
}

TEST(SortMembersInPlaceTest, AgreesWithThePermutationOnNearlySortedObjects) {
  std::mt19937 rng(7);
  Keys store;
  size_t taken = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    size_t n = 2 + rng() % 300;
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; ++i) {
      // Keys of one to twelve bytes; the long ones share their first
      // eight bytes, so that prefixes tie.
      char buf[16];
      unsigned k = static_cast<unsigned>(i * 3 + rng() % 3);
      if (rng() % 2 == 0) {
        std::snprintf(buf, sizeof buf, "k%05u", k);
      } else {
        std::snprintf(buf, sizeof buf, "prefix__%04u", k);
      }
      texts.push_back(buf);
    }
    std::sort(texts.begin(), texts.end());
    // A few keys moved, added before all others, or repeated.
    size_t changes = rng() % (n / 6 + 2);
    for (size_t c = 0; c < changes; ++c) {
      size_t a = rng() % n, b = rng() % n;
      switch (rng() % 4) {
        case 0:
          std::swap(texts[a], texts[b]);
          break;
        case 1:
          texts[a] = "added_" + std::to_string(rng() % 50);
          break;
        case 2:
          texts[a] = texts[b];
          break;
        default:
          texts[a] = texts[std::min(a + 1, n - 1)];
          break;
      }
    }
    if (SortsAlike(Make(store, texts))) {
      ++taken;
    } else {
      ++refused;
    }
  }
  // Both ways are exercised.
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(refused, 10u);
}

TEST(SortMembersInPlaceTest, EdgeCases) {
  Keys store;
  const std::vector<std::vector<std::string>> cases = {
      {"a", "b"},
      {"b", "a"},
      {"a", "a"},
      {"a", "a", "a"},
      {"b", "a", "a", "c"},
      {"a", "c", "b", "d", "e", "f", "g", "h", "i"},
      {"z", "b", "c", "d", "e", "f", "g", "h", "i"},
      {"b", "c", "d", "e", "f", "g", "h", "i", "a"},
      {"a", "b", "c", "c", "d", "e", "f", "g", "h", "c"},
      {"prefix__b", "prefix__a", "prefix__c", "prefix__d", "prefix__e", "prefix__f", "prefix__g",
       "prefix__h", "prefix__i"},
  };
  for (const auto& texts : cases) SortsAlike(Make(store, texts));
}

}  // namespace
}  // namespace kestrel::json::internal
