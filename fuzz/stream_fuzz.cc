// libFuzzer target for both stream readers. They must agree value by value
// with whole-document decoding:
//   - the line stream over the input gives, for line i, the value that
//     Decode gives for that line (its CR removed), or, where Decode fails,
//     "decoding json line i: " and Decode's message, and stops there;
//   - the parallel comparison of two line streams (the input cut in two)
//     shows what the stream differ shows: the same rendering, report,
//     status and error, with blocks and tasks cut small;
//   - the parallel comparison of two whole-input streams (the input cut in
//     two) shows what the stream differ shows over two JSONStreams;
//   - JSONStream over the pieces of the input that Decode accepts, joined by
//     line feeds, gives exactly those values in order and then the end.
// Both read through a byte source that hands out pieces of a size taken
// from the input, so values cross read boundaries everywhere.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/json_stream.h"
#include "kestrel/report.h"

namespace {

using kestrel::Error;
using kestrel::Value;
using kestrel::ValueKind;

class PieceSource final : public kestrel::json::ByteSource {
 public:
  PieceSource(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  Error Read(char* buf, size_t n, size_t* got) override {
    size_t k = std::min({n, piece_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, k, buf);
    pos_ += k;
    *got = k;
    return Error();
  }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

// A dump of a value that two equal values share.
void Dump(const Value& root, std::string& out) {
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    Value v = todo.back();
    todo.pop_back();
    out += static_cast<char>('0' + static_cast<int>(v.kind()));
    switch (v.kind()) {
      case ValueKind::String:
        out += std::to_string(v.AsString().size()) + ":";
        out += v.AsString();
        break;
      case ValueKind::Float64:
      case ValueKind::Bool:
        out += std::to_string(v.bits());
        break;
      case ValueKind::Array:
        out += std::to_string(v.Len()) + ":";
        for (size_t i = v.Len(); i-- > 0;) todo.push_back(v.Element(i));
        break;
      case ValueKind::Object:
        out += std::to_string(v.ObjectSize()) + ":";
        for (size_t i = v.ObjectSize(); i-- > 0;) {
          std::string_view key = v.StringKey(i);
          out += std::to_string(key.size()) + ":";
          out += key;
          todo.push_back(v.StringValues()[i]);
        }
        break;
      default:
        break;
    }
  }
}

std::string DumpOf(const Value& v) {
  std::string s;
  Dump(v, s);
  return s;
}

void CheckLines(std::string_view input, size_t piece) {
  PieceSource src(input, piece);
  kestrel::cli::LineByLineJSONStream stream(src, 1 + piece % 5);
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    Value got;
    Error err = stream.NextValue(&got);
    if (start >= input.size()) {
      // No line is left.
      if (!err.Is(kestrel::EndOfStream())) std::abort();
      return;
    }
    size_t nl = input.find('\n', start);
    size_t end = nl == std::string_view::npos ? input.size() : nl;
    std::string_view line = input.substr(start, end - start);
    if (line.size() + (nl == std::string_view::npos ? 0 : 1) >
        kestrel::cli::kMaxLineSize - (nl == std::string_view::npos ? 1 : 0)) {
      return;  // the too-long error; inputs are capped below the limit
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    kestrel::json::DecodeResult want = kestrel::json::Decode(line);
    if (want.error) {
      std::string expected =
          "decoding json line " + std::to_string(i) + ": " + want.error.Message();
      if (err.Message() != expected) std::abort();
      return;
    }
    if (err || DumpOf(got) != DumpOf(want.doc.root)) std::abort();
    start = end + 1;
  }
}

void CheckWholeFileStream(std::string_view input, size_t piece) {
  // The pieces between line feeds that decode as whole documents.
  std::string joined;
  std::vector<std::string> expected;
  size_t start = 0;
  while (start <= input.size()) {
    size_t nl = input.find('\n', start);
    size_t end = nl == std::string_view::npos ? input.size() : nl;
    std::string_view part = input.substr(start, end - start);
    kestrel::json::DecodeResult doc = kestrel::json::Decode(part);
    if (!doc.error) {
      expected.push_back(DumpOf(doc.doc.root));
      joined.append(part);
      joined.push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  PieceSource src(joined, piece);
  kestrel::json::JSONStream stream(src, 1 + piece % 7);
  for (const std::string& want : expected) {
    if (!stream.More()) std::abort();
    Value got;
    if (stream.NextValue(&got) || DumpOf(got) != want) std::abort();
  }
  Value v;
  if (stream.More() || !stream.NextValue(&v).Is(kestrel::EndOfStream())) std::abort();

  // The raw input may hold anything: reading it must simply end.
  PieceSource raw(input, piece);
  kestrel::json::JSONStream any(raw, 1 + piece % 7);
  for (int i = 0; i < 1 << 16; ++i) {
    if (any.NextValue(&v)) break;
  }
}

class StringSink final : public kestrel::diff::Sink {
 public:
  bool Write(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

// The error, or the output and the status, of comparing the line streams
// (or the whole-input streams) of `l` and `r` with the stream differ.
std::string SequentialStreams(kestrel::cli::StreamSplit split, std::string_view l,
                              std::string_view r, bool report, size_t piece) {
  PieceSource ls(l, piece), rs(r, piece + 1);
  kestrel::cli::LineByLineJSONStream left_lines(ls), right_lines(rs);
  kestrel::json::JSONStream left_values(ls, 1 + piece % 7), right_values(rs, 2 + piece % 5);
  auto [root, err] = split == kestrel::cli::StreamSplit::kLines
                         ? kestrel::diff::Diff(left_lines.AsValue(), right_lines.AsValue())
                         : kestrel::diff::Diff(left_values.AsValue(), right_values.AsValue());
  if (err) return "error: " + err.Message();
  kestrel::diff::Output output;
  StringSink out;
  if (report) {
    auto [entries, report_err] = kestrel::diff::Report(root.get(), output);
    for (const std::string& e : entries) out.text += e + "\n";
  } else {
    kestrel::diff::WriteIndent(out, *root, "", "", output);
    out.text += "\n";
  }
  return out.text + (root->Diff() == kestrel::diff::Identical ? "|same" : "|differ");
}

// The same through the parallel comparison.
std::string ParallelStreams(kestrel::cli::StreamSplit split, std::string_view l, std::string_view r,
                            bool report, size_t piece) {
  PieceSource ls(l, piece), rs(r, piece + 1);
  kestrel::cli::LineByLineJSONStream label(ls);
  auto [c, config_err] = kestrel::diff::StreamConfig({});
  kestrel::diff::Output output;
  // Threads for little work, and long values sent to the decoder in order
  // soon.
  kestrel::cli::ParallelStreamKnobs knobs{1 + piece * 5,  1 + piece * 3, 1 + piece % 4, 64, 8,
                                          16 + piece * 20};
  kestrel::cli::ParallelStreamResult result =
      kestrel::cli::CompareStreams(split, ls, rs, label.AsValue(), c, output, report, knobs);
  if (result.err) return "error: " + result.err.Message();
  StringSink out;
  if (report) {
    for (const auto& run : result.runs) out.text += run->text;
  } else {
    std::vector<const kestrel::diff::StreamText*> runs;
    for (const auto& run : result.runs) runs.push_back(run.get());
    kestrel::diff::WriteStreamRendering(out, runs, output);
  }
  return out.text + (result.differs ? "|differ" : "|same");
}

void CheckParallelStreams(std::string_view input, size_t piece) {
  // The left input ends at the first NUL byte (or takes the first half).
  size_t cut = input.find('\0');
  if (cut == std::string_view::npos) cut = input.size() / 2;
  std::string_view l = input.substr(0, cut);
  std::string_view r = input.substr(std::min(input.size(), cut + 1));
  for (auto split : {kestrel::cli::StreamSplit::kLines, kestrel::cli::StreamSplit::kValues}) {
    for (bool report : {false, true}) {
      if (ParallelStreams(split, l, r, report, piece) !=
          SequentialStreams(split, l, r, report, piece)) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 15) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t piece = size > 0 ? 1 + data[size - 1] % 13 : 1;
  CheckLines(input, piece);
  CheckWholeFileStream(input, piece);
  CheckParallelStreams(input, piece);
  return 0;
}
