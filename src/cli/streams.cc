#include "cli/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/pages.h"
#include "base/parallel.h"
#include "cli/app.h"
#include "cli/fatal.h"
#include "cli/status.h"
#include "cli/stream_scan.h"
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

// The rest of an input that decodes in order with the stream decoder, as
// it would without the parallel path: the bytes read already and not yet
// decoded, then the source from where it stands (or the end, or the read
// failure, that it met already).
class RestSource final : public json::ByteSource {
 public:
  RestSource(std::string bytes, json::ByteSource& source, bool eof, Error err)
      : bytes_(std::move(bytes)), source_(source), eof_(eof), err_(std::move(err)) {}

  Error Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (pos_ < bytes_.size()) {
      size_t k = std::min(n, bytes_.size() - pos_);
      std::memcpy(buf, bytes_.data() + pos_, k);
      pos_ += k;
      if (pos_ == bytes_.size()) bytes_ = std::string();
      *got = k;
    } else if (err_) {
      return err_;
    } else if (!eof_) {
      Error err = source_.Read(buf, n, got);
      if (err) return err;
      if (*got == 0) eof_ = true;
    }
    handed_ += *got;
    return Error();
  }

  // The bytes not handed out yet from what was read before.
  std::string_view Pending() const { return std::string_view(bytes_).substr(pos_); }
  bool eof() const { return eof_; }
  const Error& err() const { return err_; }
  // The bytes handed out so far.
  size_t handed() const { return handed_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  json::ByteSource& source_;
  bool eof_;
  Error err_;
  size_t handed_ = 0;
};

// An input's rest decoded in order: its source and its one decoder.
struct Sequential {
  Sequential(std::string bytes, json::ByteSource& source, bool eof, Error err)
      : rest(std::move(bytes), source, eof, std::move(err)), decoder(rest) {}
  RestSource rest;
  json::StreamDecoder decoder;
};

// One part of a block decoded by one task into an arena of its own, which
// dies with the piece once every position in it is shown: whole lines, or
// top-level values between two cuts of the pre-scan. Or, once an input
// decodes in order, the next values of its rest.
struct StreamPiece {
  const char* begin = nullptr;  // the part's bytes
  const char* end = nullptr;
  StreamSplit split = StreamSplit::kLines;
  Sequential* sequential = nullptr;  // set: the next values of the rest
  size_t budget = 0;                 // ... about this many bytes of them
  std::unique_ptr<json::DocumentDecoder> lines_decoder;
  std::unique_ptr<json::StreamDecoder> values_decoder;
  std::vector<Value> values;  // the positions before the first failing one
  size_t lines = 0;           // the lines of the part
  size_t first = 0;           // the stream position of its first value
  // Lines: the first failing line, counted in the part: a line too long
  // (no message) or one that does not decode.
  size_t failed = SIZE_MAX;
  bool too_long = false;
  std::string message;
  // Values: the part does not decode on its own (its values are dropped).
  bool broke = false;
  // The rest: its failure after the values, or its end.
  Error rest_err;
  bool rest_end = false;

  void Decode() {
    if (sequential != nullptr) {
      DecodeRest();
    } else if (split == StreamSplit::kLines) {
      DecodeLines();
    } else {
      DecodeValues();
    }
  }

  void DecodeLines() {
    lines_decoder = std::make_unique<json::DocumentDecoder>();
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
      Error err = lines_decoder->Decode(std::string_view(p, n), &v);
      if (err) {
        failed = lines;
        message = err.Message();
        return;
      }
      values.push_back(v);
      p = nl != nullptr ? nl + 1 : end;
    }
  }

  // Any error (one that the whole input would give at this place or not)
  // sends the part to the decoder in order, which says what it is.
  void DecodeValues() {
    values_decoder = std::make_unique<json::StreamDecoder>(
        std::string_view(begin, static_cast<size_t>(end - begin)));
    for (;;) {
      Value v;
      Error err = values_decoder->Next(&v);
      if (err.Is(json::StreamDecoder::EndOfInput())) return;
      if (err) {
        broke = true;
        values.clear();
        values_decoder.reset();
        return;
      }
      values.push_back(v);
    }
  }

  void DecodeRest() {
    const size_t start = sequential->rest.handed();
    while (sequential->rest.handed() - start < budget) {
      Value v;
      Error err = sequential->decoder.Next(&v);
      if (err.Is(json::StreamDecoder::EndOfInput())) {
        rest_end = true;
        return;
      }
      if (err) {
        rest_err = std::move(err);
        return;
      }
      values.push_back(v);
    }
  }
};

Error TooLong(size_t line) {
  return Error::New("line " + std::to_string(line) + " too long: a line holds at most " +
                    std::to_string(kMaxLineSize) + " bytes with its line end");
}

// One input of the comparison: its blocks, read in turn, and the decoded
// pieces whose positions are not all shown yet.
class StreamSide {
 public:
  StreamSide(json::ByteSource& source, StreamSplit split, size_t max_carry)
      : source_(source), split_(split), max_carry_(max_carry) {}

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

  // Reads the next block (about `bytes` bytes, ending at a line end or a
  // cut between values) and cuts it into tasks of about `piece_bytes`
  // bytes, appended to `tasks` (the block stays alive with the side until
  // they are taken in). Once the side decodes in order, its one task
  // decodes the values of about `bytes` more bytes.
  void ReadBlock(size_t bytes, size_t piece_bytes, std::vector<StreamPiece*>& tasks) {
    if (sequential_ != nullptr) {
      StreamPiece& piece = *pieces_.emplace_back(std::make_unique<StreamPiece>());
      piece.sequential = sequential_.get();
      piece.budget = bytes;
      tasks.push_back(&piece);
      return;
    }
    // A line or value longer than a block makes the next one twice as
    // long, so that no byte is carried over more than a few times.
    const size_t limit = carry_.size() + std::max(bytes, carry_.size());
    Block block(MapHugeBlock(limit), BlockUnmap{limit});
    std::memcpy(block.get(), carry_.data(), carry_.size());
    const size_t scanned = carry_.size();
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
    cuts_.clear();
    if (split_ == StreamSplit::kLines) {
      if (!eof) {
        const void* last = size > 0 ? memrchr(data, '\n', size) : nullptr;
        whole =
            last != nullptr ? static_cast<size_t>(static_cast<const char*>(last) - data) + 1 : 0;
        carry_.assign(data + whole, size - whole);
      }
      for (size_t at = 0; at < whole;) {
        size_t stop = std::min(whole, at + piece_bytes);
        if (stop < whole) {
          // The part ends with the line that crosses its size (the last
          // line of the input may have no line end).
          const void* nl = std::memchr(data + stop - 1, '\n', whole - (stop - 1));
          stop =
              nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : whole;
        }
        cuts_.push_back(stop);
        at = stop;
      }
    } else {
      scanner_.Scan(data, scanned, size, piece_bytes, &cuts_);
      if (!eof || read_err || scanner_.broken()) whole = cuts_.empty() ? 0 : cuts_.back();
      if (whole == size && !read_err) {
        end_ = eof;
      } else if (eof || read_err || scanner_.broken() || size - whole > max_carry_) {
        // What follows the last cut decodes in order: an end or a failure
        // to meet there as the decoder would, a scan that lost its way, or
        // a value too long to wait for.
        sequential_ = std::make_unique<Sequential>(std::string(data + whole, size - whole), source_,
                                                   eof, std::move(read_err));
      } else {
        carry_.assign(data + whole, size - whole);
      }
      if (!cuts_.empty() && cuts_.back() > whole) cuts_.pop_back();
      if (whole > 0 && (cuts_.empty() || cuts_.back() < whole)) cuts_.push_back(whole);
    }
    size_t at = 0;
    for (size_t stop : cuts_) {
      auto& piece = pieces_.emplace_back(std::make_unique<StreamPiece>());
      piece->begin = data + at;
      piece->end = data + stop;
      piece->split = split_;
      tasks.push_back(piece.get());
      at = stop;
    }
    whole_end_ = data + whole;
    blocks_.push_back(std::move(block));
    if (split_ == StreamSplit::kValues) return;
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

  // Takes in the pieces just decoded: numbers their positions and notes
  // the first failure, after which the side gives nothing more.
  void TakeDecoded() {
    for (; taken_ < pieces_.size(); ++taken_) {
      StreamPiece& p = *pieces_[taken_];
      if (finished_) {
        Drop(p);
        continue;
      }
      p.first = known_;
      if (p.sequential != nullptr) {
        known_ += p.values.size();
        if (p.rest_err) {
          Fail(known_, std::move(p.rest_err));
        } else if (p.rest_end) {
          finished_ = true;
        }
        continue;
      }
      if (p.broke) {
        // This part and all after it decode in order, from its start.
        std::string bytes(p.begin, static_cast<size_t>(whole_end_ - p.begin));
        bool eof = end_;
        Error err;
        if (sequential_ != nullptr) {
          bytes.append(sequential_->rest.Pending());
          eof = sequential_->rest.eof();
          err = sequential_->rest.err();
        } else {
          bytes.append(carry_);
          carry_.clear();
        }
        end_ = false;
        sequential_ = std::make_unique<Sequential>(std::move(bytes), source_, eof, std::move(err));
        for (size_t k = taken_; k < pieces_.size(); ++k) Drop(*pieces_[k]);
        taken_ = pieces_.size();
        break;
      }
      if (p.failed != SIZE_MAX) {
        Fail(known_ + p.failed,
             p.too_long ? TooLong(known_ + p.failed)
                        : Error::New("decoding json line " + std::to_string(known_ + p.failed) +
                                     ": " + p.message));
        known_ += p.failed;
        continue;
      }
      known_ += split_ == StreamSplit::kLines ? p.lines : p.values.size();
    }
    blocks_.clear();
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
    const StreamPiece& p = *live_[cursor];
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
      StreamPiece* p = pieces_[published_].get();
      if (!p->values.empty()) live_.push_back(p);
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
    const StreamPiece* keep = live_.empty() ? nullptr : live_.front();
    size_t n = 0;
    while (n < published_ && pieces_[n].get() != keep) ++n;
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(n));
    taken_ -= n;
    published_ -= n;
  }

 private:
  static void Drop(StreamPiece& p) {
    p.values.clear();
    p.lines_decoder.reset();
    p.values_decoder.reset();
  }

  void Fail(size_t position, Error err) {
    finished_ = true;
    fail_at_ = position;
    err_ = std::move(err);
  }

  json::ByteSource& source_;
  const StreamSplit split_;
  const size_t max_carry_;
  StreamScanner scanner_;
  std::vector<size_t> cuts_;
  std::unique_ptr<Sequential> sequential_;
  std::string carry_;                // the start of a line or value that goes on in the next block
  const char* whole_end_ = nullptr;  // the end of the last block's parts
  // A block is mapped on its own: read on whichever thread takes the task,
  // it would otherwise stay with that thread's heap once freed.
  struct BlockUnmap {
    size_t bytes;
    void operator()(char* p) const { UnmapHugeBlock(p, bytes); }
  };
  using Block = std::unique_ptr<char[], BlockUnmap>;
  std::vector<Block> blocks_;
  std::vector<std::unique_ptr<StreamPiece>> pieces_;
  size_t taken_ = 0;      // pieces_[0, taken_) are numbered
  size_t published_ = 0;  // pieces_[0, published_) were offered to live_
  std::vector<StreamPiece*> live_;
  size_t known_ = 0;
  bool end_ = false;
  int tail_err_ = 0;  // 1: a line too long, 2: a read failure
  Error tail_read_err_;
  bool finished_ = false;
  size_t fail_at_ = SIZE_MAX;
  Error err_;
};

}  // namespace

ParallelStreamResult CompareStreams(StreamSplit split, json::ByteSource& lhs, json::ByteSource& rhs,
                                    const Value& lhs_value, const diff::config& c,
                                    const diff::Output& output, bool report,
                                    const ParallelStreamKnobs& knobs) {
  ParallelStreamResult result;
  const size_t cpus = UsableCpus();
  const size_t block = knobs.block_bytes != 0
                           ? knobs.block_bytes
                           : std::max<size_t>(4 << 20, cpus * knobs.piece_bytes * 2);
  StreamSide sides[2] = {StreamSide(lhs, split, knobs.max_carry),
                         StreamSide(rhs, split, knobs.max_carry)};
  size_t done = 0;
  std::vector<StreamPiece*> tasks;
  std::vector<StreamPiece*> side_tasks[2];
  // Which sides read next, once `done` positions are compared: each side
  // that holds no more waiting positions than the other.
  bool reads[2];
  auto plan_reads = [&](size_t done_then) {
    for (int s = 0; s < 2; ++s) {
      const StreamSide& side = sides[s];
      const StreamSide& other = sides[1 - s];
      reads[s] = !side.finished() &&
                 (other.finished() || side.pending(done_then) <= other.pending(done_then));
      side_tasks[s].clear();
    }
  };
  auto read = [&](size_t s) { sides[s].ReadBlock(block, knobs.piece_bytes, side_tasks[s]); };
  // Both sides read at once when there is enough to read and scan.
  auto both_at_once = [&] {
    return reads[0] && reads[1] && PiecesFor(2 * block, knobs.parallel_bytes, 2) == 2;
  };
  // Whether this round's blocks were read while the last round compared.
  bool read_ahead = false;
  for (;;) {
    if (!read_ahead) {
      plan_reads(done);
      if (both_at_once()) {
        RunPieces(2, read);
      } else {
        for (size_t s = 0; s < 2; ++s) {
          if (reads[s]) read(s);
        }
      }
    }
    read_ahead = false;
    tasks.clear();
    size_t work = 0;
    for (auto& list : side_tasks) {
      for (StreamPiece* t : list) {
        work += t->sequential != nullptr ? t->budget : static_cast<size_t>(t->end - t->begin);
        tasks.push_back(t);
      }
    }
    // Decode the blocks' parts.
    std::atomic<size_t> next_task{0};
    RunPieces(std::min(tasks.size(), PiecesFor(work, knobs.parallel_bytes)), [&](size_t) {
      for (size_t t; (t = next_task.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
        tasks[t]->Decode();
      }
    });
    for (StreamSide& side : sides) {
      side.TakeDecoded();
      side.Publish();
    }
    // Compare the positions that both sides know of.
    size_t hi = SIZE_MAX;
    size_t counts[2];
    for (int s = 0; s < 2; ++s) {
      const StreamSide& side = sides[s];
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
      // The next round's blocks are read while these positions compare:
      // reading touches only what the side reads with, comparing only the
      // published pieces. The reads are the first tasks taken.
      plan_reads(hi);
      read_ahead = true;
      size_t side_reads[2];
      size_t n_reads = 0;
      for (size_t s = 0; s < 2; ++s) {
        if (reads[s]) side_reads[n_reads++] = s;
      }
      size_t threads =
          std::max(PiecesFor(n, knobs.parallel_positions), both_at_once() ? size_t{2} : size_t{1});
      std::atomic<size_t> next_read{0};
      std::atomic<size_t> next_piece{0};
      RunPieces(std::min(n_reads + pieces, threads), [&](size_t) {
        for (size_t r; (r = next_read.fetch_add(1, std::memory_order_relaxed)) < n_reads;) {
          read(side_reads[r]);
        }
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
      for (StreamSide& side : sides) side.Release(done);
    }
    if (too_large) {
      result.err = diff::StreamTooLarge(lhs_value);
      return result;
    }
    // A failure of the right stream counts once the left one has said what
    // it holds at that position: its own failure there comes first.
    const StreamSide& left = sides[0];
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

bool ParallelStreamsApply(const config& cfg) {
  return cfg.Stream && !cfg.StreamValidate && !cfg.IgnoreExcess && !cfg.IgnoreValues &&
         !cfg.StreamIgnoreExcess && cfg.Ignore.Patterns().empty();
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

void RunParallelStreams(const config& cfg, StreamFile& lhs, StreamFile& rhs) {
  std::vector<diff::ConfigOpt> opts;
  if (cfg.UseSliceMyers) opts.push_back(diff::UseSliceMyers());
  auto [c, config_err] = diff::StreamConfig(opts);
  auto fail = [](const Error& err) {
    term::WriteAll(2, "Error: diff failed: " + err.Message() + "\n");
    std::exit(Code(Status::kFailure));
  };
  if (config_err) fail(config_err);
  const diff::Output output = OutputOf(cfg);
  ParallelStreamResult result =
      CompareStreams(cfg.StreamLines ? StreamSplit::kLines : StreamSplit::kValues, *lhs.source,
                     *rhs.source, lhs.value, c, output, cfg.OutputReport);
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
