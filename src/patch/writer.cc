#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/pages.h"
#include "format/number.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patch/json_text.h"

namespace kestrel::patch {
namespace {

// For each byte: 0 when it stands for itself, else the letter of its short
// escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Whether any of the 8 bytes of `w` needs an escape: below 0x20, '"' or
// '\\' (exact for the question "any", though not for "which").
inline bool NeedsEscape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  uint64_t found =
      ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  return (found & kHigh) != 0;
}

// The `n` bytes at `s` (0 < n < 8) in a word, the bytes after them spaces:
// a few fixed-size loads that overlap, rather than a copy of variable size.
inline uint64_t LoadTail(const char* s, size_t n) {
  uint64_t w;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, s, 4);
    std::memcpy(&hi, s + n - 4, 4);
    w = lo | (uint64_t{hi} << (8 * (n - 4)));
  } else if (n >= 2) {
    uint16_t lo, hi;
    std::memcpy(&lo, s, 2);
    std::memcpy(&hi, s + n - 2, 2);
    w = lo | (uint64_t{hi} << (8 * (n - 2)));
  } else {
    w = static_cast<unsigned char>(s[0]);
  }
  return w | (0x2020202020202020ull << (8 * n));
}

// Appends to a string through a cursor into room made ahead, so that the
// bytes of a value cost no length update and no capacity check each. A
// large text goes to a block of huge pages that grows by moving its pages
// and joins the string once, at the end, in one copy: growing the string
// itself would copy it at every doubling and fault each 4 KiB page in.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s), base_(s.size()) {
    s_.resize(base_ + 256);
    p_ = s_.data() + base_;
    end_ = s_.data() + s_.size();
  }
  // A sink that hands its text to `out` in pieces of about kPiece bytes,
  // through `buffer`, instead of keeping it: Finish() hands over the last.
  Sink(std::string& buffer, diff::Sink* out) : s_(buffer), base_(0), out_(out) {
    s_.assign(kPiece, '\0');
    p_ = s_.data();
    end_ = s_.data() + s_.size();
  }
  // A handing-over sink: passes on what is left. Returns false when a
  // piece could not be written.
  bool Finish() {
    Flush();
    return !failed_;
  }
  ~Sink() {
    if (out_ != nullptr) return;
    if (block_ == nullptr) {
      s_.resize(p_ - s_.data());
      return;
    }
    // The block's pages are handed back as they are copied, so that the
    // text is not held twice.
    size_t n = p_ - block_;
    s_.resize(base_);
    s_.reserve(base_ + n);
    AdviseHugePages(s_.data() + base_, n);
    s_.resize(base_ + n);
    MoveReleasing(s_.data() + base_, block_, n);
    UnmapHugeBlock(block_, block_size_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Makes room for `n` more bytes.
  void Reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) [[unlikely]]
      Grow(n);
  }
  // Appends bytes for which room was made.
  void Put(const char* b, size_t n) {
    std::memcpy(p_, b, n);
    p_ += n;
  }
  void Put(char c) { *p_++ = c; }
  void Append(std::string_view b) {
    Reserve(b.size());
    Put(b.data(), b.size());
  }

  void Integer(int64_t i) {
    Reserve(24);
    p_ = std::to_chars(p_, p_ + 24, i).ptr;
  }

  void String(std::string_view text) {
    // At most six bytes for one, and the quotes; the padded tail may write
    // up to seven bytes beyond the text.
    Reserve(text.size() * 6 + 8);
    Put('"');
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
      size_t left = end - s;
      if (left >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (!NeedsEscape(w)) {
          std::memcpy(p_, &w, 8);
          p_ += 8;
          s += 8;
          continue;
        }
      } else {
        // The last few bytes, padded with spaces (which need no escape).
        uint64_t w = LoadTail(s, left);
        if (!NeedsEscape(w)) {
          std::memcpy(p_, &w, 8);  // room for six per byte was made
          p_ += left;
          break;
        }
      }
      unsigned char c = static_cast<unsigned char>(*s++);
      char e = kEscapes[c];
      if (e == 0) {
        Put(static_cast<char>(c));
      } else if (e == 'u') {
        static constexpr char kHex[] = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        Put(esc, 6);
      } else {
        char esc[2] = {'\\', e};
        Put(esc, 2);
      }
    }
    Put('"');
  }

 private:
  // Up to this many bytes of its own a sink writes into the string.
  static constexpr size_t kDirect = size_t{4} << 20;
  // The pieces a handing-over sink writes in.
  static constexpr size_t kPiece = size_t{1} << 20;

  void Flush() {
    if (!failed_ && p_ != s_.data()) {
      failed_ = !out_->Write(std::string_view(s_.data(), static_cast<size_t>(p_ - s_.data())));
    }
    p_ = s_.data();
  }

  void Grow(size_t n) {
    if (out_ != nullptr) {
      // After a failed write the rest is dropped as it comes.
      Flush();
      if (s_.size() < n) s_.resize(n);
      p_ = s_.data();
      end_ = s_.data() + s_.size();
      return;
    }
    if (block_ != nullptr) {
      size_t used = p_ - block_;
      size_t size = std::max(block_size_ * 2, used + n);
      block_ = GrowHugeBlock(block_, block_size_, size);
      block_size_ = size;
      p_ = block_ + used;
      end_ = block_ + size;
      return;
    }
    size_t used = p_ - s_.data();
    size_t size = std::max(s_.size() * 2, used + n);
    if (size - base_ <= kDirect) {
      s_.resize(size);
      p_ = s_.data() + used;
      end_ = s_.data() + s_.size();
      return;
    }
    size_t own = used - base_;
    block_size_ = std::max(8 * kDirect, 2 * (own + n));
    block_ = MapHugeBlock(block_size_);
    std::memcpy(block_, s_.data() + base_, own);
    p_ = block_ + own;
    end_ = block_ + block_size_;
  }

  std::string& s_;
  size_t base_;  // the string's size before
  char* p_;
  char* end_;
  char* block_ = nullptr;  // once large: the text written so far
  size_t block_size_ = 0;
  diff::Sink* out_ = nullptr;  // set for a handing-over sink
  bool failed_ = false;
};

// Writes one scalar (anything that is not an array or object); `scratch`
// holds the text of numbers on the way.
void AppendScalar(const Value& v, Sink& out, std::string& scratch) {
  scratch.clear();
  switch (v.kind()) {
    case ValueKind::Null:
      out.Append("null");
      return;
    case ValueKind::Bool:
      out.Append(v.AsBool() ? "true" : "false");
      return;
    case ValueKind::Float64: {
      double d = v.AsFloat64();
      // Integers below 2^53 are their decimal digits (-0 is not one).
      if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && (d != 0 || !std::signbit(d))) {
        out.Integer(static_cast<int64_t>(d));
        return;
      }
      format::AppendJsonNumber(scratch, d);
      break;
    }
    case ValueKind::String:
      if (v.type() == typedesc::JsonNumber()) {
        out.Append(json::NumberText(v));
      } else {
        out.String(v.AsString());
      }
      return;
    case ValueKind::Float32:
      format::AppendJsonNumber32(scratch, v.AsFloat32());
      break;
    default:
      if (IsSignedKind(v.kind())) {
        format::AppendDecimal(scratch, v.AsInt());
      } else if (IsUnsignedKind(v.kind())) {
        format::AppendDecimal(scratch, v.AsUint());
      } else {
        // What has no JSON form (JSON decoding never makes it).
        scratch = "null";
      }
  }
  out.Append(scratch);
}

bool IsArray(const Value& v) {
  return v.kind() == ValueKind::Array || v.kind() == ValueKind::FixedArray;
}
bool IsStringObject(const Value& v) { return v.kind() == ValueKind::Object && v.HasStringKeys(); }

// A container being written: its next member or element and its count.
struct Frame {
  Value container;
  const uint32_t* order;  // objects: document order, null for key order
  size_t next;
  size_t size;
  bool object;
};

class Writer {
 public:
  Writer(const WriteOptions& options, Sink& out) : options_(options), out_(out) {
    scratch_.reserve(64);
    if (!options_.compact) pad_.push_back('\n');
  }

  void Write(const Value& root) {
    Value v = root;
    for (;;) {
      // Open `v`, or write it whole.
      out_.Reserve(2);
      if (IsArray(v) && v.Len() > 0) {
        out_.Put('[');
        stack_.push_back({v, nullptr, 0, v.Len(), false});
      } else if (IsStringObject(v) && v.ObjectSize() > 0) {
        out_.Put('{');
        stack_.push_back({v, json::DocumentOrder(v), 0, v.ObjectSize(), true});
      } else if (IsArray(v)) {
        out_.Put("[]", 2);
      } else if (v.kind() == ValueKind::Object) {
        out_.Put("{}", 2);
      } else {
        AppendScalar(v, out_, scratch_);
      }
      // Find the next value to write, closing what is complete.
      for (;;) {
        if (stack_.empty()) return;
        Frame& f = stack_.back();
        if (f.next == f.size) {
          char close = f.object ? '}' : ']';
          stack_.pop_back();
          NewLine(stack_.size());
          out_.Reserve(1);
          out_.Put(close);
          continue;
        }
        if (f.next > 0) {
          out_.Reserve(1);
          out_.Put(',');
        }
        NewLine(stack_.size());
        size_t i = f.next++;
        if (f.object) {
          size_t m = f.order ? f.order[i] : i;
          out_.String(f.container.StringKey(m));
          out_.Append(options_.compact ? std::string_view(":") : std::string_view(": "));
          v = f.container.StringValues()[m];
        } else {
          v = f.container.Element(i);
        }
        break;
      }
    }
  }

 private:
  // A line break and `depth` indents, unless compact.
  void NewLine(size_t depth) {
    if (options_.compact) return;
    size_t n = 1 + depth * options_.indent.size();
    while (pad_.size() < n) pad_.append(options_.indent);
    out_.Reserve(n);
    out_.Put(pad_.data(), n);
  }

  const WriteOptions& options_;
  Sink& out_;
  std::string scratch_;
  std::string pad_;  // "\n" and as many indents as the deepest line needed
  std::vector<Frame> stack_;
};

}  // namespace

void AppendJsonString(std::string_view s, std::string& out) { Sink(out).String(s); }

void AppendJson(const Value& v, const WriteOptions& options, std::string& out) {
  Sink sink(out);
  Writer(options, sink).Write(v);
}

bool WriteJson(const Value& v, const WriteOptions& options, diff::Sink& out) {
  std::string buffer;
  Sink sink(buffer, &out);
  Writer(options, sink).Write(v);
  return sink.Finish();
}

std::string_view OpName(OpKind op) {
  switch (op) {
    case OpKind::kAdd:
      return "add";
    case OpKind::kRemove:
      return "remove";
    case OpKind::kReplace:
      return "replace";
    case OpKind::kMove:
      return "move";
    case OpKind::kCopy:
      return "copy";
    case OpKind::kTest:
      return "test";
  }
  return "add";
}

namespace {

void WriteOperations(std::span<const Operation> ops, const WriteOptions& options, Sink& sink) {
  if (ops.empty()) {
    sink.Append("[]");
    return;
  }
  WriteOptions compact;
  compact.compact = true;
  Writer values(compact, sink);
  sink.Append("[");
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    if (i > 0) sink.Append(",");
    if (!options.compact) {
      sink.Append("\n");
      sink.Append(options.indent);
    }
    sink.Append("{\"op\":\"");
    sink.Append(OpName(op.op));
    sink.Append("\"");
    if (op.op == OpKind::kMove || op.op == OpKind::kCopy) {
      sink.Append(",\"from\":");
      sink.String(op.from);
    }
    sink.Append(",\"path\":");
    sink.String(op.path);
    if (op.op == OpKind::kAdd || op.op == OpKind::kReplace || op.op == OpKind::kTest) {
      sink.Append(",\"value\":");
      values.Write(op.value);
    }
    sink.Append("}");
  }
  if (!options.compact) sink.Append("\n");
  sink.Append("]");
}

}  // namespace

void AppendPatch(std::span<const Operation> ops, const WriteOptions& options, std::string& out) {
  Sink sink(out);
  WriteOperations(ops, options, sink);
}

bool WritePatch(std::span<const Operation> ops, const WriteOptions& options, diff::Sink& out) {
  std::string buffer;
  Sink sink(buffer, &out);
  WriteOperations(ops, options, sink);
  return sink.Finish();
}

}  // namespace kestrel::patch
