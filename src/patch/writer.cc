#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Writes one scalar (anything that is not an array or object).
void AppendScalar(const Value& v, std::string& out) {
  if (v.type() == typedesc::JsonNumber()) {
    out.append(json::NumberText(v));
    return;
  }
  switch (v.kind()) {
    case ValueKind::Bool:
      out.append(v.AsBool() ? "true" : "false");
      return;
    case ValueKind::Float64:
      format::AppendJsonNumber(out, v.AsFloat64());
      return;
    case ValueKind::Float32:
      format::AppendJsonNumber32(out, v.AsFloat32());
      return;
    case ValueKind::String:
      AppendJsonString(v.AsString(), out);
      return;
    default:
      if (IsSignedKind(v.kind())) {
        format::AppendDecimal(out, v.AsInt());
      } else if (IsUnsignedKind(v.kind())) {
        format::AppendDecimal(out, v.AsUint());
      } else {
        // null, and what has no JSON form (JSON decoding never makes it).
        out.append("null");
      }
  }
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
  Writer(const WriteOptions& options, std::string& out) : options_(options), out_(out) {
    if (!options_.compact) pad_.push_back('\n');
  }

  void Write(const Value& root) {
    Value v = root;
    for (;;) {
      // Open `v`, or write it whole.
      if (IsArray(v) && v.Len() > 0) {
        out_.push_back('[');
        stack_.push_back({v, nullptr, 0, v.Len(), false});
      } else if (IsStringObject(v) && v.ObjectSize() > 0) {
        out_.push_back('{');
        stack_.push_back({v, json::DocumentOrder(v), 0, v.ObjectSize(), true});
      } else if (IsArray(v)) {
        out_.append("[]");
      } else if (v.kind() == ValueKind::Object) {
        out_.append("{}");
      } else {
        AppendScalar(v, out_);
      }
      // Find the next value to write, closing what is complete.
      for (;;) {
        if (stack_.empty()) return;
        Frame& f = stack_.back();
        if (f.next == f.size) {
          char close = f.object ? '}' : ']';
          stack_.pop_back();
          NewLine(stack_.size());
          out_.push_back(close);
          continue;
        }
        if (f.next > 0) out_.push_back(',');
        NewLine(stack_.size());
        size_t i = f.next++;
        if (f.object) {
          size_t m = f.order ? f.order[i] : i;
          AppendJsonString(f.container.StringKey(m), out_);
          out_.append(options_.compact ? ":" : ": ");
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
    out_.append(pad_.data(), n);
  }

  const WriteOptions& options_;
  std::string& out_;
  std::string pad_;  // "\n" and as many indents as the deepest line needed
  std::vector<Frame> stack_;
};

}  // namespace

void AppendJsonString(std::string_view s, std::string& out) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    char e = kEscapes[static_cast<unsigned char>(*p)];
    if (e == 0) [[likely]]
      continue;
    out.append(run, p - run);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    } else {
      char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
    run = p + 1;
  }
  out.append(run, end - run);
  out.push_back('"');
}

void AppendJson(const Value& v, const WriteOptions& options, std::string& out) {
  Writer(options, out).Write(v);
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

void AppendPatch(std::span<const Operation> ops, const WriteOptions& options, std::string& out) {
  if (ops.empty()) {
    out.append("[]");
    return;
  }
  WriteOptions compact;
  compact.compact = true;
  out.push_back('[');
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    if (i > 0) out.push_back(',');
    if (!options.compact) {
      out.push_back('\n');
      out.append(options.indent);
    }
    out.append("{\"op\":\"");
    out.append(OpName(op.op));
    out.push_back('"');
    if (op.op == OpKind::kMove || op.op == OpKind::kCopy) {
      out.append(",\"from\":");
      AppendJsonString(op.from, out);
    }
    out.append(",\"path\":");
    AppendJsonString(op.path, out);
    if (op.op == OpKind::kAdd || op.op == OpKind::kReplace || op.op == OpKind::kTest) {
      out.append(",\"value\":");
      AppendJson(op.value, compact, out);
    }
    out.push_back('}');
  }
  if (!options.compact) out.push_back('\n');
  out.push_back(']');
}

}  // namespace kestrel::patch
