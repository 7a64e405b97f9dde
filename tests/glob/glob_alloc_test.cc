// Checks that matching a compiled pattern allocates nothing, by counting
// calls of the global allocation functions of this program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "glob/glob.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The replacement operator new above takes its memory from malloc, so free is
// the matching release; the compiler cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrel::glob {
namespace {

TEST(PatternAllocTest, MatchDoesNotAllocate) {
  const char* patterns[] = {"",       "*.id",        ".meta*",        "[a-z]?[!x]",
                            "{a,b}*", "{*.id,{x,}}", "{*a*a*a*a*a*b", "*\xce\xb1?"};
  const std::string texts[] = {"", ".users[].id", ".metadata", std::string(5000, 'a') + "\xff"};
  for (size_t max_sequences : {Pattern::kMaxSequences, size_t{0}}) {
    for (const char* pattern : patterns) {
      auto [p, err] = Pattern::Compile(pattern, max_sequences);
      ASSERT_TRUE(err.ok()) << pattern;
      for (const std::string& text : texts) {
        long before = allocations.load();
        bool matched = p.Match(text);
        EXPECT_EQ(allocations.load(), before)
            << "pattern '" << pattern << "' matched " << matched << " max " << max_sequences;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::glob
