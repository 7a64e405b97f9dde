#include "base/pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>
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

bool OnHugePage(const void* p) { return reinterpret_cast<uintptr_t>(p) % kHugePageSize == 0; }

TEST(HugeBlockTest, GrowsInPlaceOrByMovingItsPages) {
  constexpr size_t kOld = kHugePageMinimum, kNew = 3 * kHugePageMinimum;
  // With a page mapped right after it, the block cannot grow where it is.
  for (bool walled : {false, true}) {
    char* block = MapHugeBlock(kOld);
    ASSERT_TRUE(OnHugePage(block));
    for (size_t i = 0; i < kOld; i += 1000) block[i] = static_cast<char>(i / 1000);
    void* wall = MAP_FAILED;
    if (walled) {
      wall = ::mmap(block + kOld, 4096, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      // Taken already: walled all the same.
      if (wall != MAP_FAILED && wall != block + kOld) {
        ::munmap(wall, 4096);
        wall = MAP_FAILED;
      }
    }
    char* grown = GrowHugeBlock(block, kOld, kNew);
    ASSERT_TRUE(OnHugePage(grown));
    if (walled) {
      EXPECT_NE(grown, block);
    }
    for (size_t i = 0; i < kOld; i += 1000) {
      ASSERT_EQ(grown[i], static_cast<char>(i / 1000)) << walled << " " << i;
    }
    grown[kNew - 1] = 1;
    EXPECT_EQ(GrowHugeBlock(grown, kNew, kOld), grown);  // no smaller
    UnmapHugeBlock(grown, kNew);
    if (wall != MAP_FAILED) ::munmap(wall, 4096);
  }
}

TEST(HugeBlockTest, RefusedLikeOperatorNew) {
  ASSERT_EQ(std::get_new_handler(), nullptr);
  EXPECT_THROW(MapHugeBlock(size_t{1} << 60), std::bad_alloc);
}

TEST(ScratchStackTest, GrowsAndHandsItsBufferToAnArena) {
  // Small steps only, from small ones into large blocks, and large blocks
  // from the first value on.
  for (size_t n : {size_t{100000}, size_t{3000000}}) {
    for (size_t first : {size_t{0}, kHugePageMinimum / sizeof(uint64_t)}) {
      ScratchStack<uint64_t> s;
      if (first != 0) s.set_first_capacity(first);
      for (uint64_t i = 0; i < n; ++i) s.push_back(i * 3);
      if (n * sizeof(uint64_t) >= kHugePageMinimum) {
        EXPECT_TRUE(OnHugePage(s.data()));
      }
      s.resize(70000);
      s.push_back(7);
      ASSERT_EQ(s.size(), 70001u);
      EXPECT_EQ(s[69999], 69999u * 3);
      EXPECT_EQ(s[70000], 7u);
      for (uint64_t i = 0; i < 70000; ++i) ASSERT_EQ(s[i], i * 3) << n << " " << first;
      auto arena = std::make_unique<Arena>();
      auto [block, bytes] = s.Detach();
      arena->Adopt(block, bytes);
      EXPECT_TRUE(s.empty());
      EXPECT_EQ(reinterpret_cast<uint64_t*>(block)[12345], 12345u * 3);
      // The stack works again after handing its buffer over.
      s.push_back(1);
      EXPECT_EQ(s[0], 1u);
    }
  }
}

}  // namespace
}  // namespace kestrel
