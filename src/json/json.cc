#include "kestrel/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/parser.h"

namespace kestrel::json {

using internal::Parser;

namespace {

// Decodes one whole document with `parser` into `arena`; returns the error.
Error DecodeDocument(Parser& parser, Value* root) {
  Parser::Status st = parser.Next(root);
  if (st == Parser::Status::kValue) st = parser.Finish();
  if (st == Parser::Status::kValue) return Error();
  return parser.error();
}

}  // namespace

DecodeResult Decode(std::string_view bytes) {
  DecodeResult result;
  auto arena = std::make_unique<Arena>();
  Parser parser(*arena, Parser::Mode::kDocument, bytes);
  parser.ReserveFor(bytes.size());
  result.error = DecodeDocument(parser, &result.doc.root);
  if (result.error.ok()) {
    result.doc.arena = std::move(arena);
  } else {
    result.doc.root = Value();
  }
  return result;
}

FileResult DecodeFile(const std::string& path, size_t chunk_size) {
  FileResult result;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = Error::New(std::string("open error: ") + std::strerror(errno));
    result.read_failed = true;
    return result;
  }
  auto arena = std::make_unique<Arena>();
  {
    Parser parser(*arena, Parser::Mode::kDocument, fd, chunk_size);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      parser.ReserveFor(static_cast<size_t>(st.st_size));
    }
    result.error = DecodeDocument(parser, &result.doc.root);
    if (parser.read_failed()) {
      result.read_failed = true;
    } else if (!result.error.ok() && !parser.Drain()) {
      // A read failure later in the file outweighs the syntax error.
      result.read_failed = true;
      result.error = parser.error();
    }
  }
  ::close(fd);
  if (result.error.ok()) {
    result.doc.arena = std::move(arena);
  } else {
    result.doc.root = Value();
  }
  return result;
}

StreamDecoder::StreamDecoder(int fd, size_t chunk_size)
    : arena_(std::make_unique<Arena>()),
      parser_(std::make_unique<Parser>(*arena_, Parser::Mode::kStream, fd, chunk_size)) {
  parser_->ReserveAsNeeded();
}

StreamDecoder::StreamDecoder(ByteSource& source, size_t chunk_size)
    : arena_(std::make_unique<Arena>()),
      parser_(std::make_unique<Parser>(*arena_, Parser::Mode::kStream, source, chunk_size)) {
  parser_->ReserveAsNeeded();
}

StreamDecoder::~StreamDecoder() = default;

const Error& StreamDecoder::EndOfInput() {
  static const Error* const end = new Error(Error::New("end of input"));
  return *end;
}

Error StreamDecoder::Next(Value* out) {
  *out = Value();
  if (!done_.ok()) return done_;
  switch (parser_->Next(out)) {
    case Parser::Status::kValue:
      if (!parser_->range_error().empty()) {
        *out = Value();
        return Error::New(parser_->range_error());
      }
      return Error();
    case Parser::Status::kEnd:
      done_ = EndOfInput();
      break;
    case Parser::Status::kError:
    case Parser::Status::kReadError:
      done_ = parser_->error();
      break;
  }
  return done_;
}

bool StreamDecoder::More() {
  if (!done_.ok()) return false;
  int c = parser_->Peek();
  return c >= 0 && c != ']' && c != '}';
}

DocumentDecoder::DocumentDecoder()
    : arena_(std::make_unique<Arena>()),
      parser_(std::make_unique<Parser>(*arena_, Parser::Mode::kDocument, std::string_view())) {
  parser_->ReserveAsNeeded();
}

DocumentDecoder::~DocumentDecoder() = default;

Error DocumentDecoder::Decode(std::string_view bytes, Value* out) {
  parser_->Reset(bytes);
  Error err = DecodeDocument(*parser_, out);
  if (err) *out = Value();
  return err;
}

}  // namespace kestrel::json
