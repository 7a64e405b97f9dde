// The parallel comparison of line streams and of whole-input streams
// against the stream differ: the same rendering, report, status and error
// on inputs broken in different places, with blocks, decoding tasks and
// comparison tasks cut small so that lines, values and positions cross
// every edge.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "gtest/gtest.h"
#include "kestrel/diff.h"
#include "kestrel/json_stream.h"
#include "kestrel/report.h"

namespace kestrel::cli {
namespace {

// Hands out `bytes` at most `piece` bytes per read, then ends, or fails
// with `fail` when that is set.
class PieceSource final : public json::ByteSource {
 public:
  PieceSource(std::string bytes, size_t piece, std::string fail = "")
      : bytes_(std::move(bytes)), piece_(piece), fail_(std::move(fail)) {}
  Error Read(char* buf, size_t n, size_t* got) override {
    size_t k = std::min({n, piece_, bytes_.size() - pos_});
    *got = k;
    if (k == 0 && !fail_.empty()) return Error::New(fail_);
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return Error();
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
  std::string fail_;
};

class StringSink final : public diff::Sink {
 public:
  bool Write(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

struct Input {
  std::string bytes;
  std::string fail = "";  // a read failure after the bytes
};

// What the tool would show: the error, or the output and whether the
// streams differ.
std::string Sequential(StreamSplit split, const Input& l, const Input& r,
                       const diff::Output& output, bool report) {
  PieceSource ls(l.bytes, 5, l.fail), rs(r.bytes, 7, r.fail);
  // The values live as long as their streams.
  LineByLineJSONStream left_lines(ls), right_lines(rs);
  json::JSONStream left_values(ls, 3), right_values(rs, 4);
  auto [root, err] = split == StreamSplit::kLines
                         ? diff::Diff(left_lines.AsValue(), right_lines.AsValue())
                         : diff::Diff(left_values.AsValue(), right_values.AsValue());
  if (err) return "error: " + err.Message();
  StringSink out;
  if (report) {
    auto [entries, report_err] = diff::Report(root.get(), output);
    for (const std::string& e : entries) out.text += e + "\n";
  } else {
    diff::WriteIndent(out, *root, "", "", output);
    out.text += "\n";
  }
  return out.text + (root->Diff() == diff::Identical ? "|same" : "|differ");
}

std::string Parallel(StreamSplit split, const Input& l, const Input& r, const diff::Output& output,
                     bool report, const ParallelStreamKnobs& knobs) {
  PieceSource ls(l.bytes, 3, l.fail), rs(r.bytes, 11, r.fail);
  LineByLineJSONStream label(ls);
  auto [c, config_err] = diff::StreamConfig({});
  ParallelStreamResult result =
      CompareStreams(split, ls, rs, label.AsValue(), c, output, report, knobs);
  if (result.err) return "error: " + result.err.Message();
  StringSink out;
  if (report) {
    for (const auto& run : result.runs) out.text += run->text;
  } else {
    std::vector<const diff::StreamText*> runs;
    for (const auto& run : result.runs) runs.push_back(run.get());
    diff::WriteStreamRendering(out, runs, output);
  }
  return out.text + (result.differs ? "|differ" : "|same");
}

// The parallel comparison shows what the stream differ shows for `l` and
// `r` in every output style, with each of `knobs`.
template <size_t N>
void ExpectAgreement(StreamSplit split, const Input& l, const Input& r,
                     const ParallelStreamKnobs (&knobs)[N], size_t i) {
  diff::Output plain;
  diff::Output json;
  json.JSON = json.JSONValues = true;
  json.Indent = "  ";
  diff::Output typed;
  typed.ShowTypes = true;
  for (const diff::Output* output : {&plain, &json, &typed}) {
    for (bool report : {false, true}) {
      std::string want = Sequential(split, l, r, *output, report);
      for (const ParallelStreamKnobs& k : knobs) {
        EXPECT_EQ(Parallel(split, l, r, *output, report, k), want)
            << "case " << i << " report " << report << " block " << k.block_bytes << " piece "
            << k.piece_bytes;
      }
    }
  }
}

TEST(ParallelLinesTest, AgreesWithTheStreamDiffer) {
  const std::string long_line = "\"" + std::string(kMaxLineSize, 'x') + "\"\n";
  const std::string fits = "\"" + std::string(kMaxLineSize - 4, 'y') + "\"\r\n";
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "{\"a\":" + std::to_string(i) + ",\"b\":[1,2]}\n";
    return s;
  }();
  std::string changed = many;
  changed.replace(changed.find("\"a\":77,"), 7, "\"a\":78,");
  changed.replace(changed.find("[1,2]}\n{\"a\":200"), 5, "[1,3]");
  struct Case {
    Input l, r;
  } cases[] = {
      {{""}, {""}},
      {{"1\n2\n"}, {"1\n2"}},
      {{"1\r\n[2]\r\n{}\r"}, {"1\n[2]\n{}"}},
      {{"1\n2\n3\n"}, {"1\n5\n3\n4\n"}},
      {{"1\n2\n3\n4\n"}, {"1\n"}},
      {{""}, {"true\nnull\n"}},
      {{many}, {many}},
      {{many}, {changed}},
      {{many}, {many + "7\n8\n"}},
      {{many + "{\"a\":1,}\n1\n"}, {many + "1\n"}},           // the left fails late
      {{many + "1\n"}, {many + "\n1\n"}},                     // an empty line on the right
      {{"1\n2\nx\n"}, {"1\n]\n"}},                            // the right fails first
      {{"1\nx\n"}, {"1\ny\n"}},                               // the left wins at a position
      {{"1\n" + std::string(300, ' ') + "x\n"}, {"1\ny\n"}},  // ... though the right knows first
      {{"1\n"}, {"1\n2\n3\nnope\n"}},                         // after the left has ended
      {{"1\n2\n" + long_line + "3\n"}, {"1\n2\n3\n4\n"}},
      {{"1\n" + fits + fits}, {"1\n" + fits + "2"}},
      {{"1\n2\n3\n"}, {"1\n2\n3\n" + long_line.substr(0, kMaxLineSize + 1)}},
      {{"1\n2\n3\n", "read broken"}, {"1\n2\n3\n4\n"}},
      {{"1\n2\n3"}, {"1\n2\n", "read broken"}},
      {{"1\n2\n"}, {"", "read broken"}},
  };
  // The last knobs start threads for the least work.
  const ParallelStreamKnobs knobs[] = {
      {}, {1, 40, 1}, {64, 16, 3}, {5000, 700, 50}, {4000, 16, 3, 1, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ExpectAgreement(StreamSplit::kLines, cases[i].l, cases[i].r, knobs, i);
  }
}

TEST(ParallelValuesTest, AgreesWithTheStreamDiffer) {
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) {
      s += "{\"a\":" + std::to_string(i) + ",\"s\":\"x\\\"]}\\\\\",\"b\":[1,[2]]}";
      s += i % 3 == 0 ? "\n" : i % 3 == 1 ? " " + std::to_string(i) + " " : "\"t\"";
    }
    return s;
  }();
  std::string changed = many;
  changed.replace(changed.find("\"a\":77,"), 7, "\"a\":78,");
  const std::string big = "[" + std::string(3000, '1') + ",\"" + std::string(3000, '[') + "\"]";
  struct Case {
    Input l, r;
  } cases[] = {
      {{""}, {""}},
      {{" \n\t\r "}, {""}},
      {{"1 2"}, {"[1][2]"}},
      {{"12"}, {"1 2"}},
      {{"1x"}, {"1"}},  // the number, then the error for 'x'
      {{"[1]x"}, {"[1]"}},
      {{"true false null"}, {"true false nul"}},  // the end inside a literal
      {{"\"a\"\"b\" \"c\\\"\""}, {"\"a\" \"b\"\"c\\\"\" 4"}},
      {{many}, {many}},
      {{many}, {changed}},
      {{many}, {many + " 7 8"}},
      {{many + "{\"a\":1,} 1"}, {many + "1"}},          // the left fails late
      {{many + "]" + many}, {many + many}},             // a closer at depth 0
      {{many + "[" + many}, {many}},                    // ... an opener never closed
      {{many + "1e999 2"}, {many + "1 2"}},             // out of range
      {{"1 2 x"}, {"1 ]"}},                             // the right fails first
      {{"1 x"}, {"1 y"}},                               // the left wins at a position
      {{"1 " + std::string(300, ' ') + "x"}, {"1 y"}},  // ... though the right knows first
      {{"1"}, {"1 2 3 nope"}},                          // after the left has ended
      {{"[1,"}, {"[1,2]"}},
      {{big + " 1 " + big}, {big + " 2 " + big}},  // values longer than blocks
      {{"1 2 3", "read broken"}, {"1 2 3 4"}},
      {{"1 2 3 ", "read broken"}, {"1 2 3 4"}},
      {{"[1] [2", "read broken"}, {"[1] [2]"}},
      {{"1 2 3"}, {"1 2 [3]", "read broken"}},
      {{"1 2"}, {"", "read broken"}},
  };
  // The last knobs start threads for the least work and give up waiting
  // for the end of a long value soon.
  const ParallelStreamKnobs knobs[] = {
      {}, {1, 40, 1}, {64, 16, 3}, {5000, 700, 50}, {4000, 16, 3, 1, 1}, {4000, 50, 7, 1, 1, 300}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ExpectAgreement(StreamSplit::kValues, cases[i].l, cases[i].r, knobs, i);
  }
}

}  // namespace
}  // namespace kestrel::cli
