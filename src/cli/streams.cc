#include "cli/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/parallel.h"
#include "cli/fatal.h"
#include "cli/status.h"
#include "kestrel/diff.h"
#include "kestrel/json_stream.h"
#include "term/writer.h"

namespace kestrel::cli {

LineScanner::LineScanner(json::ByteSource& source, size_t max_line, size_t chunk_size)
    : source_(source),
      max_(max_line),
      cap_((chunk_size < 1 ? 1 : chunk_size) + max_line),
      buf_(new char[cap_]) {}

bool LineScanner::Fill() {
  if (eof_ || err_) return false;
  size_t kept = end_ - pos_;
  if (kept > 0 && pos_ > 0) std::memmove(buf_.get(), buf_.get() + pos_, kept);
  pos_ = 0;
  end_ = kept;
  size_t got = 0;
  Error err = source_.Read(buf_.get() + end_, cap_ - kept, &got);
  if (err) {
    err_ = std::move(err);
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineScanner::Scan(std::string_view* line) {
  for (;;) {
    if (err_) return false;
    const char* start = buf_.get() + pos_;
    size_t avail = end_ - pos_;
    const void* nl =
        scanned_ < avail ? std::memchr(start + scanned_, '\n', avail - scanned_) : nullptr;
    size_t len = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
    // With its line feed a line may hold max_ bytes; a part without one
    // that already fills max_ bytes can only grow past the limit.
    if (nl != nullptr ? len + 1 > max_ : avail >= max_) {
      err_ = Error::New("line " + std::to_string(lines_) + " too long: a line holds at most " +
                        std::to_string(max_) + " bytes with its line end");
      return false;
    }
    if (nl == nullptr && !eof_) {
      scanned_ = avail;
      if (!Fill() && !eof_) return false;
      continue;
    }
    if (nl == nullptr && avail == 0) return false;  // the end, after a final line feed
    size_t n = len;
    if (n > 0 && start[n - 1] == '\r') --n;
    *line = std::string_view(start, n);
    pos_ += nl != nullptr ? len + 1 : len;
    scanned_ = 0;
    ++lines_;
    return true;
  }
}

bool LineScanner::HasMore() {
  for (;;) {
    if (err_) return false;
    if (pos_ < end_) return true;
    if (!Fill()) return false;
  }
}

LineByLineJSONStream::LineByLineJSONStream(json::ByteSource& source, size_t chunk_size)
    : scanner_(source, kMaxLineSize, chunk_size) {}

const TypeDescriptor* LineByLineJSONStream::Type() {
  static const TypeDescriptor* const type =
      typedesc::DeclareStream(ValueKind::Reference, "LineByLineJSONStream");
  return type;
}

Error LineByLineJSONStream::NextValue(Value* out) {
  *out = Value();
  if (eof_) return EndOfStream();
  std::string_view line;
  if (!scanner_.Scan(&line)) {
    if (scanner_.err()) return scanner_.err();
    eof_ = true;
    return EndOfStream();
  }
  Error err = decoder_.Decode(line, out);
  size_t i = i_++;
  if (err) return Error::New("decoding json line " + std::to_string(i) + ": " + err.Message());
  return Error();
}

bool LineByLineJSONStream::More() { return !eof_ && scanner_.HasMore(); }

const TypeDescriptor* singleValueStream::Type() {
  static const TypeDescriptor* const type =
      typedesc::DeclareStream(ValueKind::Reference, "singleValueStream");
  return type;
}

Error singleValueStream::NextValue(Value* out) {
  *out = Value();
  if (eof_) return EndOfStream();
  if (!partnerStream_.More()) {
    eof_ = true;
    return EndOfStream();
  }
  if (valueSet_) {
    *out = value_;
    return Error();
  }
  Value v;
  Error err = stream_.NextValue(&v);
  if (err) return err;
  value_ = v;
  valueSet_ = true;
  *out = v;
  return Error();
}

namespace {

// The lines of one part of a block, decoded by one task into an arena of
// their own, which dies with the piece once every position in it is shown.
struct LinePiece {
  const char* begin = nullptr;  // the part's bytes, whole lines
  const char* end = nullptr;
  std::unique_ptr<json::DocumentDecoder> decoder;
  std::vector<Value> values;  // the lines before the first failing one
  size_t lines = 0;           // the lines of the part
  size_t first = 0;           // the stream position of its first line
  // The first failing line, counted in the part: a line too long (no
  // message) or one that does not decode.
  size_t failed = SIZE_MAX;
  bool too_long = false;
  std::string message;

  void Decode() {
    decoder = std::make_unique<json::DocumentDecoder>();
    for (const char* p = begin; p < end; ++lines) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* stop = nl != nullptr ? nl : end;
      size_t n = static_cast<size_t>(stop - p);
      // As LineScanner counts it: a line holds less than kMaxLineSize bytes
      // before its line end.
      if (n >= kMaxLineSize) {
        failed = lines;
        too_long = true;
        return;
      }
      if (n > 0 && p[n - 1] == '\r') --n;
      Value v;
      Error err = decoder->Decode(std::string_view(p, n), &v);
      if (err) {
        failed = lines;
        message = err.Message();
        return;
      }
      values.push_back(v);
      p = nl != nullptr ? nl + 1 : end;
    }
  }
};

Error TooLong(size_t line) {
  return Error::New("line " + std::to_string(line) + " too long: a line holds at most " +
                    std::to_string(kMaxLineSize) + " bytes with its line end");
}

// One input of the comparison: its blocks, read in turn, and the decoded
// pieces whose positions are not all shown yet.
class LineSide {
 public:
  explicit LineSide(json::ByteSource& source) : source_(source) {}

  // Whether the side has given its last position (an end or a failure).
  bool finished() const { return finished_; }
  // The positions decoded so far; every one below holds a value, except
  // the failing one, fail_at().
  size_t known() const { return known_; }
  // The failing position (SIZE_MAX: none) and its error.
  size_t fail_at() const { return fail_at_; }
  const Error& err() const { return err_; }
  // The decoded positions not yet compared, from `done` on.
  size_t pending(size_t done) const { return known_ - std::min(known_, done); }

  // Reads the next block (about `bytes` bytes, ending at a line end) and
  // cuts its lines into tasks of about `piece_bytes` bytes, appended to
  // `tasks` (the block stays alive with the side until they are taken in).
  void ReadBlock(size_t bytes, size_t piece_bytes, std::vector<LinePiece*>& tasks) {
    // A line longer than a block makes the next one twice as long, so that
    // no byte is carried over more than a few times.
    const size_t limit = carry_.size() + std::max(bytes, carry_.size());
    std::unique_ptr<char[]> block(new char[limit]);
    std::memcpy(block.get(), carry_.data(), carry_.size());
    size_t size = carry_.size();
    carry_.clear();
    bool eof = false;
    Error read_err;
    while (size < limit) {
      size_t got = 0;
      Error err = source_.Read(block.get() + size, limit - size, &got);
      if (err) {
        read_err = std::move(err);
        break;
      }
      if (got == 0) {
        eof = true;
        break;
      }
      size += got;
    }
    const char* data = block.get();
    size_t whole = size;
    if (!eof) {
      const void* last = size > 0 ? memrchr(data, '\n', size) : nullptr;
      whole = last != nullptr ? static_cast<size_t>(static_cast<const char*>(last) - data) + 1 : 0;
      carry_.assign(data + whole, size - whole);
    }
    for (size_t at = 0; at < whole;) {
      size_t stop = std::min(whole, at + piece_bytes);
      if (stop < whole) {
        // The part ends with the line that crosses its size (the last line
        // of the input may have no line end).
        const void* nl = std::memchr(data + stop - 1, '\n', whole - (stop - 1));
        stop = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : whole;
      }
      auto& piece = pieces_.emplace_back(std::make_unique<LinePiece>());
      piece->begin = data + at;
      piece->end = data + stop;
      tasks.push_back(piece.get());
      at = stop;
    }
    blocks_.push_back(std::move(block));
    // What the line after the block's whole lines meets: the end of the
    // input, a part already too long for a line, or a read failure.
    if (eof) {
      end_ = true;
    } else if (carry_.size() >= kMaxLineSize) {
      tail_err_ = 1;
    } else if (read_err) {
      tail_err_ = 2;
      tail_read_err_ = std::move(read_err);
    }
  }

  // Takes in the pieces just decoded: numbers their lines and notes the
  // first failure, after which the side gives nothing more.
  void TakeDecoded() {
    blocks_.clear();
    for (; taken_ < pieces_.size(); ++taken_) {
      LinePiece& p = *pieces_[taken_];
      if (finished_) {
        p.values.clear();
        p.decoder.reset();
        continue;
      }
      p.first = known_;
      if (p.failed != SIZE_MAX) {
        Fail(known_ + p.failed,
             p.too_long ? TooLong(known_ + p.failed)
                        : Error::New("decoding json line " + std::to_string(known_ + p.failed) +
                                     ": " + p.message));
        known_ += p.failed;
        continue;
      }
      known_ += p.lines;
    }
    if (finished_) return;
    if (tail_err_ == 1) {
      Fail(known_, TooLong(known_));
    } else if (tail_err_ == 2) {
      Fail(known_, std::move(tail_read_err_));
    } else if (end_) {
      finished_ = true;
    }
  }

  // The value at `position` (REQUIRES: below known() and not failing), and
  // a cursor to look up the next one fast.
  const Value* At(size_t position, size_t& cursor) const {
    while (cursor + 1 < live_.size() && live_[cursor + 1]->first <= position) ++cursor;
    const LinePiece& p = *live_[cursor];
    return &p.values[position - p.first];
  }
  // The cursor of the first lookup from `position` on.
  size_t CursorFor(size_t position) const {
    size_t lo = 0, hi = live_.size();
    while (hi - lo > 1) {
      size_t mid = (lo + hi) / 2;
      (live_[mid]->first <= position ? lo : hi) = mid;
    }
    return lo;
  }
  // Makes the taken-in pieces available to At().
  void Publish() {
    for (; published_ < taken_; ++published_) {
      LinePiece* p = pieces_[published_].get();
      if (p->decoder != nullptr && !p->values.empty()) live_.push_back(p);
    }
  }
  // Frees the pieces whose positions are all below `done`.
  void Release(size_t done) {
    size_t drop = 0;
    while (drop < live_.size() && live_[drop]->first + live_[drop]->values.size() <= done) {
      ++drop;
    }
    if (drop == 0) return;
    live_.erase(live_.begin(), live_.begin() + static_cast<std::ptrdiff_t>(drop));
    // The owning list keeps pieces in order: those before the first live
    // one (or all that are published, when none is) are done with.
    const LinePiece* keep = live_.empty() ? nullptr : live_.front();
    size_t n = 0;
    while (n < published_ && pieces_[n].get() != keep) ++n;
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(n));
    taken_ -= n;
    published_ -= n;
  }

 private:
  void Fail(size_t position, Error err) {
    finished_ = true;
    fail_at_ = position;
    err_ = std::move(err);
  }

  json::ByteSource& source_;
  std::string carry_;  // the start of a line that goes on in the next block
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<LinePiece>> pieces_;
  size_t taken_ = 0;      // pieces_[0, taken_) are numbered
  size_t published_ = 0;  // pieces_[0, published_) were offered to live_
  std::vector<LinePiece*> live_;
  size_t known_ = 0;
  bool end_ = false;
  int tail_err_ = 0;  // 1: a line too long, 2: a read failure
  Error tail_read_err_;
  bool finished_ = false;
  size_t fail_at_ = SIZE_MAX;
  Error err_;
};

}  // namespace

LineStreamResult CompareLineStreams(json::ByteSource& lhs, json::ByteSource& rhs,
                                    const Value& lhs_value, const diff::config& c,
                                    const diff::Output& output, bool report,
                                    const LineStreamKnobs& knobs) {
  LineStreamResult result;
  const size_t cpus = UsableCpus();
  const size_t block = knobs.block_bytes != 0
                           ? knobs.block_bytes
                           : std::max<size_t>(4 << 20, cpus * knobs.piece_bytes * 2);
  LineSide sides[2] = {LineSide(lhs), LineSide(rhs)};
  size_t done = 0;
  std::vector<LinePiece*> tasks;
  for (;;) {
    // Read: each side that holds no more waiting positions than the other.
    tasks.clear();
    for (int s = 0; s < 2; ++s) {
      LineSide& side = sides[s];
      const LineSide& other = sides[1 - s];
      if (side.finished()) continue;
      if (!other.finished() && side.pending(done) > other.pending(done)) continue;
      side.ReadBlock(block, knobs.piece_bytes, tasks);
    }
    // Decode the blocks' lines.
    std::atomic<size_t> next_task{0};
    RunPieces(std::min(tasks.size(), PiecesFor(tasks.size(), 1)), [&](size_t) {
      for (size_t t; (t = next_task.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
        tasks[t]->Decode();
      }
    });
    for (LineSide& side : sides) {
      side.TakeDecoded();
      side.Publish();
    }
    // Compare the positions that both sides know of.
    size_t hi = SIZE_MAX;
    size_t counts[2];
    for (int s = 0; s < 2; ++s) {
      const LineSide& side = sides[s];
      counts[s] = side.fail_at() != SIZE_MAX ? side.fail_at() : side.known();
      if (!side.finished()) hi = std::min(hi, side.known());
      if (side.fail_at() != SIZE_MAX) hi = std::min(hi, side.fail_at());
    }
    if (hi == SIZE_MAX) hi = std::max(counts[0], counts[1]);  // both ended
    // A stream differ holds fewer positions than this.
    bool too_large = hi >= diff::kStreamPositions;
    if (too_large) hi = diff::kStreamPositions;
    if (hi > done) {
      size_t n = hi - done;
      size_t pieces = (n + knobs.positions_per_piece - 1) / knobs.positions_per_piece;
      std::vector<std::unique_ptr<diff::StreamText>> runs(pieces);
      std::vector<Error> errs(pieces);
      std::atomic<size_t> next_piece{0};
      RunPieces(std::min(pieces, PiecesFor(pieces, 1)), [&](size_t) {
        std::unique_ptr<diff::StreamRenderer> renderer;
        for (size_t k; (k = next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
          if (renderer == nullptr)
            renderer = std::make_unique<diff::StreamRenderer>(c, output, report);
          size_t from = done + k * knobs.positions_per_piece;
          size_t to = std::min(hi, from + knobs.positions_per_piece);
          auto run = std::make_unique<diff::StreamText>();
          size_t cursor[2] = {0, 0};
          for (int s = 0; s < 2; ++s) {
            if (from < counts[s]) cursor[s] = sides[s].CursorFor(from);
          }
          for (size_t p = from; p < to; ++p) {
            const Value* l = p < counts[0] ? sides[0].At(p, cursor[0]) : nullptr;
            const Value* r = p < counts[1] ? sides[1].At(p, cursor[1]) : nullptr;
            Error err = renderer->Add(p, l, r, *run);
            if (err) {
              errs[k] = std::move(err);
              break;
            }
          }
          runs[k] = std::move(run);
        }
      });
      for (size_t k = 0; k < pieces; ++k) {
        if (errs[k]) {
          result.err = std::move(errs[k]);
          return result;
        }
        result.differs |= runs[k]->differs;
        result.runs.push_back(std::move(runs[k]));
      }
      if (result.differs) {
        // Only an identical stream is shown from its leaves.
        for (auto& run : result.runs) {
          if (run->leaves.empty() && run->alt_text.empty()) continue;
          run->leaves = {};
          run->alt_text = {};
        }
      }
      done = hi;
      for (LineSide& side : sides) side.Release(done);
    }
    if (too_large) {
      result.err = diff::StreamTooLarge(lhs_value);
      return result;
    }
    // A failure of the right stream counts once the left one has said what
    // it holds at that position: its own failure there comes first.
    const LineSide& left = sides[0];
    if (left.fail_at() == done) {
      result.err = left.err();
      return result;
    }
    if (sides[1].fail_at() == done && (left.finished() || left.known() > done)) {
      result.err = sides[1].err();
      return result;
    }
    if (sides[0].finished() && sides[1].finished() && done == std::max(counts[0], counts[1])) {
      return result;
    }
  }
}

bool ParallelLinesApply(const config& cfg) {
  return cfg.Stream && cfg.StreamLines && !cfg.StreamValidate && !cfg.IgnoreExcess &&
         !cfg.IgnoreValues && !cfg.StreamIgnoreExcess && cfg.Ignore.Patterns().empty();
}

namespace {

// Standard output as a rendering's sink, remembering why a write failed.
class StdoutSink final : public diff::Sink {
 public:
  bool Write(std::string_view data) override {
    if (term::WriteAll(1, data)) return true;
    error_ = errno;
    return false;
  }
  int error() const { return error_; }

 private:
  int error_ = 0;
};

}  // namespace

void RunLineStreams(const config& cfg, StreamFile& lhs, StreamFile& rhs) {
  std::vector<diff::ConfigOpt> opts;
  if (cfg.UseSliceMyers) opts.push_back(diff::UseSliceMyers());
  auto [c, config_err] = diff::StreamConfig(opts);
  auto fail = [](const Error& err) {
    term::WriteAll(2, "Error: diff failed: " + err.Message() + "\n");
    std::exit(Code(Status::kFailure));
  };
  if (config_err) fail(config_err);
  diff::Output output;
  output.Indent = cfg.Indent;
  output.ShowTypes = cfg.ShowTypes;
  output.Colorized = cfg.Colorized;
  output.JSON = cfg.JSON;
  output.JSONValues = cfg.JSONValues;
  output.TerminalSafe = cfg.TerminalSafe;
  LineStreamResult result =
      CompareLineStreams(*lhs.source, *rhs.source, lhs.value, c, output, cfg.OutputReport);
  if (result.err) fail(result.err);
  StdoutSink out;
  if (cfg.OutputReport) {
    for (const auto& run : result.runs) {
      if (!run->text.empty() && !out.Write(run->text)) ExitWriteFailed(out.error());
    }
  } else {
    std::vector<const diff::StreamText*> runs;
    runs.reserve(result.runs.size());
    for (const auto& run : result.runs) runs.push_back(run.get());
    if (!diff::WriteStreamRendering(out, runs, output)) ExitWriteFailed(out.error());
  }
  if (!result.differs) {
    ::close(rhs.fd);
    ::close(lhs.fd);
  }
  // The rendered text dies with the process.
  std::exit(Code(result.differs ? Status::kDiffer : Status::kIdentical));
}

void StreamFile::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

StreamFile parseStream(const std::string& path, bool lineByLine) {
  StreamFile file;
  do {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    term::WriteAll(2, "Error: cannot open " + path + "\n");
    std::exit(Code(Status::kCannotOpen));
  }
  file.source = std::make_unique<json::FdSource>(file.fd, path);
  if (lineByLine) {
    auto s = std::make_unique<LineByLineJSONStream>(*file.source);
    file.more = s.get();
    file.value = s->AsValue();
    file.stream = std::move(s);
  } else {
    auto s = std::make_unique<json::JSONStream>(*file.source);
    file.more = s.get();
    file.value = s->AsValue();
    file.stream = std::move(s);
  }
  return file;
}

}  // namespace kestrel::cli
