#include "kestrel/json_stream.h"

namespace kestrel::json {

JSONStream::JSONStream(int fd, size_t chunk_size) : decoder_(fd, chunk_size) {}

JSONStream::JSONStream(ByteSource& source, size_t chunk_size) : decoder_(source, chunk_size) {}

const TypeDescriptor* JSONStream::Type() {
  static const TypeDescriptor* const type =
      typedesc::DeclareStream(ValueKind::Reference, "JSONStream");
  return type;
}

Error JSONStream::NextValue(Value* out) {
  *out = Value();
  if (eof_) return EndOfStream();
  Error err = decoder_.Next(out);
  if (err.Is(StreamDecoder::EndOfInput())) {
    eof_ = true;
    return EndOfStream();
  }
  return err;
}

bool JSONStream::More() { return !eof_ && decoder_.More(); }

}  // namespace kestrel::json
