// JSONStream: the successive top-level JSON values of a byte source as a
// Stream for the comparison engine.
//
//   int fd = open(path, O_RDONLY);
//   json::JSONStream left(fd);            // reads nothing yet
//   ...
//   auto [root, err] = diff::Diff(left.AsValue(), right.AsValue());
//
// The input is read in chunks of a bounded size, never whole, so pipes and
// process substitutions work. Values need no separator where the boundary
// is plain ("1 2" and "[1][2]" give two values, "12" one) and decode as
// whole documents do (json.h): duplicate keys, U+FFFD, the depth limit and
// numbers alike. Every value lives in one arena owned by the stream, valid
// as long as the stream.
#ifndef KESTREL_JSON_STREAM_H_
#define KESTREL_JSON_STREAM_H_

#include <cstddef>

#include "kestrel/byte_source.h"
#include "kestrel/cxx20.h"
#include "kestrel/error.h"
#include "kestrel/json.h"
#include "kestrel/stream.h"
#include "kestrel/type.h"
#include "kestrel/value.h"

namespace kestrel::json {

class JSONStream final : public Stream, public HasMore {
 public:
  // Reads `fd` (borrowed: it stays open and owned by the caller) in chunks
  // of `chunk_size` bytes.
  explicit JSONStream(int fd, size_t chunk_size = kDefaultChunkSize);
  // Reads `source` (borrowed; it must outlive the stream).
  explicit JSONStream(ByteSource& source, size_t chunk_size = kDefaultChunkSize);

  // Returns the next value, or EndOfStream() (for good) once only white
  // space is left. Any other error is a read failure: a syntax error (the
  // reader's "invalid character ..." messages), "unexpected EOF" for an
  // input that ends inside a value, an out-of-range number, or the source's
  // read error.
  Error NextValue(Value* out) override;

  // Returns true iff the next byte that is not white space exists, could be
  // read and is neither ']' nor '}'. Consumes nothing of a value.
  bool More() override;

  // This stream as a value for the engine (of type Type()).
  Value AsValue() { return Value::FromPointer(Type(), static_cast<Stream*>(this)); }
  // The stream type of JSONStream values, labelled "JSONStream".
  static const TypeDescriptor* Type();

  // Returns the bytes the stream's arena has reserved so far.
  size_t ArenaBytes() const { return decoder_.ArenaBytes(); }

 private:
  StreamDecoder decoder_;
  bool eof_ = false;
};

}  // namespace kestrel::json

#endif  // KESTREL_JSON_STREAM_H_
