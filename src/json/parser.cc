/*
 * Turns JSON text into Values with a state machine built on gotos. NextOf holds the input window
 * in locals, reads keys and scalars through ScanKey and ScanScalar, and gathers them on keys_ and
 * values_, while frames_ records where each open container starts; a closing bracket makes one
 * Value of that stretch. Next reads a whole value, NextPiece a run of elements or members from
 * inside a container. Failures set error_ and return a Status, but a number too large for float64
 * lets the parse go on and waits in range_error_ for Finish.
 */
#include "json/parser.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "base/pages.h"
#include "json/exact.h"
#include "json/number.h"
#include "kestrel/type.h"
#include "text/quote.h"

namespace kestrel::json::internal {

// strings_ keeps a reference to input_, so both work on the same window and a Reset of input_
// needs no matching step for strings_.
Parser::Parser(Arena& arena, Mode mode, std::string_view data)
    : mode_(mode), regions_(arena), key_table_(regions_), input_(data), strings_(input_) {
  Init();
}

Parser::Parser(Arena& arena, Mode mode, int fd, size_t chunk_size)
    : mode_(mode), regions_(arena), key_table_(regions_), input_(fd, chunk_size), strings_(input_) {
  Init();
}

Parser::Parser(Arena& arena, Mode mode, ByteSource& source, size_t chunk_size)
    : mode_(mode),
      regions_(arena),
      key_table_(regions_),
      input_(source, chunk_size),
      strings_(input_) {
  Init();
}

void Parser::Init() {
  string_type_ = typedesc::String();
  float_type_ = typedesc::Float64();
  bool_type_ = typedesc::Bool();
  array_type_ = typedesc::JsonArray();
  object_type_ = typedesc::JsonObject();
}

// Selects the exact paths for values read from now on. Reset leaves this setting as it is.
void Parser::SetExact() {
  exact_ = true;
  object_type_ = typedesc::JsonOrderedObject();
}

// Failures return without unwinding the three stacks, so they are emptied here before new text is
// parsed. The key table and the shapes keep what they learned from earlier input.
void Parser::Reset(std::string_view data) {
  input_.Reset(data);
  error_ = Error();
  range_error_.clear();
  frames_.clear();
  values_.clear();
  keys_.clear();
}

Parser::~Parser() = default;

// Reads the byte at `at`, which must therefore still lie in the window. Only that one byte is
// quoted, even when it belongs to a longer UTF-8 sequence.
Parser::Status Parser::Fail(const char* at, const char* context) {
  std::string message = "invalid character ";
  text::AppendQuotedRune(message, static_cast<unsigned char>(*at), '\'');
  message += ' ';
  message += context;
  error_ = Error::New(std::move(message));
  return Status::kError;
}

Parser::Status Parser::Fail(const LexFailure& failure) {
  return failure.at != nullptr ? Fail(failure.at, failure.context) : FailEof();
}

Parser::Status Parser::FailEof() {
  // A failed read also looks like the end of the input, so it is ruled out before the text is
  // blamed.
  if (input_.read_failed()) return FailRead();
  error_ = Error::New(mode_ == Mode::kDocument ? "unexpected end of JSON input" : "unexpected EOF");
  return Status::kError;
}

Parser::Status Parser::FailRead() {
  error_ = input_.read_error();
  return Status::kReadError;
}

void Parser::ReserveFor(size_t input_size) {
  if (!regions_.ReserveFor(input_size)) return;
  short_strings_.Enable();
  small_arrays_.Enable();
  // The scratch stacks of such a document start on huge pages and grow by
  // moving their pages: a wide container then costs neither copies nor
  // faults beyond its final size.
  values_.set_first_capacity(kHugePageMinimum / sizeof(Value));
  keys_.set_first_capacity(kHugePageMinimum / sizeof(const char*));
}

Value Parser::ExactNumberValue(const char* p, const char* stop, const NumberParts& parts) {
  std::string_view text(p, static_cast<size_t>(stop - p));
  std::string_view canonical;
  char buf[64];
  size_t sign = parts.neg ? 1 : 0;
  // With no fraction, a length of digits plus sign means there is no exponent either: "-12" has 3
  // bytes, 2 digits and a sign. "-0" is kept out because its canonical form is "0". The mantissa
  // wraps beyond 19 digits, so a longer negative integer may also show 0 here; it then takes the
  // general path below.
  if (parts.frac == 0 && text.size() == static_cast<size_t>(parts.digits) + sign &&
      parts.digits <= 21 && !(parts.neg && parts.mant == 0)) {
    // An integer of at most 21 digits is its own canonical form.
    canonical = text;
  } else if (parts.digits <= 19 && parts.exp > -1000000 && parts.exp < 1000000) {
    // Nearly every other number: its digits come straight from the text.
    char* s = buf;
    if (parts.neg) *s++ = '-';
    char* first = s;
    // Gathers the digits without point or exponent, then trims zeros at both ends. For "-0.0120e3"
    // the digits are 00120 and exp is 3 - 4 = -1; dropping the last zero gives exp 0, and dropping
    // the leading ones leaves 12, so the value is -12.
    for (const char* q = p + sign; q < stop && *q != 'e' && *q != 'E'; ++q) {
      if (*q != '.') *s++ = *q;
    }
    char* lead = first;
    while (lead < s && *lead == '0') ++lead;
    if (lead == s) {
      canonical = "0";
    } else {
      int64_t exp = parts.exp - parts.frac;
      // Stops at the latest at `lead`, which is known to be a nonzero digit.
      while (s[-1] == '0') {
        --s;
        ++exp;
      }
      if (lead != first) {
        std::memmove(first, lead, static_cast<size_t>(s - lead));
        s -= lead - first;
      }
      // The digits move to a buffer of their own for the form to be written.
      char digits[24];
      size_t k = static_cast<size_t>(s - first);
      std::memcpy(digits, first, k);
      s = WriteCanonical(buf, parts.neg, digits, k, exp);
      canonical = std::string_view(buf, static_cast<size_t>(s - buf));
    }
  } else {
    canonical_.clear();
    AppendCanonicalNumber(text, canonical_);
    canonical = canonical_;
  }
  char* rep = static_cast<char*>(regions_.Allocate(ExactNumberSize(text, canonical), 1));
  return WriteExactNumber(rep, text, canonical);
}

template <bool kExact>
inline Value Parser::NumberValue(const char* p, const char* stop, const NumberParts& parts) {
  if constexpr (kExact) return ExactNumberValue(p, stop, parts);
  double d;
  // ParseNumber runs only when ExactNumber declines. "1.5" is done as 15 / 10, while "1e400" goes
  // on to ParseNumber, which yields an infinity and returns false. Only the first such number of a
  // value is recorded, and parsing continues so that a later syntax error is still found.
  if (!ExactNumber(parts, &d) && !ParseNumber(p, static_cast<size_t>(stop - p), &d) &&
      range_error_.empty()) {
    range_error_ = "number ";
    range_error_.append(p, stop);
    range_error_ += " is out of range for float64";
  }
  return Value::FromBits(float_type_, std::bit_cast<uint64_t>(d));
}

// Reads the key at `p`, pushes it on keys_ and moves `p` past its closing quote. On false, the
// reason is in strings_.failure().
template <bool kPiece>
__attribute__((always_inline)) inline bool Parser::ScanKey(const char*& p, const char*& end) {
  // Holds only for the members of the run itself, not for objects nested in it. Their keys are
  // copied without interning, so the frame has no shape to follow. When sharing is on,
  // unshared_frames_ is 0, which never matches because a frame is open here.
  if (kPiece && frames_.size() == unshared_frames_) {
    std::string_view str;
    p = strings_.Scan(p, end, &str);
    end = input_.end();
    if (p == nullptr) return false;
    const char* key = regions_.NewString(str.data(), str.size());
    keys_.push_back(key);
    frames_.back().shape = Shapes::kNoShape;
    key_table_.Read(key, false);
    return true;
  }
  // Record-like data repeats its key sequences: the key that followed the
  // previous key last time is tried before scanning and interning.
  size_t n;
  const char* key = key_table_.Predicted(p, end, &n);
  bool interned = true;
  if (key != nullptr) {
    // Steps over the key and its two quotes: "id" has n = 2 and moves `p` by 4.
    p += n + 2;
  } else {
    std::string_view str;
    p = strings_.Scan(p, end, &str);
    // Scan may have refilled the window, so the old `end` no longer counts.
    end = input_.end();
    if (p == nullptr) return false;
    // A key still in the input may be read past its end, up to `end`.
    size_t readable = strings_.Decoded(str) ? str.size() : static_cast<size_t>(end - str.data());
    key = key_table_.Intern(str.data(), str.size(), readable, &interned);
    key_table_.Expect(key, interned);
  }
  keys_.push_back(key);
  Frame& f = frames_.back();
  // Counts the members whose values are already stacked, which leaves out the key just read: at
  // the third key it gives 2.
  auto count = [&] { return values_.size() - f.start; };
  // A shape is followed by key pointer, so a key that was not interned ends the tracking for this
  // object.
  f.shape = interned ? shapes_.Next(f.shape, key, count) : Shapes::kNoShape;
  key_table_.Read(key, interned);
  return true;
}

template <bool kExact>
__attribute__((always_inline)) inline bool Parser::ScanScalar(const char*& p, const char*& end,
                                                              Value* v, Status* failed) {
  LexFailure fail;
  switch (*p) {
    case '"': {
      std::string_view str;
      p = strings_.Scan(p, end, &str);
      end = input_.end();
      if (p == nullptr) {
        *failed = Fail(strings_.failure());
        return false;
      }
      *v = Value::FromPointer(string_type_, short_strings_.Store(regions_, str.data(), str.size(),
                                                                 end, strings_.Decoded(str)));
      return true;
    }
    case 't':
    case 'f':
    case 'n': {
      // ScanLiteral moves `p` past the word, so the first letter is saved to tell the three apart.
      char c = *p;
      if (!ScanLiteral(input_, p, end, &fail)) break;
      *v = c == 'n' ? Value() : Value::FromBits(bool_type_, c == 't' ? 1 : 0);
      return true;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      NumberParts parts;
      const char* stop = nullptr;
      if (!ScanNumberToken(input_, p, end, &parts, &stop, &fail)) break;
      *v = NumberValue<kExact>(p, stop, parts);
      // Moved only now, since the conversion above still reads the text from `p`.
      p = stop;
      return true;
    }
    default:
      fail = LexFailure{p, "looking for beginning of value"};
  }
  *failed = Fail(fail);
  return false;
}

Parser::Status Parser::Next(Value* out) {
  // exact_ is tested once per call; inside NextOf it is a compile-time constant.
  return exact_ ? NextOf<true, false>(out) : NextOf<false, false>(out);
}

Parser::Status Parser::NextPiece(bool is_object, size_t depth, Value* out, bool unshared_keys) {
  piece_depth_ = depth;
  unshared_frames_ = unshared_keys && is_object ? depth + 1 : 0;
  piece_object_ = is_object;
  // Set only when the input ends right after a value of the run. A bracket that closes the run's
  // own frame also produces a value but leaves this false.
  piece_ended_ = false;
  Status st = exact_ ? NextOf<true, true>(out) : NextOf<false, true>(out);
  if (st != Status::kValue) return st;
  if (!piece_ended_ || Peek() >= 0) return Fail(input_.pos(), "after array element");
  if (input_.read_failed()) return FailRead();
  return st;
}

template <bool kExact, bool kPiece>
Parser::Status Parser::NextOf(Value* out) {
  // These locals run ahead of input_ during the parse. Helpers that refill the window update them
  // by reference, and Save writes them back once the value is complete.
  const char* p = input_.pos();
  const char* end = input_.end();
  range_error_.clear();
  Value v;
  bool in_object = false;
  if (!SkipSpace(input_, p, end)) {
    input_.Save(p, end);
    if (input_.read_failed()) return FailRead();
    return mode_ == Mode::kStream ? Status::kEnd : FailEof();
  }
  if constexpr (kPiece) {
    // The containers around the run stand open, so that depth counts as
    // in the whole document; only the innermost one collects values.
    // Room for the headers, as for a top-level container: a piece's
    // container at the top can then keep its scratch buffers.
    if (values_.empty()) values_.push_back(Value());
    if (keys_.empty()) keys_.push_back(nullptr);
    while (frames_.size() < piece_depth_) frames_.push_back(Frame{values_.size(), false, 0});
    in_object = piece_object_;
    frames_.push_back(Frame{values_.size(), in_object, 0});
    if (in_object) goto key;
  }

value:
  if (*p == '{' || *p == '[') {
    if (frames_.size() >= kMaxDepth) return Fail(p, "exceeded max depth");
    in_object = *p == '{';
    if (values_.empty()) {
      // Room for the top-level container's header, and for its keys' count.
      values_.push_back(Value());
      if (keys_.empty()) keys_.push_back(nullptr);
    }
    frames_.push_back(Frame{values_.size(), in_object, 0});
    ++p;
    if (!SkipSpace(input_, p, end)) return FailEof();
    // An empty container is accepted only here, right after its opening bracket. After a comma
    // control goes to `key` or `value`, so "[1,]" fails at the bracket.
    if (*p == (in_object ? '}' : ']')) {
      ++p;
      goto close;
    }
    if (in_object) goto key;
    goto value;
  }
  if (Status st; !ScanScalar<kExact>(p, end, &v, &st)) return st;
  goto have_value;

close:
  v = in_object ? CloseObject<kExact>(frames_.back().start, frames_.back().shape)
                : CloseArray(frames_.back().start);
  frames_.pop_back();
  // The finished container is now a value of the one around it, whose kind decides what may
  // follow.
  in_object = !frames_.empty() && frames_.back().is_object;

have_value:
  // No container opened by this call is left, so the value is the result and is not stacked.
  if (frames_.size() == (kPiece ? piece_depth_ : 0)) {
    input_.Save(p, end);
    *out = v;
    return Status::kValue;
  }
  // Stacked before looking for more input, because the end of a piece closes its container at once
  // and must include this value.
  values_.push_back(v);
  if (!SkipSpace(input_, p, end)) {
    if constexpr (kPiece) {
      // The end of input stands in for the closing bracket only with the run's own frame innermost
      // and no read error. In "1,[2" the inner array is still open, so that is an unexpected end.
      if (frames_.size() == piece_depth_ + 1 && !input_.read_failed()) {
        piece_ended_ = true;
        goto close;
      }
    }
    return FailEof();
  }
  if (*p == ',') {
    ++p;
    if (!SkipSpace(input_, p, end)) return FailEof();
    if (in_object) goto key;
    goto value;
  }
  if (*p == (in_object ? '}' : ']')) {
    ++p;
    goto close;
  }
  return Fail(p, in_object ? "after object key:value pair" : "after array element");

key:
  if (*p != '"') return Fail(p, "looking for beginning of object key string");
  if (!ScanKey<kPiece>(p, end)) return Fail(strings_.failure());
  // Skips the white space scan when the colon follows directly; a window that ends here takes the
  // other branch, which reads more.
  if (p < end && *p == ':') {
    ++p;
  } else {
    if (!SkipSpace(input_, p, end)) return FailEof();
    if (*p != ':') return Fail(p, "after object key");
    ++p;
  }
  if (!SkipSpace(input_, p, end)) return FailEof();
  goto value;
}

// Checks what follows the value read by Next. Trailing text and read errors are reported ahead of
// a number out of range, which counts only if the rest is well formed.
Parser::Status Parser::Finish() {
  int c = Peek();
  if (c >= 0) return Fail(input_.pos(), "after top-level value");
  if (input_.read_failed()) return FailRead();
  if (!range_error_.empty()) {
    error_ = Error::New(range_error_);
    return Status::kError;
  }
  return Status::kValue;
}

// Returns the next byte that is not white space without consuming it, or -1 when none is left. A
// failed read gives -1 too, so callers check read_failed().
int Parser::Peek() {
  const char* p = input_.pos();
  const char* end = input_.end();
  SkipSpace(input_, p, end);
  input_.Save(p, end);
  return p < end ? static_cast<unsigned char>(*p) : -1;
}

}  // namespace kestrel::json::internal
