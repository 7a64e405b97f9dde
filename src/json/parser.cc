#include "json/parser.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "json/number.h"
#include "text/quote.h"
#include "text/utf8.h"
#include "value/type.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrel::json::internal {
namespace {

enum CharClass : uint8_t {
  kSpace = 1,   // space, tab, CR, LF
  kNumber = 2,  // a byte that may continue a number: digits . e E + -
  kPlain = 4,   // a string byte that needs no attention: ASCII, no control, " or backslash
};

constexpr auto kClass = [] {
  struct Table {
    uint8_t c[256] = {};
  } t;
  t.c[' '] = t.c['\t'] = t.c['\r'] = t.c['\n'] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t.c[c] |= kNumber;
  for (char c : {'.', 'e', 'E', '+', '-'}) t.c[static_cast<unsigned char>(c)] |= kNumber;
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') t.c[c] |= kPlain;
  }
  return t;
}();

inline bool IsSpace(char c) { return kClass.c[static_cast<unsigned char>(c)] & kSpace; }
inline bool IsNumberByte(char c) { return kClass.c[static_cast<unsigned char>(c)] & kNumber; }
inline bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

inline uint64_t HashBytes(const char* s, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    s += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, s, n);
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  return h ^ (h >> 32);
}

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

enum class State : uint8_t {
  kValue,        // a value must begin here
  kArrayFirst,   // after '[': a value or ']'
  kObjectFirst,  // after '{': a key or '}'
  kKey,          // after ',' in an object: a key
  kColon,        // after a key
  kAfter,        // after a member or an element: ',' or the closing bracket
};

constexpr size_t kMaxShapes = size_t{1} << 14;
constexpr size_t kMaxShapeMembers = 64;
constexpr size_t kMaxShapePool = size_t{1} << 18;

}  // namespace

struct Parser::Frame {
  size_t start;  // index in values_ of the first child
  bool is_object;
};

struct Parser::InternSlot {
  uint64_t hash;
  const char* rep;  // null: empty slot
};

struct Parser::Shape {
  uint64_t hash;
  uint32_t n;  // 0: empty slot
  uint32_t n_out;
  uint32_t keys_off;
  uint32_t perm_off;
};

Parser::Parser(Arena& arena, Mode mode, std::string_view data)
    : arena_(arena), mode_(mode), fd_(-1), chunk_size_(0) {
  pos_ = data.data();
  end_ = data.data() + data.size();
  eof_ = true;
  string_type_ = types::String();
  float_type_ = types::Float64();
  bool_type_ = types::Bool();
  array_type_ = types::JsonArray();
  object_type_ = types::JsonObject();
}

Parser::Parser(Arena& arena, Mode mode, int fd, size_t chunk_size)
    : Parser(arena, mode, std::string_view()) {
  fd_ = fd;
  chunk_size_ = chunk_size < 1 ? 1 : chunk_size;
  eof_ = false;
}

Parser::~Parser() = default;

bool Parser::Refill(const char*& keep, const char*& end) {
  if (fd_ < 0 || eof_) return false;
  size_t kept = static_cast<size_t>(end - keep);
  if (cap_ - kept < chunk_size_) {
    // The kept token fills the buffer: grow it, so that a long token is
    // scanned in ever larger pieces.
    size_t cap = std::max(cap_ * 2, kept + chunk_size_);
    std::unique_ptr<char[]> buf(new char[cap]);
    if (kept > 0) std::memcpy(buf.get(), keep, kept);
    buf_ = std::move(buf);
    cap_ = cap;
  } else if (kept > 0 && keep != buf_.get()) {
    std::memmove(buf_.get(), keep, kept);
  }
  keep = buf_.get();
  end = keep + kept;
  ssize_t r;
  do {
    r = ::read(fd_, buf_.get() + kept, cap_ - kept);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    if (r < 0) {
      read_failed_ = true;
      read_errno_ = errno;
    }
    eof_ = true;
    return false;
  }
  end += r;
  return true;
}

Parser::Status Parser::Fail(const char* at, const char* context) {
  std::string message = "invalid character ";
  text::AppendQuotedRune(message, static_cast<unsigned char>(*at), '\'');
  message += ' ';
  message += context;
  error_ = Error::New(std::move(message));
  return Status::kError;
}

Parser::Status Parser::FailEof() {
  if (read_failed_) return FailRead();
  error_ = Error::New(mode_ == Mode::kDocument ? "unexpected end of JSON input" : "unexpected EOF");
  return Status::kError;
}

Parser::Status Parser::FailRead() {
  error_ = Error::New(std::string("read error: ") + std::strerror(read_errno_));
  return Status::kReadError;
}

const char* Parser::NewString(const char* s, size_t n) {
  char* rep = static_cast<char*>(arena_.Allocate(StrRep::SizeFor(n), 1));
  char* bytes = StrRep::WriteHeader(rep, n);
  if (n > 0) std::memcpy(bytes, s, n);
  return rep;
}

const char* Parser::InternKey(const char* s, size_t n) {
  if (intern_.empty()) intern_.assign(256, InternSlot{0, nullptr});
  uint64_t h = HashBytes(s, n);
  size_t mask = intern_.size() - 1;
  size_t i = h & mask;
  for (;;) {
    const InternSlot& slot = intern_[i];
    if (slot.rep == nullptr) break;
    if (slot.hash == h) {
      std::string_view k = StrRep::View(slot.rep);
      if (k.size() == n && std::memcmp(k.data(), s, n) == 0) return slot.rep;
    }
    i = (i + 1) & mask;
  }
  const char* rep = NewString(s, n);
  intern_[i] = InternSlot{h, rep};
  if (++intern_count_ * 2 > intern_.size()) {
    std::vector<InternSlot> old(intern_.size() * 2, InternSlot{0, nullptr});
    old.swap(intern_);
    mask = intern_.size() - 1;
    for (const InternSlot& slot : old) {
      if (slot.rep == nullptr) continue;
      size_t j = slot.hash & mask;
      while (intern_[j].rep != nullptr) j = (j + 1) & mask;
      intern_[j] = slot;
    }
  }
  return rep;
}

Value Parser::CloseArray(size_t start) {
  size_t n = values_.size() - start;
  char* rep = static_cast<char*>(arena_.Allocate(sizeof(size_t) + n * sizeof(Value), 8));
  std::memcpy(rep, &n, sizeof n);
  if (n > 0) std::memcpy(rep + sizeof(size_t), values_.data() + start, n * sizeof(Value));
  values_.resize(start);
  return Value::FromPointer(array_type_, rep);
}

void Parser::SortMembers(const char* const* keys, size_t n, std::vector<uint32_t>& perm) {
  perm.resize(n);
  for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
  auto less = [&](uint32_t a, uint32_t b) {
    if (keys[a] == keys[b]) return a < b;  // interned: equal text, same rep
    return StrRep::View(keys[a]) < StrRep::View(keys[b]);
  };
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) {
    sorted = keys[i - 1] != keys[i] && StrRep::View(keys[i - 1]) < StrRep::View(keys[i]);
  }
  if (sorted) return;
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      uint32_t x = perm[i];
      size_t j = i;
      for (; j > 0 && less(x, perm[j - 1]); --j) perm[j] = perm[j - 1];
      perm[j] = x;
    }
  } else {
    std::sort(perm.begin(), perm.end(), less);
  }
  // Of equal keys (adjacent now, in input order) only the last stays.
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && keys[perm[i]] == keys[perm[i + 1]]) continue;
    perm[out++] = perm[i];
  }
  perm.resize(out);
}

const uint32_t* Parser::LookUpShape(const char* const* keys, size_t n, uint32_t* n_out) {
  if (n > kMaxShapeMembers) {
    SortMembers(keys, n, perm_);
    *n_out = static_cast<uint32_t>(perm_.size());
    return perm_.data();
  }
  uint64_t h = n;
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ reinterpret_cast<uintptr_t>(keys[i])) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  if (shapes_.empty()) shapes_.assign(1024, Shape{0, 0, 0, 0, 0});
  size_t mask = shapes_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const Shape& s = shapes_[i];
    if (s.n == 0) break;
    if (s.hash == h && s.n == n &&
        std::memcmp(&shape_keys_[s.keys_off], keys, n * sizeof(const char*)) == 0) {
      *n_out = s.n_out;
      return &shape_perm_[s.perm_off];
    }
  }
  SortMembers(keys, n, perm_);
  *n_out = static_cast<uint32_t>(perm_.size());
  if (shape_count_ >= kMaxShapes || shape_keys_.size() + n > kMaxShapePool) return perm_.data();
  Shape s{h, static_cast<uint32_t>(n), *n_out, static_cast<uint32_t>(shape_keys_.size()),
          static_cast<uint32_t>(shape_perm_.size())};
  shape_keys_.insert(shape_keys_.end(), keys, keys + n);
  shape_perm_.insert(shape_perm_.end(), perm_.begin(), perm_.end());
  shapes_[i] = s;
  if (++shape_count_ * 2 > shapes_.size()) {
    std::vector<Shape> old(shapes_.size() * 2, Shape{0, 0, 0, 0, 0});
    old.swap(shapes_);
    mask = shapes_.size() - 1;
    for (const Shape& t : old) {
      if (t.n == 0) continue;
      size_t j = t.hash & mask;
      while (shapes_[j].n != 0) j = (j + 1) & mask;
      shapes_[j] = t;
    }
  }
  return perm_.data();
}

Value Parser::CloseObject(size_t start) {
  size_t n = values_.size() - start;
  const char* const* keys = keys_.data() + keys_.size() - n;
  const Value* values = values_.data() + start;
  uint32_t n_out = static_cast<uint32_t>(n);
  const uint32_t* perm = nullptr;
  if (n > 1) perm = LookUpShape(keys, n, &n_out);
  size_t count = n_out;
  char* rep = static_cast<char*>(arena_.Allocate(sizeof(size_t) + count * sizeof(StringMember), 8));
  std::memcpy(rep, &count, sizeof count);
  auto* members = reinterpret_cast<StringMember*>(rep + sizeof(size_t));
  if (perm == nullptr) {
    for (size_t i = 0; i < count; ++i) new (&members[i]) StringMember{keys[i], values[i]};
  } else {
    for (size_t i = 0; i < count; ++i) {
      new (&members[i]) StringMember{keys[perm[i]], values[perm[i]]};
    }
  }
  values_.resize(start);
  keys_.resize(keys_.size() - n);
  return Value::FromPointer(object_type_, rep);
}

// Scans the string token whose opening quote is at `p`. On success leaves
// `p` after the closing quote and sets `*text` to the decoded bytes, which
// stay valid until the input is next refilled or another string is scanned.
bool Parser::ScanString(const char*& p, const char*& end, std::string_view* text, Status* st) {
  const char* tok = p;
  const char* q = p + 1;
  const char* seg = q;  // once dirty: the first byte not yet copied to scratch_
  bool clean = true;
  auto make_dirty = [&] {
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
        p = q + 1;
        return true;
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
              *st = Fail(q + 1, "in string escape code");
              return false;
          }
          make_dirty();
          scratch_ += d;
          q += 2;
          seg = q;
          continue;
        }
        // A \u escape needs its four digits; a high surrogate also the
        // escape that may follow it.
        if (avail >= 6 || eof_) {
          char32_t r = 0;
          for (size_t i = 2; i < 6; ++i) {
            if (i >= avail) {
              *st = FailEof();
              return false;
            }
            int h = HexValue(q[i]);
            if (h < 0) {
              *st = Fail(q + i, "in \\u hexadecimal character escape");
              return false;
            }
            r = r << 4 | static_cast<char32_t>(h);
          }
          bool high = r >= 0xD800 && r < 0xDC00;
          if (!high || avail >= 12 || eof_) {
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
                  int h = HexValue(q[i]);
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
            make_dirty();
            char buf[4];
            scratch_.append(buf, text::EncodeRune(buf, r));
            q += used;
            seg = q;
            continue;
          }
        }
      } else if (c < 0x20) {
        *st = Fail(q, "in string literal");
        return false;
      } else {
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (avail >= need || eof_) {
          text::DecodedRune d = text::DecodeRune(q, avail);
          if (d.valid) {
            q += d.len;
          } else {
            make_dirty();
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
    bool more = Refill(tok, end);
    q = tok + q_off;
    seg = tok + seg_off;
    if (!more) {
      if (read_failed_) {
        *st = FailRead();
        return false;
      }
      if (q == end) {
        *st = FailEof();
        return false;
      }
      // At the end of input now: decode what is there.
    }
  }
}

Parser::Status Parser::Next(Value* out) {
  const char* p = pos_;
  const char* end = end_;
  State state = State::kValue;
  range_error_.clear();
  Value v;
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) {
      const char* keep = p;
      if (Refill(keep, end)) {
        p = keep;
        continue;
      }
      p = keep;
      pos_ = p;
      end_ = end;
      if (read_failed_) return FailRead();
      if (state == State::kValue && frames_.empty() && mode_ == Mode::kStream) return Status::kEnd;
      return FailEof();
    }
    char c = *p;
    bool produced = false;
    switch (state) {
      case State::kAfter: {
        const Frame& f = frames_.back();
        if (c == ',') {
          ++p;
          state = f.is_object ? State::kKey : State::kValue;
          continue;
        }
        if (f.is_object) {
          if (c != '}') return Fail(p, "after object key:value pair");
          v = CloseObject(f.start);
        } else {
          if (c != ']') return Fail(p, "after array element");
          v = CloseArray(f.start);
        }
        ++p;
        frames_.pop_back();
        produced = true;
        break;
      }
      case State::kColon:
        if (c != ':') return Fail(p, "after object key");
        ++p;
        state = State::kValue;
        continue;
      case State::kObjectFirst:
        if (c == '}') {
          ++p;
          v = CloseObject(frames_.back().start);
          frames_.pop_back();
          produced = true;
          break;
        }
        [[fallthrough]];
      case State::kKey: {
        if (c != '"') return Fail(p, "looking for beginning of object key string");
        std::string_view key;
        Status st;
        if (!ScanString(p, end, &key, &st)) return st;
        keys_.push_back(InternKey(key.data(), key.size()));
        state = State::kColon;
        continue;
      }
      case State::kArrayFirst:
        if (c == ']') {
          ++p;
          v = CloseArray(frames_.back().start);
          frames_.pop_back();
          produced = true;
          break;
        }
        [[fallthrough]];
      case State::kValue:
        break;
    }
    if (!produced) {
      switch (c) {
        case '{':
        case '[':
          if (frames_.size() >= kMaxDepth) return Fail(p, "exceeded max depth");
          frames_.push_back(Frame{values_.size(), c == '{'});
          ++p;
          state = c == '{' ? State::kObjectFirst : State::kArrayFirst;
          continue;
        case '"': {
          std::string_view s;
          Status st;
          if (!ScanString(p, end, &s, &st)) return st;
          v = Value::FromPointer(string_type_, NewString(s.data(), s.size()));
          break;
        }
        case 't':
        case 'f':
        case 'n': {
          const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          const char* const* contexts = c == 't'   ? kTrueContexts
                                        : c == 'f' ? kFalseContexts
                                                   : kNullContexts;
          size_t len = c == 'f' ? 5 : 4;
          while (static_cast<size_t>(end - p) < len && Refill(p, end)) {
          }
          for (size_t i = 1; i < len; ++i) {
            if (p + i >= end) return FailEof();
            if (p[i] != word[i]) return Fail(p + i, contexts[i]);
          }
          p += len;
          v = c == 'n' ? Value() : Value::FromBits(bool_type_, c == 't' ? 1 : 0);
          break;
        }
        default: {
          if (c != '-' && !IsDigit(c)) return Fail(p, "looking for beginning of value");
          // The longest run of bytes that may belong to a number, then its
          // grammar; the number ends where the grammar allows it to.
          const char* q = p;
          for (;;) {
            while (q < end && IsNumberByte(*q)) ++q;
            if (q < end) break;
            size_t off = static_cast<size_t>(q - p);
            bool more = Refill(p, end);
            q = p + off;
            if (!more) {
              if (read_failed_) return FailRead();
              break;
            }
          }
          const char* s = p;
          const char* fail = nullptr;
          const char* context = nullptr;
          if (*s == '-') ++s;
          if (s < q && *s == '0') {
            ++s;
          } else if (s < q && IsDigit(*s)) {
            while (s < q && IsDigit(*s)) ++s;
          } else {
            fail = s;
            context = "in numeric literal";
          }
          if (fail == nullptr && s < q && *s == '.') {
            ++s;
            if (s == q || !IsDigit(*s)) {
              fail = s;
              context = "after decimal point in numeric literal";
            }
            while (s < q && IsDigit(*s)) ++s;
          }
          if (fail == nullptr && s < q && (*s == 'e' || *s == 'E')) {
            ++s;
            if (s < q && (*s == '+' || *s == '-')) ++s;
            if (s == q || !IsDigit(*s)) {
              fail = s;
              context = "in exponent of numeric literal";
            }
            while (s < q && IsDigit(*s)) ++s;
          }
          if (fail != nullptr) {
            if (fail == end) return FailEof();
            return Fail(fail, context);
          }
          double d;
          if (!ParseNumber(p, static_cast<size_t>(s - p), &d) && range_error_.empty()) {
            range_error_ = "number ";
            range_error_.append(p, s);
            range_error_ += " is out of range for float64";
          }
          v = Value::FromBits(float_type_, std::bit_cast<uint64_t>(d));
          p = s;
          break;
        }
      }
    }
    if (frames_.empty()) {
      pos_ = p;
      end_ = end;
      *out = v;
      return Status::kValue;
    }
    values_.push_back(v);
    state = State::kAfter;
  }
}

Parser::Status Parser::Finish() {
  int c = Peek();
  if (c >= 0) return Fail(pos_, "after top-level value");
  if (read_failed_) return FailRead();
  if (!range_error_.empty()) {
    error_ = Error::New(range_error_);
    return Status::kError;
  }
  return Status::kValue;
}

int Parser::Peek() {
  const char* p = pos_;
  const char* end = end_;
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p < end) break;
    if (!Refill(p, end)) break;
  }
  pos_ = p;
  end_ = end;
  return p < end ? static_cast<unsigned char>(*p) : -1;
}

bool Parser::Drain() {
  if (fd_ < 0) return true;
  const char* p = end_;
  const char* end = end_;
  while (Refill(p, end)) p = end;
  pos_ = end_ = nullptr;
  return !read_failed_;
}

}  // namespace kestrel::json::internal
