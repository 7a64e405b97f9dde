#include "cli/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/status.h"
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
