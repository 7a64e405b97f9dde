// The tool's stream inputs: the line scanner and line stream, the validation
// stream, and the tool on long lines and on pipes.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "gtest/gtest.h"
#include "kestrel/json_stream.h"
#include "tests/testing/tool_runner.h"

namespace kestrel::cli {
namespace {

// Hands out `bytes` at most `piece` bytes per read, then ends, or fails
// with `fail` when that is set.
class PieceSource final : public json::ByteSource {
 public:
  // `piece` must be above zero: with 0, the first read would already return no bytes and look like
  // the end.
  PieceSource(std::string bytes, size_t piece, std::string fail = "")
      : bytes_(std::move(bytes)), piece_(piece), fail_(std::move(fail)) {}
  // The end is a read of zero bytes without an error, and it repeats on later calls because `pos_`
  // then stays put.
  Error Read(char* buf, size_t n, size_t* got) override {
    ++reads;
    size_t k = std::min({n, piece_, bytes_.size() - pos_});
    *got = k;
    // The failure takes the place of the end, so `bytes` are handed out in full before the reader
    // sees it.
    if (k == 0 && !fail_.empty()) return Error::New(fail_);
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return Error();
  }
  int reads = 0;

 private:
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
  std::string fail_;
};

// The lines, each in brackets, then "|" and the error (empty at the end).
std::string ScanAll(const std::string& input, size_t piece, size_t max_line, size_t chunk) {
  PieceSource src(input, piece);
  LineScanner scanner(src, max_line, chunk);
  std::string out;
  std::string_view line;
  while (scanner.Scan(&line)) out += "[" + std::string(line) + "]";
  return out + "|" + scanner.err().Message();
}

// One CR before the LF, or at the very end of the input, is dropped with the line end; other CRs
// are content, so "a\r\r\n" gives "a\r". A final LF ends its line and doesn't open another empty
// one.
TEST(LineScannerTest, Lines) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", "|"},
      {"\n", "[]|"},
      {"a", "[a]|"},
      {"a\n", "[a]|"},
      {"a\nb", "[a][b]|"},
      {"a\r\nb\r", "[a][b]|"},
      {"a\r\r\n", "[a\r]|"},
      {"\r", "[]|"},
      {"1\n\n2\n", "[1][][2]|"},
      {"\n\n", "[][]|"},
      {"a\rb\n", "[a\rb]|"},
  };
  for (const Case& c : cases) {
    // Small pieces part a CR from its LF: "a\r\nb\r" in pieces of 2 arrives as "a\r", "\nb", "\r",
    // and the result must not change.
    for (size_t piece : {1, 2, 3, 100}) {
      for (size_t chunk : {1, 2, 5, 1000}) {
        EXPECT_EQ(ScanAll(c.input, piece, 8, chunk), c.expected)
            << c.input << " piece " << piece << " chunk " << chunk;
      }
    }
  }
}

// An unterminated last line must stay below the limit: 7 bytes pass, while 8 fail although no line
// end follows. Lines before the long one are still delivered.
TEST(LineScannerTest, LineSizeLimit) {
  const std::string too_long = "line 1 too long: a line holds at most 8 bytes with its line end";
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"x\n1234567\n", "[x][1234567]|"},      // 7 bytes + LF: 8
      {"x\n12345678\n", "[x]|" + too_long},   // 8 bytes + LF: 9
      {"x\n123456\r\n", "[x][123456]|"},      // 6 + CR + LF: 8
      {"x\n1234567\r\n", "[x]|" + too_long},  // 7 + CR + LF: 9
      {"x\n1234567", "[x][1234567]|"},        // a last line of 7
      {"x\n12345678", "[x]|" + too_long},     // a last line of 8
      {"x\n123456789012\n", "[x]|" + too_long},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 3, 100}) {
      for (size_t chunk : {1, 4, 1000}) {
        EXPECT_EQ(ScanAll(c.input, piece, 8, chunk), c.expected)
            << c.input << " piece " << piece << " chunk " << chunk;
      }
    }
  }
}

TEST(LineScannerTest, HoldsAtMostChunkAndLimit) {
  std::string input;
  // 10 numbers of one digit, 90 of two and 900 of three, each with its LF, make 20 + 270 + 3600 =
  // 3890 bytes.
  for (int i = 0; i < 1000; ++i) input += std::to_string(i) + "\n";
  // The piece is larger than the whole input, so the size of each read is decided by the scanner's
  // request alone.
  PieceSource src(input, 1 << 20);
  LineScanner scanner(src, 16, 64);
  std::string_view line;
  int n = 0;
  while (scanner.Scan(&line)) ++n;
  EXPECT_EQ(n, 1000);
  EXPECT_TRUE(scanner.err().ok());
  // Reads of about the chunk size, not one per line.
  EXPECT_LE(src.reads, static_cast<int>(input.size() / 64 + 2) * 2);
  // 80 is the limit of 16 plus the chunk of 64. 3890 / 80 gives 48, and fewer reads would mean
  // that some read took in more than 80 bytes at once.
  EXPECT_GE(src.reads, static_cast<int>(input.size() / 80));
}

TEST(LineScannerTest, ReadFailureStopsTheScanner) {
  PieceSource src("1\n2", 2, "read f: broken");
  LineScanner scanner(src);
  std::string_view line;
  EXPECT_TRUE(scanner.Scan(&line));
  EXPECT_EQ(line, "1");
  // The "2" was read before the failure but has no line end. After a clean end it would count as
  // the last line; after a failed read it is withheld.
  EXPECT_FALSE(scanner.Scan(&line));
  EXPECT_EQ(scanner.err().Message(), "read f: broken");
  EXPECT_FALSE(scanner.Scan(&line));
  EXPECT_FALSE(scanner.HasMore());
}

// The values of a line stream as plain texts, then the final error.
std::string Drain(Stream& s, HasMore* more = nullptr) {
  std::string out;
  // The bound stops a stream that never ends; the text then lacks "EOF" and fails the comparison.
  for (int i = 0; i < 100; ++i) {
    // `More` is asked before each `NextValue`, so its sign stands in front of the value or error
    // it foretold.
    if (more != nullptr) out += more->More() ? "+" : "-";
    Value v;
    Error err = s.NextValue(&v);
    // The end is itself an `Error`, so it has to be told apart before the general check below.
    if (err.Is(EndOfStream())) return out + "EOF";
    if (err) return out + "error: " + err.Message();
    out += v.kind() == ValueKind::Float64 ? std::to_string(static_cast<int>(v.AsFloat64()))
                                          : std::string(v.TypeLabel());
    out += " ";
  }
  return out;
}

// Each line must hold exactly one JSON value. A blank line is an error and not skipped, and a
// value can't run on into the next line.
TEST(LineByLineJSONStreamTest, Values) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", "EOF"},
      {"1\n2\n", "1 2 EOF"},
      {"1\r\n2", "1 2 EOF"},
      {" 1 \t\n{\"a\":1}\n[1]\n", "1 map[string]interface {} []interface {} EOF"},
      {"1\n\n2\n", "1 error: decoding json line 1: unexpected end of JSON input"},
      {"1\n \n", "1 error: decoding json line 1: unexpected end of JSON input"},
      {"1 2\n", "error: decoding json line 0: invalid character '2' after top-level value"},
      {"{\"a\":\n1}\n", "error: decoding json line 0: unexpected end of JSON input"},
      {"1\n2\nx\n",
       "1 2 error: decoding json line 2: invalid character 'x' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 2, 1000}) {
      PieceSource src(c.input, piece);
      // 3 is less than the length of some lines, such as the 7 bytes of {"a":1}, which must still
      // come out whole.
      LineByLineJSONStream s(src, 3);
      EXPECT_EQ(Drain(s), c.expected) << c.input << " piece " << piece;
    }
  }
}

// `More` reports that another line exists, not that it will decode: the blank line gives "+" and
// then an error.
TEST(LineByLineJSONStreamTest, MoreCountsEveryLine) {
  PieceSource src("1\n\n", 1);
  LineByLineJSONStream s(src);
  EXPECT_EQ(Drain(s, &s), "+1 +error: decoding json line 1: unexpected end of JSON input");
  PieceSource src2("1\n2", 1);
  LineByLineJSONStream s2(src2);
  EXPECT_EQ(Drain(s2, &s2), "+1 +2 -EOF");
  Value v;
  EXPECT_TRUE(s2.NextValue(&v).Is(EndOfStream()));
  EXPECT_FALSE(s2.More());
}

TEST(LineByLineJSONStreamTest, TooLongLineStopsTheStream) {
  // The spaces alone fill the limit, so the LF takes the line one byte over it.
  std::string input = "1\n" + std::string(kMaxLineSize, ' ') + "\n2\n";
  PieceSource src(input, 1000);
  LineByLineJSONStream s(src);
  std::string expected =
      "1 error: line 1 too long: a line holds at most 65536 bytes with its line end";
  EXPECT_EQ(Drain(s), expected);
  Value v;
  // Skips the 9 characters of "1 error: ". The same error comes back on a second call, and the "2"
  // after the long line is never reached.
  EXPECT_EQ(s.NextValue(&v).Message(), expected.substr(9));
}

// A stream of the given numbers that records how often it was asked.
class CountingStream final : public Stream, public HasMore {
 public:
  explicit CountingStream(std::vector<double> values) : values_(std::move(values)) {}
  Error NextValue(Value* out) override {
    // Calls that find the end count too, which the tests below rely on.
    ++calls;
    *out = Value();
    if (next_ >= values_.size()) return EndOfStream();
    *out = Value::FromBits(typedesc::Float64(), std::bit_cast<uint64_t>(values_[next_++]));
    return Error();
  }
  bool More() override { return next_ < values_.size(); }
  int calls = 0;

 private:
  std::vector<double> values_;
  size_t next_ = 0;
};

// The stream looks only at whether `right` has more and doesn't consume its values, so the loop
// advances `right` itself. After three values `right` is exhausted and the stream ends, with the 8
// in `left` never read.
TEST(SingleValueStreamTest, RepeatsTheFirstValueWhileThePartnerHasMore) {
  CountingStream left({7, 8}), right({1, 2, 3});
  singleValueStream s(left, right);
  std::string out;
  for (int i = 0; i < 3; ++i) {
    Value v;
    ASSERT_FALSE(s.NextValue(&v));
    out += std::to_string(static_cast<int>(v.AsFloat64()));
    Value r;
    right.NextValue(&r);
  }
  EXPECT_EQ(out, "777");
  Value v;
  EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
  EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
  EXPECT_EQ(left.calls, 1);  // read once
}

// The partner is checked before the wrapped stream is touched, hence no calls on `left`.
TEST(SingleValueStreamTest, EmptyPartnerReadsNothing) {
  CountingStream left({7}), right({});
  singleValueStream s(left, right);
  Value v;
  EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
  EXPECT_EQ(left.calls, 0);
}

// Only a first value is kept for reuse. An end is not remembered, so each request goes to `left`
// again.
TEST(SingleValueStreamTest, EmptyWrappedStreamIsAskedAgain) {
  CountingStream left({}), right({1, 2});
  singleValueStream s(left, right);
  Value v;
  EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
  EXPECT_TRUE(s.NextValue(&v).Is(EndOfStream()));
  EXPECT_EQ(left.calls, 2);
}

std::string WriteTemp(const std::string& name, const std::string& contents) {
  std::string path = ::testing::TempDir() + name;
  // The temporary stream is closed at the end of this statement, so the contents are written out
  // before the tool opens the path.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

TEST(StreamToolTest, LineSizeLimit) {
  std::string ok = WriteTemp("ok.ndjson", "\"" + std::string(65533, 'a') + "\"\n");  // 65535 + LF
  std::string ok_cr = WriteTemp("ok_cr.ndjson", "\"" + std::string(65532, 'a') + "\"\r\n");
  // 65535 bytes without a line end, the longest last line allowed; `bad_last` has one more.
  std::string ok_last = WriteTemp("ok_last.ndjson", "\"" + std::string(65533, 'a') + "\"");
  std::string bad = WriteTemp("bad.ndjson", "\"" + std::string(65534, 'a') + "\"\n");  // 65536 + LF
  std::string bad_cr = WriteTemp("bad_cr.ndjson", "\"" + std::string(65533, 'a') + "\"\r\n");
  std::string bad_last = WriteTemp("bad_last.ndjson", "\"" + std::string(65534, 'a') + "\"");
  for (const std::string& f : {ok, ok_cr, ok_last}) {
    // The file is compared with itself, so success means that both sides were read and no
    // difference was reported.
    test::ToolResult r = test::RunTool({.args = {"--stream-lines", "-r", f, f}});
    EXPECT_EQ(r.exit_code, 0) << f << r.err;
    EXPECT_EQ(r.out, "") << f;
  }
  for (const std::string& f : {bad, bad_cr, bad_last}) {
    // `ok` is known to pass from the loop above, so the error can only come from `f`.
    test::ToolResult r = test::RunTool({.args = {"--stream-lines", ok, f}});
    EXPECT_EQ(r.exit_code, 5) << f;
    EXPECT_EQ(r.out, "") << f;
    EXPECT_EQ(r.err,
              "Error: diff failed: line 0 too long: a line holds at most 65536 bytes with its line "
              "end\n")
        << f;
  }
}

// Pipes work: the file is read as it comes, never whole.
TEST(StreamToolTest, PipeAsInput) {
  std::string values;
  for (int i = 0; i < 20000; ++i) values += "{\"i\":" + std::to_string(i) + ",\"s\":\"x\"}\n";
  // The extra line is the sole difference from the piped values. It follows 20000 objects counted
  // from 0, hence index 20000 in the report.
  std::string file = WriteTemp("pipe_right.ndjson", values + "1\n");
  for (const char* mode : {"--stream", "--stream-lines"}) {
    test::ToolResult r =
        test::RunTool({.args = {mode, "-r", "/dev/stdin", file}, .in = test::InputPipe{values}});
    EXPECT_EQ(r.exit_code, 6) << mode << r.err;
    EXPECT_EQ(r.out, "+ [20000]: 1\n") << mode;
  }
  // The piped 1 is held against each line of the file. The file's last line is also 1 and adds no
  // output, leaving 20000 objects times two lines.
  test::ToolResult v = test::RunTool(
      {.args = {"--stream-validate", "-r", "/dev/stdin", file}, .in = test::InputPipe{"1"}});
  EXPECT_EQ(v.exit_code, 6);
  // Every object of FILE_2 against the number 1: two lines each.
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 40000);
}

}  // namespace
}  // namespace kestrel::cli
