#include "base/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "base/scratch_stack.h"
#include "kestrel/arena.h"

namespace kestrel {
namespace {

struct Pair {
  uint64_t a, b;
};

// A scratch range that starts and ends inside a page, with sentinels on
// both sides that share those pages: releasing must leave them alone.
class GatherTest : public ::testing::Test {
 protected:
  static constexpr size_t kN = 400000;  // 6.4 MB of pairs
  static constexpr size_t kPad = 100;

  void SetUp() override {
    buffer_.resize(kN + 2 * kPad);
    for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = {i, ~i};
  }
  Pair* in() { return buffer_.data() + kPad; }
  void ExpectSentinels() {
    for (size_t i = 0; i < kPad; ++i) {
      ASSERT_EQ(buffer_[i].a, i);
      size_t j = kPad + kN + i;
      ASSERT_EQ(buffer_[j].b, ~j);
    }
  }

  std::vector<Pair> buffer_;
};

TEST_F(GatherTest, EveryOrderGathersAndSparesTheNeighbours) {
  std::vector<uint32_t> ascending(kN);
  std::iota(ascending.begin(), ascending.end(), 0);
  // Nearly ascending: every 500th element taken to the front.
  std::vector<uint32_t> nearly;
  for (uint32_t i = 499; i < kN; i += 500) nearly.push_back(i);
  for (uint32_t i = 0; i < kN; ++i) {
    if (i % 500 != 499) nearly.push_back(i);
  }
  // Scattered, and one that leaves elements out (as duplicates do).
  std::vector<uint32_t> scattered(kN);
  for (size_t i = 0; i < kN; ++i) scattered[i] = static_cast<uint32_t>((i * 7919) % kN);
  std::vector<uint32_t> partial(ascending.begin() + 1000, ascending.end() - 1000);
  for (const auto* order : {&ascending, &nearly, &scattered, &partial}) {
    SetUp();
    std::vector<Pair> want(order->size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = in()[(*order)[i]];
    std::vector<Pair> out(order->size());
    GatherReleasing(out.data(), in(), order->data(), order->size(), kN);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(out[i].a, want[i].a) << i;
      ASSERT_EQ(out[i].b, want[i].b) << i;
    }
    ExpectSentinels();
  }
}

TEST_F(GatherTest, MoveReleasingCopiesAndSparesTheNeighbours) {
  // A move, and a gather without an order, which is one.
  for (bool gather : {false, true}) {
    SetUp();
    std::vector<Pair> want(in(), in() + kN);
    std::vector<Pair> out(kN);
    if (gather) {
      GatherReleasing(out.data(), in(), nullptr, kN, kN);
    } else {
      MoveReleasing(out.data(), in(), kN * sizeof(Pair));
    }
    for (size_t i = 0; i < kN; ++i) ASSERT_EQ(out[i].a, want[i].a) << i;
    ExpectSentinels();
  }
}

TEST(ScratchStackTest, GrowsAndHandsItsBufferToAnArena) {
  ScratchStack<uint64_t> s;
  for (uint64_t i = 0; i < 100000; ++i) s.push_back(i * 3);
  s.resize(70000);
  s.push_back(7);
  ASSERT_EQ(s.size(), 70001u);
  EXPECT_EQ(s[69999], 69999u * 3);
  EXPECT_EQ(s[70000], 7u);
  auto arena = std::make_unique<Arena>();
  auto [block, bytes] = s.Detach();
  arena->Adopt(block, bytes);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(reinterpret_cast<uint64_t*>(block)[12345], 12345u * 3);
  // The stack works again after handing its buffer over.
  s.push_back(1);
  EXPECT_EQ(s[0], 1u);
}

}  // namespace
}  // namespace kestrel
