// The reader's input window: either one memory span, or a byte source read
// in chunks into a buffer that keeps the unconsumed bytes of a token
// crossing a chunk boundary.
//
// The hot loops keep the window in locals, so that their pointers stay in
// registers, and hand it back only to read more (Extend) or when they stop
// (Save). Internal to the json layer.
#ifndef KESTREL_JSON_INPUT_H_
#define KESTREL_JSON_INPUT_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "kestrel/byte_source.h"
#include "kestrel/error.h"

namespace kestrel::json::internal {

class Input {
 public:
  // The bytes [data, data + size), which must outlive the input.
  explicit Input(std::string_view data) { Reset(data); }
  // Reads `source` (borrowed) in chunks of `chunk_size` bytes.
  Input(ByteSource& source, size_t chunk_size)
      : source_(&source), chunk_size_(chunk_size < 1 ? 1 : chunk_size) {}
  // Reads `fd` (borrowed) in chunks of `chunk_size` bytes.
  Input(int fd, size_t chunk_size);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Makes the bytes [data, data + size) the whole input. Only for an input
  // over memory.
  void Reset(std::string_view data) {
    pos_ = data.data();
    end_ = data.data() + data.size();
    kept_ = nullptr;
    eof_ = true;
  }

  // The window [pos(), end()) as last saved or extended.
  const char* pos() const { return pos_; }
  const char* end() const { return end_; }
  // Records where a caller's copy of the window stands now.
  void Save(const char* pos, const char* end) {
    pos_ = pos;
    end_ = end;
  }
  void set_end(const char* end) { end_ = end; }

  // Reads more input behind the caller's window, whose end is `end`,
  // keeping the bytes from `keep` on (moved to the front of the buffer).
  // Afterwards `keep` and `end` are the kept bytes' new place and the
  // window's new end. Returns false when no byte could be added: at the
  // end of the input, or on a read error (read_failed() then tells).
  bool Extend(const char*& keep, const char*& end) {
    end_ = end;
    bool more = Refill(keep);
    keep = kept_;
    end = end_;
    return more;
  }

  // True once no more input will come.
  bool eof() const { return eof_; }
  bool read_failed() const { return read_failed_; }
  const Error& read_error() const { return read_error_; }

 private:
  // Moves the bytes [keep, end_) to the front of the buffer and reads more;
  // afterwards the kept bytes start at kept_ and the window ends at end_.
  bool Refill(const char* keep);

  ByteSource* source_ = nullptr;  // null: the input is one memory span
  std::unique_ptr<ByteSource> own_source_;
  size_t chunk_size_ = 0;
  // The window [pos_, end_); with a byte source it lies in buf_.
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  const char* kept_ = nullptr;  // where Refill moved the kept bytes
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
  Error read_error_;
};

}  // namespace kestrel::json::internal

#endif  // KESTREL_JSON_INPUT_H_
