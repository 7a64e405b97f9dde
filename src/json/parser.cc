#include "json/parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/pages.h"
#include "json/member_order.h"
#include "json/number.h"
#include "kestrel/type.h"
#include "text/bytes.h"
#include "text/hash.h"
#include "text/hex.h"
#include "text/quote.h"
#include "text/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrel::json::internal {
namespace {

enum CharClass : uint8_t {
  kSpace = 1,  // space, tab, CR, LF
  kPlain = 2,  // a string byte that needs no attention: ASCII, no control, " or backslash
};

constexpr auto kClass = [] {
  struct Table {
    uint8_t c[256] = {};
  } t;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t.c[c] = kSpace;
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') t.c[c] |= kPlain;
  }
  return t;
}();

inline bool IsSpace(char c) { return kClass.c[static_cast<unsigned char>(c)] & kSpace; }
inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// Returns the first byte at or after `q` that ends a run of plain string
// bytes (a quote, a backslash, a control or a non-ASCII byte), or `end`.
inline const char* SkipPlain(const char* q, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Signed compare: controls and bytes >= 0x80 are both below 0x20.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmplt_epi8(x, space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  while (q < end && (kClass.c[static_cast<unsigned char>(*q)] & kPlain)) ++q;
  return q;
}

using text::HashBytes;
using text::Mix64;

// Contexts of the literal letters, by the letter's position in its word.
constexpr const char* kTrueContexts[] = {nullptr, "in literal true (expecting 'r')",
                                         "in literal true (expecting 'u')",
                                         "in literal true (expecting 'e')"};
constexpr const char* kFalseContexts[] = {
    nullptr, "in literal false (expecting 'a')", "in literal false (expecting 'l')",
    "in literal false (expecting 's')", "in literal false (expecting 'e')"};
constexpr const char* kNullContexts[] = {nullptr, "in literal null (expecting 'u')",
                                         "in literal null (expecting 'l')",
                                         "in literal null (expecting 'l')"};

}  // namespace

struct Parser::Frame {
  size_t start;  // index in values_ of the first child
  bool is_object;
  uint32_t shape;  // objects: the shape node of the keys so far
};

Parser::Parser(Arena& arena, Mode mode, std::string_view data)
    : mode_(mode), regions_(arena), key_table_(regions_), input_(data) {
  Init();
}

Parser::Parser(Arena& arena, Mode mode, int fd, size_t chunk_size)
    : mode_(mode), regions_(arena), key_table_(regions_), input_(fd, chunk_size) {
  Init();
}

Parser::Parser(Arena& arena, Mode mode, ByteSource& source, size_t chunk_size)
    : mode_(mode), regions_(arena), key_table_(regions_), input_(source, chunk_size) {
  Init();
}

void Parser::Init() {
  string_type_ = types::String();
  float_type_ = types::Float64();
  bool_type_ = types::Bool();
  array_type_ = types::JsonArray();
  object_type_ = types::JsonObject();
}

void Parser::Reset(std::string_view data) {
  input_.Reset(data);
  status_ = Status::kValue;
  error_ = Error();
  range_error_.clear();
  frames_.clear();
  values_.clear();
  keys_.clear();
}

Parser::~Parser() = default;

Parser::Status Parser::Fail(const char* at, const char* context) {
  std::string message = "invalid character ";
  text::AppendQuotedRune(message, static_cast<unsigned char>(*at), '\'');
  message += ' ';
  message += context;
  error_ = Error::New(std::move(message));
  return Status::kError;
}

Parser::Status Parser::FailEof() {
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
  // The scratch stacks of such a document start on huge pages and grow by
  // moving their pages: a wide container then costs neither copies nor
  // faults beyond its final size.
  values_.set_first_capacity(kHugePageMinimum / sizeof(Value));
  keys_.set_first_capacity(kHugePageMinimum / sizeof(const char*));
}

bool Parser::AdoptsScratch(size_t start, size_t n) const {
  return frames_.size() == 1 && start == 1 && n * sizeof(Value) >= kHugePageMinimum;
}

Value Parser::CloseArray(size_t start) {
  size_t n = values_.size() - start;
  if (AdoptsScratch(start, n)) {
    // The elements stay where they are, the count goes in front of them,
    // and the arena takes the buffer.
    char* rep = reinterpret_cast<char*>(values_.data()) + sizeof(Value) - sizeof(size_t);
    std::memcpy(rep, &n, sizeof n);
    regions_.Adopt(values_.Detach(), (n + 1) * sizeof(Value));
    return Value::FromPointer(array_type_, rep);
  }
  char* rep = static_cast<char*>(regions_.Allocate(sizeof(size_t) + n * sizeof(Value), 8));
  std::memcpy(rep, &n, sizeof n);
  if (n > 0) MoveReleasing(rep + sizeof(size_t), values_.data() + start, n * sizeof(Value));
  values_.resize(start);
  return Value::FromPointer(array_type_, rep);
}

Value Parser::CloseObject(size_t start, uint32_t shape) {
  size_t n = values_.size() - start;
  const char** keys = keys_.data() + keys_.size() - n;
  Value* values = values_.data() + start;
  uint32_t n_out = static_cast<uint32_t>(n);
  const uint32_t* perm = nullptr;
  Shapes::Node* node = shapes_.Find(shape);
  if (n > 1) {
    // The member order depends on the key sequence only, so it is worked
    // out once per shape.
    if (node != nullptr && node->perm_off == Shapes::kInOrder) {
      // Keys in order already: members as they came.
    } else if (node != nullptr && node->perm_off != Shapes::kNoShape) {
      perm = shapes_.Perm(*node);
      n_out = node->n_out;
    } else if (SortMembers(keys, n, perm_)) {
      if (node != nullptr) node->perm_off = Shapes::kInOrder;
    } else {
      perm = perm_.data();
      n_out = static_cast<uint32_t>(perm_.size());
      shapes_.KeepPerm(node, perm_);
    }
  }
  size_t count = n_out;
  // The object's header: the count, then the keys' address.
  auto header = [count](char* rep, const char* const* sorted) {
    std::memcpy(rep, &count, sizeof count);
    std::memcpy(rep + sizeof(size_t), &sorted, sizeof sorted);
  };
  if (perm == nullptr && node == nullptr && keys_.size() == n && AdoptsScratch(start, n)) {
    // In key order already: the keys and the values stay where they are,
    // the header goes in front of the values, and the arena takes both
    // buffers.
    static_assert(sizeof(Value) == sizeof(size_t) + sizeof(const char*));
    char* rep = reinterpret_cast<char*>(values_.data());
    header(rep, keys_.data());
    regions_.Adopt(keys_.Detach(), n * sizeof(const char*));
    regions_.Adopt(values_.Detach(), (n + 1) * sizeof(Value));
    return Value::FromPointer(object_type_, rep);
  }
  const char* const* sorted = node != nullptr ? node->keys : nullptr;
  if (sorted == nullptr) {
    // The scratch copies of a large object go back to the kernel as soon
    // as they are read, so that its two copies never exist in full at once.
    auto* out = static_cast<const char**>(regions_.Allocate(count * sizeof(const char*), 8));
    GatherReleasing(out, keys, perm, count, n);
    sorted = out;
    if (node != nullptr) node->keys = sorted;
  }
  char* rep = static_cast<char*>(
      regions_.Allocate(sizeof(size_t) + sizeof(const char*) + count * sizeof(Value), 8));
  header(rep, sorted);
  GatherReleasing(reinterpret_cast<Value*>(rep + sizeof(size_t) + sizeof(const char*)), values,
                  perm, count, n);
  values_.resize(start);
  keys_.resize(keys_.size() - n);
  return Value::FromPointer(object_type_, rep);
}

const char* Parser::ScanString(const char* p, const char* end, std::string_view* text) {
  const char* tok = p;
  const char* q = p + 1;
  const char* seg = q;  // once dirty: the first byte not yet copied to scratch_
  bool clean = true;
  // Moves the decoded text so far into scratch_, where the rest of a
  // string with escapes or invalid bytes is built.
  auto flush = [&] {
    if (clean) {
      scratch_.assign(tok + 1, q);
      clean = false;
    } else {
      scratch_.append(seg, q);
    }
  };
  for (;;) {
    q = SkipPlain(q, end);
    size_t avail = static_cast<size_t>(end - q);
    if (avail > 0) {
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        if (clean) {
          *text = std::string_view(tok + 1, static_cast<size_t>(q - tok - 1));
        } else {
          scratch_.append(seg, q);
          *text = scratch_;
        }
        input_.set_end(end);
        return q + 1;
      }
      if (c == '\\') {
        if (avail >= 2 && q[1] != 'u') {
          char d;
          switch (q[1]) {
            case '"':
            case '\\':
            case '/':
              d = q[1];
              break;
            case 'b':
              d = '\b';
              break;
            case 'f':
              d = '\f';
              break;
            case 'n':
              d = '\n';
              break;
            case 'r':
              d = '\r';
              break;
            case 't':
              d = '\t';
              break;
            default:
              input_.set_end(end);
              status_ = Fail(q + 1, "in string escape code");
              return nullptr;
          }
          flush();
          scratch_ += d;
          q += 2;
          seg = q;
          continue;
        }
        // A \u escape needs its four digits; a high surrogate also the
        // escape that may follow it.
        if (avail >= 6 || input_.eof()) {
          char32_t r = 0;
          for (size_t i = 2; i < 6; ++i) {
            if (i >= avail) {
              input_.set_end(end);
              status_ = FailEof();
              return nullptr;
            }
            int h = text::HexValue(q[i]);
            if (h < 0) {
              input_.set_end(end);
              status_ = Fail(q + i, "in \\u hexadecimal character escape");
              return nullptr;
            }
            r = r << 4 | static_cast<char32_t>(h);
          }
          bool high = r >= 0xD800 && r < 0xDC00;
          if (!high || avail >= 12 || input_.eof()) {
            size_t used = 6;
            if (high) {
              // Combined with a low surrogate escape right after it; on its
              // own it is no character.
              char32_t hi = r;
              r = text::kReplacementChar;
              if (avail >= 12 && q[6] == '\\' && q[7] == 'u') {
                char32_t lo = 0;
                bool hex = true;
                for (size_t i = 8; i < 12 && hex; ++i) {
                  int h = text::HexValue(q[i]);
                  hex = h >= 0;
                  lo = lo << 4 | static_cast<char32_t>(h);
                }
                if (hex && lo >= 0xDC00 && lo < 0xE000) {
                  r = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
                  used = 12;
                }
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              r = text::kReplacementChar;
            }
            flush();
            char buf[4];
            scratch_.append(buf, text::EncodeRune(buf, r));
            q += used;
            seg = q;
            continue;
          }
        }
      } else if (c < 0x20) {
        input_.set_end(end);
        status_ = Fail(q, "in string literal");
        return nullptr;
      } else {
        // The common valid two- and three-byte forms inline.
        if (avail >= 3) {
          unsigned char c1 = static_cast<unsigned char>(q[1]);
          if (c < 0xE0) {
            if (c >= 0xC2 && (c1 & 0xC0) == 0x80) {
              q += 2;
              continue;
            }
          } else if (c < 0xF0 && (static_cast<unsigned char>(q[2]) & 0xC0) == 0x80 &&
                     (c1 & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0)) {
            q += 3;
            continue;
          }
        }
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (avail >= need || input_.eof()) {
          text::DecodedRune d = text::DecodeRune(q, avail);
          if (d.valid) {
            q += d.len;
          } else {
            flush();
            scratch_ += "\xef\xbf\xbd";
            ++q;
            seg = q;
          }
          continue;
        }
      }
    }
    // The token goes on past the bytes read so far: read more and resume.
    size_t q_off = static_cast<size_t>(q - tok);
    size_t seg_off = static_cast<size_t>(seg - tok);
    bool more = input_.Extend(tok, end);
    q = tok + q_off;
    seg = tok + seg_off;
    if (!more) {
      if (input_.read_failed()) {
        input_.set_end(end);
        status_ = FailRead();
        return nullptr;
      }
      if (q == end) {
        input_.set_end(end);
        status_ = FailEof();
        return nullptr;
      }
      // At the end of input now: decode what is there.
    }
  }
}

namespace {

enum class NumberScan { kDone, kBad, kMore };

// The parts of a number that the exact conversion needs.
struct NumberParts {
  uint64_t mant = 0;  // all digits, integer and fraction (wraps beyond 19)
  int digits = 0;
  int frac = 0;     // digits after the decimal point
  int64_t exp = 0;  // the explicit exponent (saturated)
  bool neg = false;
};

// Scans the number starting at `p` (a '-' or a digit) in one pass, checking
// its grammar. kDone: the number ends at *stop. kBad: the byte at *stop (or
// the end of input, when *stop == end) breaks the grammar, in `*context`.
// kMore: the window ends before the number does and more input may come.
inline NumberScan ScanNumber(const char* p, const char* end, bool eof, NumberParts* n,
                             const char** stop, const char** context) {
  const char* s = p;
  uint64_t m = 0;
  int digits = 0;
  int frac = 0;
  if (*s == '-') {
    n->neg = true;
    ++s;
  }
  if (s == end) {
    if (!eof) return NumberScan::kMore;
    *stop = s;
    *context = "in numeric literal";
    return NumberScan::kBad;
  }
  if (*s == '0') {
    ++s;
    digits = 1;
  } else if (IsDigit(*s)) {
    do {
      m = m * 10 + static_cast<uint64_t>(*s - '0');
      ++s;
      ++digits;
    } while (s < end && IsDigit(*s));
  } else {
    *stop = s;
    *context = "in numeric literal";
    return NumberScan::kBad;
  }
  if (s < end && *s == '.') {
    ++s;
    if (s == end && !eof) return NumberScan::kMore;
    if (s == end || !IsDigit(*s)) {
      *stop = s;
      *context = "after decimal point in numeric literal";
      return NumberScan::kBad;
    }
    do {
      m = m * 10 + static_cast<uint64_t>(*s - '0');
      ++s;
      ++frac;
    } while (s < end && IsDigit(*s));
    digits += frac;
  }
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-')) neg = *s++ == '-';
    if (s == end && !eof) return NumberScan::kMore;
    if (s == end || !IsDigit(*s)) {
      *stop = s;
      *context = "in exponent of numeric literal";
      return NumberScan::kBad;
    }
    int64_t e = 0;
    do {
      if (e < 100000000) e = e * 10 + (*s - '0');
      ++s;
    } while (s < end && IsDigit(*s));
    n->exp = neg ? -e : e;
  }
  if (s == end && !eof) return NumberScan::kMore;
  n->mant = m;
  n->digits = digits;
  n->frac = frac;
  *stop = s;
  return NumberScan::kDone;
}

// Powers of ten that binary64 holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Converts exactly when the digits and the power of ten are both exact in
// binary64: one multiplication or division is then correctly rounded.
inline bool ExactNumber(const NumberParts& n, double* out) {
  if (n.digits > 19 || n.mant > (uint64_t{1} << 53)) return false;
  int64_t e10 = n.exp - n.frac;
  if (e10 < -22 || e10 > 22) return false;
  double d = static_cast<double>(n.mant);
  if (e10 > 0) {
    d *= kExactPow10[e10];
  } else if (e10 < 0) {
    d /= kExactPow10[-e10];
  }
  *out = n.neg ? -d : d;
  return true;
}

}  // namespace

Parser::Status Parser::Next(Value* out) {
  const char* p = input_.pos();
  const char* end = input_.end();
  range_error_.clear();
  Value v;
  std::string_view str;
  bool in_object = false;

  // Skips white space, reading more input as needed. Returns false at the
  // end of the input.
  auto skip_space = [&]() __attribute__((always_inline))->bool {
    for (;;) {
      // Compact input has no white space between tokens.
      if (p<end&& static_cast<unsigned char>(*p)> ' ') return true;
      while (p < end && IsSpace(*p)) ++p;
      if (p < end) return true;
      if (!input_.Extend(p, end)) return false;
    }
  };

  if (!skip_space()) {
    input_.Save(p, end);
    if (input_.read_failed()) return FailRead();
    return mode_ == Mode::kStream ? Status::kEnd : FailEof();
  }

value:
  switch (*p) {
    case '{':
    case '[':
      if (frames_.size() >= kMaxDepth) return Fail(p, "exceeded max depth");
      in_object = *p == '{';
      if (values_.empty()) values_.push_back(Value());  // the top-level header's room
      frames_.push_back(Frame{values_.size(), in_object, 0});
      ++p;
      if (!skip_space()) return FailEof();
      if (*p == (in_object ? '}' : ']')) {
        ++p;
        goto close;
      }
      if (in_object) goto key;
      goto value;
    case '"':
      p = ScanString(p, end, &str);
      end = input_.end();
      if (p == nullptr) return status_;
      v = Value::FromPointer(string_type_, regions_.NewString(str.data(), str.size()));
      goto have_value;
    case 't':
    case 'f':
    case 'n': {
      char c = *p;
      const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      const char* const* contexts = c == 't'   ? kTrueContexts
                                    : c == 'f' ? kFalseContexts
                                               : kNullContexts;
      size_t len = c == 'f' ? 5 : 4;
      while (static_cast<size_t>(end - p) < len && input_.Extend(p, end)) {
      }
      for (size_t i = 1; i < len; ++i) {
        if (p + i >= end) return FailEof();
        if (p[i] != word[i]) return Fail(p + i, contexts[i]);
      }
      p += len;
      v = c == 'n' ? Value() : Value::FromBits(bool_type_, c == 't' ? 1 : 0);
      goto have_value;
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
      const char* context = nullptr;
      NumberScan scan;
      // A number cut off by the end of the window is scanned again after
      // reading more; numbers are short.
      while ((scan = ScanNumber(p, end, input_.eof(), &parts, &stop, &context)) ==
             NumberScan::kMore) {
        input_.Extend(p, end);
        parts = NumberParts();
      }
      if (scan == NumberScan::kBad) return stop == end ? FailEof() : Fail(stop, context);
      if (input_.read_failed() && stop == end) return FailRead();
      double d;
      if (!ExactNumber(parts, &d) && !ParseNumber(p, static_cast<size_t>(stop - p), &d) &&
          range_error_.empty()) {
        range_error_ = "number ";
        range_error_.append(p, stop);
        range_error_ += " is out of range for float64";
      }
      v = Value::FromBits(float_type_, std::bit_cast<uint64_t>(d));
      p = stop;
      goto have_value;
    }
    default:
      return Fail(p, "looking for beginning of value");
  }

close:
  v = in_object ? CloseObject(frames_.back().start, frames_.back().shape)
                : CloseArray(frames_.back().start);
  frames_.pop_back();
  in_object = !frames_.empty() && frames_.back().is_object;

have_value:
  if (frames_.empty()) {
    input_.Save(p, end);
    *out = v;
    return Status::kValue;
  }
  values_.push_back(v);
  if (!skip_space()) return FailEof();
  if (*p == ',') {
    ++p;
    if (!skip_space()) return FailEof();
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
  {
    size_t n;
    const char* key = key_table_.Predicted(p, end, &n);
    bool interned = true;
    if (key != nullptr) {
      p += n + 2;
    } else {
      p = ScanString(p, end, &str);
      end = input_.end();
      if (p == nullptr) return status_;
      // A key still in the input may be read past its end, up to `end`.
      size_t readable =
          str.data() == scratch_.data() ? str.size() : static_cast<size_t>(end - str.data());
      key = key_table_.Intern(str.data(), str.size(), readable, &interned);
      key_table_.Expect(key, interned);
    }
    keys_.push_back(key);
    Frame& f = frames_.back();
    auto count = [&] { return values_.size() - f.start; };
    f.shape = interned ? shapes_.Next(f.shape, key, count) : Shapes::kNoShape;
    key_table_.Read(key, interned);
  }
  if (p < end && *p == ':') {
    ++p;
  } else {
    if (!skip_space()) return FailEof();
    if (*p != ':') return Fail(p, "after object key");
    ++p;
  }
  if (!skip_space()) return FailEof();
  goto value;
}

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

int Parser::Peek() {
  const char* p = input_.pos();
  const char* end = input_.end();
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p < end) break;
    if (!input_.Extend(p, end)) break;
  }
  input_.Save(p, end);
  return p < end ? static_cast<unsigned char>(*p) : -1;
}

}  // namespace kestrel::json::internal
