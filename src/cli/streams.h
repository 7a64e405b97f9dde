// The tool's stream inputs (--stream, --stream-lines, --stream-validate):
// files opened as Streams of JSON values for the engine's stream differ.
//
// The whole-file stream is the library's json::JSONStream; the line stream
// and the validation stream are the tool's own.
#ifndef KESTREL_CLI_STREAMS_H_
#define KESTREL_CLI_STREAMS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config.h"
#include "diff/stream.h"
#include "kestrel/byte_source.h"
#include "kestrel/error.h"
#include "kestrel/json.h"
#include "kestrel/stream.h"
#include "kestrel/type.h"
#include "kestrel/value.h"

namespace kestrel::cli {

// The most bytes of one line, its line end included.
inline constexpr size_t kMaxLineSize = 65536;
// How much the line scanner asks its source for at a time.
inline constexpr size_t kLineChunkSize = 256 * 1024;

// Splits a byte source into lines. Lines end at a line feed; a carriage
// return right before it is removed, and so is one at the very end of the
// input; a last line without line feed counts; an input that ends with a
// line feed has no empty line after it; empty lines are lines. A line may
// hold `max_line` bytes with its line feed, one less without (the last
// line). The source is read in chunks of about `chunk_size` bytes into a
// buffer of `chunk_size` + `max_line` bytes, so a part of a line that waits
// for more input is never longer than the limit.
class LineScanner {
 public:
  // `source` is borrowed.
  LineScanner(json::ByteSource& source, size_t max_line = kMaxLineSize,
              size_t chunk_size = kLineChunkSize);

  // Sets *line to the next line (valid until the next call) and returns
  // true; returns false when no line is left or the scanner stopped on an
  // error (err() then says which), and keeps doing so.
  bool Scan(std::string_view* line);
  // The input error, or the error of a line longer than the limit, that
  // stopped the scanner; empty when it has not stopped on one.
  const Error& err() const { return err_; }
  // Returns true iff another line follows (an empty one counts): a byte is
  // left, reading more as needed. False at the end, and after an error.
  bool HasMore();
  // The number of lines handed out so far.
  size_t lines() const { return lines_; }

 private:
  // Moves the unconsumed bytes to the front and reads more. Returns false
  // when nothing was added (end of input, or an error in err_).
  bool Fill();

  json::ByteSource& source_;
  const size_t max_;
  const size_t cap_;
  std::unique_ptr<char[]> buf_;
  // The unconsumed bytes are buf_[pos_, end_).
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes from pos_ on known to hold no line feed
  size_t lines_ = 0;
  bool eof_ = false;
  Error err_;
};

// One JSON value per line. Every line decodes into one arena; the values
// stay valid as long as the stream.
class LineByLineJSONStream final : public Stream, public HasMore {
 public:
  // Reads `source` (borrowed).
  explicit LineByLineJSONStream(json::ByteSource& source, size_t chunk_size = kLineChunkSize);

  // Returns the value of the next line; EndOfStream() (for good) at the end
  // of the input; "decoding json line %d: %v" (lines counted from 0) for a
  // line that is not exactly one JSON value, empty lines included; and the
  // scanner's error for an over-long line or an input error.
  Error NextValue(Value* out) override;
  // Returns true iff another line follows (an empty line counts), so that
  // --stream-validate can validate every line.
  bool More() override;

  Value AsValue() { return Value::FromPointer(Type(), static_cast<Stream*>(this)); }
  // Labelled "LineByLineJSONStream".
  static const TypeDescriptor* Type();

 private:
  LineScanner scanner_;
  json::DocumentDecoder decoder_;
  bool eof_ = false;
  size_t i_ = 0;
};

// Stands for FILE_1 under --stream-validate: hands out the first value of
// the wrapped stream again and again, as long as the partner (FILE_2's
// stream) has more values. The wrapped stream is read once, and not at all
// when the partner has no value.
class singleValueStream final : public Stream {
 public:
  // Both are borrowed.
  singleValueStream(Stream& stream, HasMore& partnerStream)
      : stream_(stream), partnerStream_(partnerStream) {}

  // EndOfStream() once the partner has no more values; otherwise the stored
  // value, or the wrapped stream's first value (or its error, EndOfStream()
  // included, after which the next call asks it again).
  Error NextValue(Value* out) override;

  Value AsValue() { return Value::FromPointer(Type(), static_cast<Stream*>(this)); }
  // Labelled "singleValueStream".
  static const TypeDescriptor* Type();

 private:
  Stream& stream_;
  HasMore& partnerStream_;
  Value value_;
  bool valueSet_ = false;
  bool eof_ = false;
};

// An input file opened as a stream. It owns the stream and the file
// descriptor, which Close() closes; destroying it closes nothing.
struct StreamFile {
  int fd = -1;
  std::unique_ptr<json::FdSource> source;
  std::unique_ptr<Stream> stream;
  HasMore* more = nullptr;  // the stream's More()
  Value value;              // the stream as the engine's value
  void Close();
};

// How a stream input is cut into positions: one JSON value per line
// (--stream-lines), or the successive top-level values of the whole input
// (--stream, json::JSONStream).
enum class StreamSplit { kLines, kValues };

// The comparison of two streams decoded and compared in parallel: each
// input is read in blocks, the parts of a block (whole lines, or values
// between the cuts of a pre-scan) decode on several threads, positions
// compare and render on several threads as soon as both sides have them,
// and the values of a rendered position are freed. Where a part of values
// does not decode on its own, that input decodes in order from the part's
// start on, as the stream decoder would. It yields what the stream differ
// and its rendering (or report) would: the same text, and the same error,
// the first in stream order (the left before the right at a position).
struct ParallelStreamResult {
  Error err;  // the diff's failure: nothing is shown then
  std::vector<std::unique_ptr<diff::StreamText>> runs;
  bool differs = false;
};

// How the parallel comparison cuts its work; tests make the pieces small
// to cross their edges often.
struct ParallelStreamKnobs {
  size_t block_bytes = 0;             // read from each input per round; 0: sized from the CPUs
  size_t piece_bytes = 512 * 1024;    // bytes decoded by one task
  size_t positions_per_piece = 2048;  // positions compared by one task
  // The least work for which another thread starts: a thread costs more
  // than decoding or comparing a little.
  size_t parallel_bytes = 256 * 1024;
  size_t parallel_positions = 4096;
  // Values: a value that runs on past this many bytes of a block sends its
  // input to the decoder in order.
  size_t max_carry = size_t{64} << 20;
};

// Compares the positions of `lhs` with those of `rhs` (both borrowed), cut
// as `split` says. `lhs_value` is the left stream as the engine's value (it
// names the stream in the error of a stream too long to index).
ParallelStreamResult CompareStreams(StreamSplit split, json::ByteSource& lhs, json::ByteSource& rhs,
                                    const Value& lhs_value, const diff::config& c,
                                    const diff::Output& output, bool report,
                                    const ParallelStreamKnobs& knobs = {});

// Whether the tool may compare --stream or --stream-lines inputs with
// CompareStreams: nothing is pruned from the tree afterwards and no file
// stands in for another.
bool ParallelStreamsApply(const config& cfg);

// Runs the whole tool for ParallelStreamsApply(cfg): compares, prints and
// ends the process as Compare does.
[[noreturn]] void RunParallelStreams(const config& cfg, StreamFile& lhs, StreamFile& rhs);

// Opens the file at `path` for reading as a LineByLineJSONStream when
// `lineByLine` is set, else as a json::JSONStream, reading nothing yet.
// Ends the process with status 3 ("Error: cannot open %s") when the file
// cannot be opened. A read failure (a directory, say) shows when the engine
// pulls values: "read PATH: <cause>".
StreamFile parseStream(const std::string& path, bool lineByLine);

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_STREAMS_H_
