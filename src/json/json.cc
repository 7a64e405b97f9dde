#include "kestrel/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/cpus.h"
#include "json/parser.h"
#include "json/split.h"

namespace kestrel::json {

using internal::Parser;

namespace {

// Reads what is left of the regular file `fd` up to `size` bytes, so that a
// read error after a syntax error can still be told. Holes hold no data
// that could fail to read and are skipped, so a large sparse file costs
// little; `size` is the size the file had when it was opened, so a file that
// keeps growing is not followed. Returns false, with errno set, iff a read
// fails.
bool ReadRest(int fd, off_t size) {
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return true;
  std::unique_ptr<char[]> buf;
  constexpr size_t kPiece = size_t{1} << 20;
  while (pos < size) {
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = pos;               // holes unknown here: read on
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (buf == nullptr) buf.reset(new char[kPiece]);
    while (data < hole) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - data, kPiece));
      ssize_t n = ::pread(fd, buf.get(), want, data);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;  // the file was cut short meanwhile
      data += n;
    }
    pos = hole;
  }
  return true;
}

// Decodes one whole document with `parser` into `arena`; returns the error.
Error DecodeDocument(Parser& parser, Value* root) {
  Parser::Status st = parser.Next(root);
  if (st == Parser::Status::kValue) st = parser.Finish();
  if (st == Parser::Status::kValue) return Error();
  return parser.error();
}

}  // namespace

DecodeResult Decode(std::string_view bytes) { return Decode(bytes, DecodeOptions()); }

DecodeResult Decode(std::string_view bytes, const DecodeOptions& options) {
  DecodeResult result;
  auto arena = std::make_unique<Arena>();
  Parser parser(*arena, Parser::Mode::kDocument, bytes);
  if (options.exact) parser.SetExact();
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
  return DecodeFile(path, DecodeOptions(), chunk_size);
}

FileResult DecodeFile(const std::string& path, const DecodeOptions& options, size_t chunk_size) {
  FileResult result;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = Error::New(path + ": open error: " + std::strerror(errno));
    result.read_failed = true;
    return result;
  }
  result = DecodeFd(fd, options, chunk_size);
  ::close(fd);
  if (result.read_failed) result.error = Error::New(path + ": " + result.error.Message());
  return result;
}

FileResult DecodeFd(int fd, size_t chunk_size) { return DecodeFd(fd, DecodeOptions(), chunk_size); }

FileResult DecodeFd(int fd, const DecodeOptions& options, size_t chunk_size) {
  FileResult result;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<size_t>(st.st_size) >= internal::kMinSplitSize) {
    // A large file decodes in pieces side by side; should that fail, it
    // decodes again from the start as below, for the error it gives.
    internal::SplitOptions split;
    size_t cpus = UsableCpus();
    split.threads = options.threads == 0 ? cpus : std::min(options.threads, cpus);
    split.exact = options.exact;
    off_t begin = ::lseek(fd, 0, SEEK_CUR);
    if (internal::DecodeInPieces(fd, begin, st.st_size, split, &result)) return result;
  }
  auto arena = std::make_unique<Arena>();
  {
    Parser parser(*arena, Parser::Mode::kDocument, fd, chunk_size);
    if (options.exact) parser.SetExact();
    if (regular) parser.ReserveFor(static_cast<size_t>(st.st_size));
    result.error = DecodeDocument(parser, &result.doc.root);
    parser.ReleaseSpare();
    if (parser.read_failed()) {
      result.read_failed = true;
    } else if (!result.error.ok() && regular && !ReadRest(fd, st.st_size)) {
      // A read failure later in the file outweighs the syntax error. Other
      // inputs (pipes, devices, terminals) may never end: the syntax error
      // stands as soon as it is found.
      result.read_failed = true;
      result.error = Error::New(std::string("read error: ") + std::strerror(errno));
    }
  }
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

StreamDecoder::StreamDecoder(std::string_view bytes)
    : arena_(std::make_unique<Arena>()),
      parser_(std::make_unique<Parser>(*arena_, Parser::Mode::kStream, bytes)) {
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
