// Key prediction and interning over the 4 GiB boundary of key lengths,
// without a key that long: a header claims the length, and only the bytes
// that a shorter key would share with it exist.
#include "json/key_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kestrel::json::internal {
namespace {

// A header and StrRep for a key of `len` bytes whose first `text.size()`
// bytes are `text` (the rest is never stored).
class FakeKey {
 public:
  FakeKey(const std::string& text, uint64_t len)
      : mem_(new char[sizeof(KeyHeader) + StrRep::SizeFor(len) - len + text.size()]) {
    auto* header = new (mem_.get()) KeyHeader;
    if (text.size() <= 16) {
      char buf[16] = {};
      std::memcpy(buf, text.data(), text.size());
      std::memcpy(&header->w0, buf, 8);
      std::memcpy(&header->w1, buf + 8, 8);
    }
    key_ = mem_.get() + sizeof(KeyHeader);
    char* bytes = StrRep::WriteHeader(key_, len);
    std::memcpy(bytes, text.data(), text.size());
  }
  const char* key() const { return key_; }
  const KeyHeader& header() const { return *KeyHeader::Of(key_); }

 private:
  std::unique_ptr<char[]> mem_;
  char* key_;
};

TEST(KeyHeaderTest, KeysOfFourGibibytesOrMoreMatchNoShorterKey) {
  const uint64_t k4G = uint64_t{1} << 32;
  for (const std::string& text : {std::string(20, 'a'), std::string("abc")}) {
    // The input holds the short key; after it come padding bytes, so that
    // the word-wise comparison of short keys can read 16 bytes.
    std::string input = "\"" + text + "\": 1, \"pad\": 2}";
    const char* p = input.data();
    const char* end = p + input.size();
    uint64_t s0 = 0, s1 = 0;
    if (text.size() <= 16) {
      char buf[16] = {};
      std::memcpy(buf, text.data(), text.size());
      std::memcpy(&s0, buf, 8);
      std::memcpy(&s1, buf + 8, 8);
    }

    FakeKey same(text, text.size());
    size_t n = 0;
    EXPECT_TRUE(same.header().InputHolds(same.key(), p, end, &n)) << text;
    EXPECT_EQ(n, text.size());
    EXPECT_TRUE(same.header().Is(same.key(), text.data(), text.size(), s0, s1)) << text;

    for (uint64_t len : {k4G + text.size(), 2 * k4G + text.size()}) {
      FakeKey huge(text, len);
      EXPECT_FALSE(huge.header().InputHolds(huge.key(), p, end, &n)) << text << " " << len;
      EXPECT_FALSE(huge.header().Is(huge.key(), text.data(), text.size(), s0, s1))
          << text << " " << len;
    }
  }
}

}  // namespace
}  // namespace kestrel::json::internal
