#include "json/lexer.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace kestrel::json::internal {
namespace {

// Returns the length of the UTF-8 sequence at `q` (a byte >= 0x80) of which
// `avail` bytes are in the window: 0 when the window ends too soon to tell
// (`eof`: no more bytes will come), -1 when it is not valid.
inline int Utf8Length(const char* q, size_t avail, bool eof) {
  unsigned char c = static_cast<unsigned char>(*q);
  // The common valid two- and three-byte forms inline.
  if (avail >= 3) {
    unsigned char c1 = static_cast<unsigned char>(q[1]);
    if (c < 0xE0) {
      if (c >= 0xC2 && (c1 & 0xC0) == 0x80) return 2;
    } else if (c < 0xF0 && (static_cast<unsigned char>(q[2]) & 0xC0) == 0x80 &&
               (c1 & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0)) {
      return 3;
    }
  }
  size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (avail < need && !eof) return 0;
  text::DecodedRune d = text::DecodeRune(q, avail);
  return d.valid ? static_cast<int>(d.len) : -1;
}

}  // namespace

const char* StringLexer::Scan(const char* p, const char* end, std::string_view* text) {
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
        char32_t r;
        int used = Escape(q, avail, &r);
        if (used < 0) {
          input_.set_end(end);
          return nullptr;
        }
        if (used > 0) {
          flush();
          char buf[4];
          scratch_.append(buf, text::EncodeRune(buf, r));
          q += used;
          seg = q;
          continue;
        }
      } else if (c < 0x20) {
        input_.set_end(end);
        failure_ = LexFailure{q, "in string literal"};
        return nullptr;
      } else {
        int len = Utf8Length(q, avail, input_.eof());
        if (len > 0) {
          q += len;
          continue;
        }
        if (len < 0) {
          flush();
          scratch_ += "\xef\xbf\xbd";
          ++q;
          seg = q;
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
    // At the end of input with bytes left, they are decoded as they are.
    if (!more && (input_.read_failed() || q == end)) {
      input_.set_end(end);
      failure_ = LexFailure();
      return nullptr;
    }
  }
}

int StringLexer::Escape(const char* q, size_t avail, char32_t* rune) {
  if (avail < 2 || q[1] == 'u') return UnicodeEscape(q, avail, rune);
  switch (q[1]) {
    case '"':
    case '\\':
    case '/':
      *rune = static_cast<unsigned char>(q[1]);
      return 2;
    case 'b':
      *rune = '\b';
      return 2;
    case 'f':
      *rune = '\f';
      return 2;
    case 'n':
      *rune = '\n';
      return 2;
    case 'r':
      *rune = '\r';
      return 2;
    case 't':
      *rune = '\t';
      return 2;
    default:
      failure_ = LexFailure{q + 1, "in string escape code"};
      return -1;
  }
}

int StringLexer::UnicodeEscape(const char* q, size_t avail, char32_t* rune) {
  // A \u escape needs its four digits; a high surrogate also the escape
  // that may follow it.
  if (avail < 6 && !input_.eof()) return 0;
  char32_t r = 0;
  for (size_t i = 2; i < 6; ++i) {
    if (i >= avail) {
      failure_ = LexFailure();
      return -1;
    }
    int h = text::HexValue(q[i]);
    if (h < 0) {
      failure_ = LexFailure{q + i, "in \\u hexadecimal character escape"};
      return -1;
    }
    r = r << 4 | static_cast<char32_t>(h);
  }
  bool high = r >= 0xD800 && r < 0xDC00;
  if (high && avail < 12 && !input_.eof()) return 0;
  int used = 6;
  if (high) {
    // Combined with a low surrogate escape right after it; on its own it
    // is no character.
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
  *rune = r;
  return used;
}

}  // namespace kestrel::json::internal
