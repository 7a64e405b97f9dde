// JSONStream over a caller's own byte source and over file descriptors.
#include "kestrel/json_stream.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrel::json {
namespace {

// Hands out `bytes` at most `piece` bytes per read, then fails with `fail`
// when it is set, else ends.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string bytes, size_t piece, std::string fail = "")
      : bytes_(std::move(bytes)), piece_(piece), fail_(std::move(fail)) {}
  // Each read is capped by the caller's buffer, by piece_ and by what is left, so a value can be
  // split at a chosen byte. The source keeps counts of its own use, which the tests read to judge
  // how the stream fetches.
  Error Read(char* buf, size_t n, size_t* got) override {
    ++reads;
    largest_request = std::max(largest_request, n);
    size_t k = std::min({n, piece_, bytes_.size() - pos_});
    // The failure comes only after the bytes have been handed out. With "1 2" and a piece of 2 the
    // reads give "1 ", then "2", then the error.
    if (k == 0 && !fail_.empty()) {
      *got = 0;
      return Error::New(fail_);
    }
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    *got = k;
    // Once the bytes are used up and no failure is set, this is success with a count of zero,
    // which is how the source signals its end.
    return Error();
  }
  int reads = 0;
  size_t largest_request = 0;

 private:
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
  std::string fail_;
};

// The values of the stream as "kind:number" texts, then the final error.
std::string Drain(JSONStream& s) {
  std::string out;
  // The bound stops a stream that never reports its end from hanging the test; the text then lacks
  // "EOF" and the comparison fails.
  for (int i = 0; i < 100; ++i) {
    Value v;
    Error err = s.NextValue(&v);
    // The end is itself an error value, so it has to be tested before the general error check, or
    // it would be printed as a failure.
    if (err.Is(EndOfStream())) return out + "EOF";
    if (err) return out + "error: " + err.Message();
    switch (v.kind()) {
      case ValueKind::Float64:
        // The cast drops fractions, so this helper suits inputs with whole numbers only.
        out += std::to_string(static_cast<long long>(v.AsFloat64()));
        break;
      case ValueKind::Array:
        out += "[" + std::to_string(v.Len()) + "]";
        break;
      case ValueKind::Object:
        out += "{" + std::to_string(v.ObjectSize()) + "}";
        break;
      case ValueKind::String:
        out += "\"" + std::string(v.AsString()) + "\"";
        break;
      default:
        out += std::string(v.TypeLabel());
        break;
    }
    out += " ";
  }
  return out;
}

TEST(JSONStreamTest, BoundariesAndErrors) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"1 2 3", "1 2 3 EOF"},
      {"[1][2,3]", "[1] [2] EOF"},
      {"12", "12 EOF"},
      {"{\"a\":1,\"a\":2}{}", "{1} {0} EOF"},
      {"\"\xff\"", "\"\xef\xbf\xbd\" EOF"},
      {"1 [2", "1 error: unexpected EOF"},
      {"1 x", "1 error: invalid character 'x' looking for beginning of value"},
      {"1 }", "1 error: invalid character '}' looking for beginning of value"},
      {"nul", "error: unexpected EOF"},
      {"1e999 2", "error: number 1e999 is out of range for float64"},
  };
  for (const Case& c : cases) {
    // Pieces both shorter and longer than the stream's chunk of 4 must give the same text, so no
    // result may depend on where a read stops.
    for (size_t piece : {1, 2, 3, 7, 1000}) {
      PieceSource src(c.input, piece);
      JSONStream s(src, 4);
      EXPECT_EQ(Drain(s), c.expected) << c.input << " piece " << piece;
    }
  }
}

TEST(JSONStreamTest, EndIsForGood) {
  PieceSource src("1", 1);
  JSONStream s(src);
  Value v;
  EXPECT_FALSE(s.NextValue(&v));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
    // The first call left 1 in v; reaching the end must replace it with null, not leave the old
    // value behind.
    EXPECT_TRUE(v.IsNull());
  }
  EXPECT_FALSE(s.More());
}

TEST(JSONStreamTest, MorePeeksWithoutConsuming) {
  PieceSource src("  1 \n [2] } 3", 1);
  JSONStream s(src, 1);
  Value v;
  EXPECT_TRUE(s.More());
  EXPECT_TRUE(s.More());
  ASSERT_FALSE(s.NextValue(&v));
  EXPECT_EQ(v.AsFloat64(), 1);
  EXPECT_TRUE(s.More());
  ASSERT_FALSE(s.NextValue(&v));
  EXPECT_EQ(v.Len(), 1u);
  EXPECT_FALSE(s.More());  // a '}' follows
  EXPECT_EQ(s.NextValue(&v).Message(), "invalid character '}' looking for beginning of value");
}

TEST(JSONStreamTest, ReadFailureOfTheSource) {
  PieceSource src("1 2", 2, "read x: broken");
  JSONStream s(src);
  // The 2 is never delivered: no byte after it shows that the number is complete, and the read
  // that would tell fails.
  EXPECT_EQ(Drain(s), "1 error: read x: broken");
  EXPECT_FALSE(s.More());
}

TEST(JSONStreamTest, ReadsInBoundedChunks) {
  std::string input;
  for (int i = 0; i < 10000; ++i) input += "[" + std::to_string(i) + "] ";
  PieceSource src(input, 1 << 20);
  JSONStream s(src, 4096);
  Value v;
  ASSERT_FALSE(s.NextValue(&v));
  // One value needs one chunk, not the whole input.
  EXPECT_EQ(src.reads, 1);
  int n = 1;
  while (!s.NextValue(&v)) ++n;
  // The count starts at 1 because the first value was already taken before the loop.
  EXPECT_EQ(n, 10000);
  EXPECT_LE(src.largest_request, 2u * 4096);
}

TEST(JSONStreamTest, OverAFileDescriptorAndAsAValue) {
  int fd = memfd_create("json_stream_test", 0);
  ASSERT_GE(fd, 0);
  std::string input = "{\"a\":[1,2]} 3";
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Writing moved the shared file offset to the end, so without this the stream would see no
  // input.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  JSONStream s(fd, 3);
  Value as = s.AsValue();
  EXPECT_TRUE(as.IsStream());
  EXPECT_EQ(as.AsStream(), static_cast<Stream*>(&s));
  EXPECT_EQ(as.TypeLabel(), "JSONStream");
  // Wrapping the stream as a value consumed nothing: both values are still there to be read.
  EXPECT_EQ(Drain(s), "{1} 3 EOF");
  close(fd);
}

}  // namespace
}  // namespace kestrel::json
