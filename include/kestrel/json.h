// The JSON reader: whole documents and streams of values, decoded into the
// value model of value/value.h.
//
// null becomes the null Value, true and false Bool, numbers Float64 (the
// nearest binary64 value), strings String, arrays typedesc::JsonArray() and
// objects typedesc::JsonObject() with members sorted by key bytes and unique
// keys (of a repeated key the later member wins). Decoded text is always
// valid UTF-8: every byte of a string that is not valid UTF-8, and every
// \u escape of a lone surrogate, becomes U+FFFD. Keys of equal text within
// one document share their storage (for the first 65536 distinct keys).
//
// Syntax errors read "invalid character 'c' <where>" (for example "after
// object key"); input that ends inside a value gives "unexpected end of JSON
// input" for documents and "unexpected EOF" for streams. A number beyond the
// range of binary64 gives "number <text> is out of range for float64", but
// only when the input has no syntax error. Arrays and objects may nest at
// most 10000 levels deep.
#ifndef KESTREL_JSON_H_
#define KESTREL_JSON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kestrel/arena.h"
#include "kestrel/builder.h"
#include "kestrel/byte_source.h"
#include "kestrel/cxx20.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::json {

namespace internal {
class Parser;
}  // namespace internal

// The size of the pieces in which files are read.
inline constexpr size_t kDefaultChunkSize = 128 * 1024;

// How a document is decoded.
struct DecodeOptions {
  // Exact values: numbers become typedesc::JsonNumber() values, which keep
  // the text they were written with and compare by exact decimal value, and
  // objects typedesc::JsonOrderedObject() values, which also keep the order
  // their members were written in (DocumentOrder). Off, the reader works
  // as it always has, at the same speed.
  bool exact = false;
  // At most this many threads decode one large regular file (its pieces
  // side by side), with exact values or without; 0: as many as the CPUs
  // the process may use.
  size_t threads = 0;
};

// The text the exact number `v` was written with.
// REQUIRES: v's type is typedesc::JsonNumber().
std::string_view NumberText(const Value& v);
// Sets *out to the exact number written as `text`, stored in `arena`;
// returns false, leaving *out alone, when `text` is not a JSON number.
bool MakeNumber(Arena& arena, std::string_view text, Value* out);

// For an object of typedesc::JsonOrderedObject(): the indices (in key order, as
// Value::StringKey and StringValues index them) of its members in the
// order they were written (order[j] is the j-th member as written; of a
// repeated key, the kept member sits where the last one was written); null
// when that order is key order. Null for every other object.
const uint32_t* DocumentOrder(const Value& object);
// Builds an object of typedesc::JsonOrderedObject() in `arena` from `n` members in
// the order given, which becomes its document order. REQUIRES: the keys are
// unique. The key bytes are copied; the values are not.
Value MakeOrderedObject(Arena& arena, const std::string_view* keys, const Value* values, size_t n);

struct DecodeResult {
  Document doc;  // doc.arena is set iff error is empty
  Error error;
};

// Decodes `bytes` as exactly one JSON value with only space, tab, CR and LF
// around it. The bytes are not referred to afterwards.
DecodeResult Decode(std::string_view bytes);
DecodeResult Decode(std::string_view bytes, const DecodeOptions& options);

struct FileResult {
  Document doc;  // doc.arena is set iff error is empty
  Error error;
  // Set when opening or reading the file failed (a directory, for example);
  // error then says why, led by the path ("data.json: open error: No such
  // file or directory"). Also set when a syntax error came first in a
  // regular file but the rest of it could not be read; any other input is
  // read no further than its syntax error.
  bool read_failed = false;
};

// Reads the file at `path` in chunks of `chunk_size` bytes and decodes it as
// Decode does.
FileResult DecodeFile(const std::string& path, size_t chunk_size = kDefaultChunkSize);
FileResult DecodeFile(const std::string& path, const DecodeOptions& options,
                      size_t chunk_size = kDefaultChunkSize);

// Reads the open file `fd` from its current offset to its end in chunks of
// `chunk_size` bytes and decodes it as DecodeFile does, but for the path
// that leads a read error's message. `fd` is borrowed: it stays open and
// owned by the caller.
FileResult DecodeFd(int fd, size_t chunk_size = kDefaultChunkSize);
FileResult DecodeFd(int fd, const DecodeOptions& options, size_t chunk_size = kDefaultChunkSize);

// Successive top-level values read from a file descriptor: "1 2 3" gives
// three values, "[1][2]" two and "12" one. Values need no separator where
// the boundary is plain; a value ends where the grammar says it does, so
// "1x" gives the number 1 and then the error for 'x' ("looking for
// beginning of value"). After an error, every later call returns the same
// error. All values live in one arena owned by the decoder.
class StreamDecoder {
 public:
  // Reads `fd`, which stays open and owned by the caller, in chunks of
  // `chunk_size` bytes.
  explicit StreamDecoder(int fd, size_t chunk_size = kDefaultChunkSize);
  // Reads `source` (borrowed; it must outlive the decoder) in chunks of
  // `chunk_size` bytes.
  explicit StreamDecoder(ByteSource& source, size_t chunk_size = kDefaultChunkSize);
  // Decodes the bytes `bytes`, which must outlive the decoder, as a whole
  // input: its end is the end of the stream.
  explicit StreamDecoder(std::string_view bytes);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes the next value into *out, which stays valid as long as the
  // decoder. Returns the empty error, or EndOfInput() when only white space
  // was left, a syntax error, "unexpected EOF" when the input ends inside a
  // value, an out-of-range number (the value was read completely; the next
  // call goes on after it) or a read error.
  Error Next(Value* out);

  // Returns true iff another value follows: the next byte that is not white
  // space exists, could be read, and is not ']' or '}'. Consumes nothing
  // that a value consists of.
  bool More();

  // The error that marks the end of the input (compare with Error::Is).
  static const Error& EndOfInput();

  // Returns the bytes the decoder's arena has reserved so far.
  size_t ArenaBytes() const { return arena_->BytesReserved(); }

 private:
  std::unique_ptr<Arena> arena_;
  std::unique_ptr<internal::Parser> parser_;
  Error done_;  // the sticky end or error
};

// Decodes one whole document after another, each as Decode does, into one
// arena owned by the decoder, so that many small documents (the lines of a
// file, say) cost no arena and no key table each.
class DocumentDecoder {
 public:
  DocumentDecoder();
  ~DocumentDecoder();
  DocumentDecoder(const DocumentDecoder&) = delete;
  DocumentDecoder& operator=(const DocumentDecoder&) = delete;

  // Decodes `bytes` as exactly one JSON value with only white space around
  // it into *out, which stays valid as long as the decoder (the bytes are
  // not referred to afterwards). Returns the empty error or Decode's error;
  // *out is null after an error.
  Error Decode(std::string_view bytes, Value* out);

  // Returns the bytes the decoder's arena has reserved so far.
  size_t ArenaBytes() const { return arena_->BytesReserved(); }

 private:
  std::unique_ptr<Arena> arena_;
  std::unique_ptr<internal::Parser> parser_;
};

}  // namespace kestrel::json

#endif  // KESTREL_JSON_H_
