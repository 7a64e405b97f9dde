#include "format/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "format/json_string.h"
#include "format/key_order.h"
#include "format/number.h"
#include "text/bytes.h"
#include "text/quote.h"

namespace kestrel::format {
namespace {

// "0x" and the lower-case hex digits of an address or identity; "<nil>" for 0.
void AppendAddress(std::string& out, uint64_t x) {
  if (x == 0) {
    out.append("<nil>");
    return;
  }
  char buf[20] = {'0', 'x'};
  auto r = std::to_chars(buf + 2, buf + sizeof buf, x, 16);
  out.append(buf, r.ptr - buf);
}

void AppendAddress(std::string& out, const void* p) {
  AppendAddress(out, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

// The plain (json == false) or JSON number rule, for either width.
void AppendNumber(std::string& out, double d, bool json) {
  if (json) {
    AppendJsonNumber(out, d);
  } else {
    AppendPlainNumber(out, d);
  }
}

void AppendNumber(std::string& out, float f, bool json) {
  if (json) {
    AppendJsonNumber32(out, f);
  } else {
    AppendPlainNumber32(out, f);
  }
}

// "(re+imi)": both parts by the plain rule, the imaginary part always signed.
template <class F>
void AppendComplex(std::string& out, F re, F im) {
  out.push_back('(');
  AppendNumber(out, re, false);
  if (std::isnan(im) || (!std::signbit(im) && !std::isinf(im))) out.push_back('+');
  AppendNumber(out, im, false);
  out.append("i)");
}

// ---------------------------------------------------------------------------
// Leaves: values written without visiting children. Containers and
// references go to the walker below.

enum class Leaf { kWritten, kNotLeaf, kFailed };

Error UnsupportedType(const Value& v) {
  return Error::New("json: unsupported type: " + std::string(v.TypeLabel()));
}

template <class F>
Leaf JsonNumber(std::string& out, F x, Error& error) {
  if (!std::isfinite(x)) {
    std::string message = "json: unsupported value: ";
    AppendNumber(message, x, false);
    error = Error::New(std::move(message));
    return Leaf::kFailed;
  }
  AppendNumber(out, x, true);
  return Leaf::kWritten;
}

bool AppendPlainLeaf(std::string& out, const Value& v) {
  const TypeDescriptor* t = v.type();
  if (t == nullptr) {
    out.append("<nil>");
    return true;
  }
  if (t->text) {
    t->text(v, out);
    return true;
  }
  if (t->stream) {
    AppendAddress(out, v.bits());
    return true;
  }
  switch (t->kind) {
    case ValueKind::Float64:
      AppendNumber(out, v.AsFloat64(), false);
      return true;
    case ValueKind::String:
      out.append(v.AsString());
      return true;
    case ValueKind::Bool:
      out.append(v.AsBool() ? "true" : "false");
      return true;
    case ValueKind::Int:
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
      AppendDecimal(out, v.AsInt());
      return true;
    case ValueKind::Uint:
    case ValueKind::Uint8:
    case ValueKind::Uint16:
    case ValueKind::Uint32:
    case ValueKind::Uint64:
    case ValueKind::Uintptr:
      AppendDecimal(out, v.AsUint());
      return true;
    case ValueKind::Float32:
      AppendNumber(out, v.AsFloat32(), false);
      return true;
    case ValueKind::Complex64:
      AppendComplex(out, static_cast<float>(v.Real()), static_cast<float>(v.Imag()));
      return true;
    case ValueKind::Complex128:
      AppendComplex(out, v.Real(), v.Imag());
      return true;
    case ValueKind::RawAddress:
    case ValueKind::Channel:
    case ValueKind::Function:
      AppendAddress(out, v.bits());
      return true;
    case ValueKind::Slot:
    case ValueKind::Null:
      // A slot never stands for itself; there is nothing held to show.
      out.append("<nil>");
      return true;
    default:
      return false;
  }
}

Leaf AppendJsonLeaf(std::string& out, const Value& v, Error& error) {
  const TypeDescriptor* t = v.type();
  if (t == nullptr) {
    out.append("null");
    return Leaf::kWritten;
  }
  if (t->stream) {
    error = UnsupportedType(v);
    return Leaf::kFailed;
  }
  switch (t->kind) {
    case ValueKind::Float64:
      return JsonNumber(out, v.AsFloat64(), error);
    case ValueKind::String:
      // An exact number is a number in JSON, its text as written.
      if (t == typedesc::JsonNumber()) {
        t->text(v, out);
      } else {
        AppendJsonString(out, v.AsString());
      }
      return Leaf::kWritten;
    case ValueKind::Bool:
      out.append(v.AsBool() ? "true" : "false");
      return Leaf::kWritten;
    case ValueKind::Int:
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
      AppendDecimal(out, v.AsInt());
      return Leaf::kWritten;
    case ValueKind::Uint:
    case ValueKind::Uint8:
    case ValueKind::Uint16:
    case ValueKind::Uint32:
    case ValueKind::Uint64:
    case ValueKind::Uintptr:
      AppendDecimal(out, v.AsUint());
      return Leaf::kWritten;
    case ValueKind::Float32:
      return JsonNumber(out, v.AsFloat32(), error);
    case ValueKind::Complex64:
    case ValueKind::Complex128:
    case ValueKind::RawAddress:
    case ValueKind::Channel:
    case ValueKind::Function:
      error = UnsupportedType(v);
      return Leaf::kFailed;
    case ValueKind::Slot:
    case ValueKind::Null:
      out.append("null");
      return Leaf::kWritten;
    default:
      return Leaf::kNotLeaf;
  }
}

// ---------------------------------------------------------------------------
// The walk

// A stack with room for its first N entries inside the object, so that
// values of ordinary depth are written without a heap allocation.
template <class T, size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  void pop_back() { --size_; }
  void push_back(const T& x) {
    if (size_ == capacity_) Grow();
    std::memcpy(static_cast<void*>(data_ + size_), &x, sizeof(T));
    ++size_;
  }

 private:
  void Grow() {
    size_t capacity = capacity_ * 2;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    std::memcpy(static_cast<void*>(bigger.get()), data_, size_ * sizeof(T));
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = reinterpret_cast<T*>(inline_);
  size_t size_ = 0;
  size_t capacity_ = N;
  std::unique_ptr<T[]> heap_;
};

enum class FrameKind : uint8_t {
  kArray,         // arrays and fixed arrays
  kTextKeyed,     // objects with text keys, stored in key order
  kSortedObject,  // plain form, other keys: member indices in order_ from `first`
  kIntKeyed,      // JSON form, integer keys: key texts in int_keys_ from `first`
  kRecord,
  kReference,  // JSON form of a reference: its target, nothing around it
};

// One container being written, which is also one entry of the current path
// used to find values that hold themselves.
struct Frame {
  Value v;
  uint64_t id;  // the container's address with its class in the low bits
  size_t index;
  size_t count;
  size_t first;
  uint32_t others;  // containers on the path up to here that are not records
  int32_t prev;     // earlier frame with the same id, or -1
  FrameKind kind;
  bool flag;  // sorted object: key of member `index` written; JSON record: a field written
};

// A key text of an integer-keyed object in the JSON form.
struct IntKey {
  size_t offset;  // in key_text_
  size_t len;
  size_t member;
};

// Identities are addresses tagged with the class of container so that a
// record and a reference to its first field do not look alike.
enum IdClass : uint64_t { kIdArray = 0, kIdObject = 1, kIdRecord = 2, kIdReference = 3 };

uint64_t MakeId(const void* p, IdClass c) {
  return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) << 2) | c;
}

enum class Step { kDone, kOpened, kFailed };

template <bool kJson>
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  Error Print(const Value& v) {
    Step s = Emit(v, true);
    if (s == Step::kOpened) Run();
    return std::move(error_);
  }

 private:
  // The path entries up to this depth are searched one by one; deeper ones
  // through deep_, so that very deep values stay linear.
  static constexpr size_t kLinear = 16;

  static constexpr char kSeparator = kJson ? ',' : ' ';

  Step Emit(const Value& v, bool top) {
    if constexpr (kJson) {
      return EmitJson(v);
    } else {
      return EmitPlain(v, top);
    }
  }

  Step EmitPlain(const Value& v, bool top) {
    if (AppendPlainLeaf(out_, v)) return Step::kDone;
    const TypeDescriptor* t = v.type();
    switch (t->kind) {
      case ValueKind::Array:
      case ValueKind::FixedArray: {
        size_t n = v.pointer() ? v.Len() : 0;
        if (n == 0) {
          out_.append("[]");
          return Step::kDone;
        }
        return OpenOrAddress(v, kIdArray, FrameKind::kArray, n, 0, "[");
      }
      case ValueKind::Object: {
        size_t n = v.pointer() ? v.ObjectSize() : 0;
        if (n == 0) {
          out_.append("map[]");
          return Step::kDone;
        }
        if (v.HasStringKeys()) {
          return OpenOrAddress(v, kIdObject, FrameKind::kTextKeyed, n, 0, "map[");
        }
        size_t first = order_.size();
        for (size_t i = 0; i < n; ++i) order_.push_back(i);
        const ValueMember* m = v.ValueMembers();
        std::stable_sort(order_.begin() + first, order_.end(),
                         [m](size_t a, size_t b) { return CompareKeys(m[a].key, m[b].key) < 0; });
        Step s = OpenOrAddress(v, kIdObject, FrameKind::kSortedObject, n, first, "map[");
        if (s != Step::kOpened) order_.resize(first);
        return s;
      }
      case ValueKind::Record: {
        size_t n = t->fields.size();
        if (n == 0) {
          out_.append("{}");
          return Step::kDone;
        }
        return OpenOrAddress(v, kIdRecord, FrameKind::kRecord, n, 0, "{");
      }
      case ValueKind::Reference: {
        const Value* target = v.Target();
        if (target == nullptr) {
          out_.append("<nil>");
          return Step::kDone;
        }
        if (top && t->elem != nullptr) {
          ValueKind k = t->elem->kind;
          if (k == ValueKind::Record || k == ValueKind::Array || k == ValueKind::FixedArray ||
              k == ValueKind::Object) {
            out_.push_back('&');
            return EmitPlain(*target, false);
          }
        }
        AppendAddress(out_, target);
        return Step::kDone;
      }
      default:
        break;
    }
    return Step::kDone;
  }

  Step EmitJson(const Value& v) {
    switch (AppendJsonLeaf(out_, v, error_)) {
      case Leaf::kWritten:
        return Step::kDone;
      case Leaf::kFailed:
        return Step::kFailed;
      case Leaf::kNotLeaf:
        break;
    }
    const TypeDescriptor* t = v.type();
    switch (t->kind) {
      case ValueKind::Array:
      case ValueKind::FixedArray: {
        if (v.pointer() == nullptr) {
          out_.append("null");
          return Step::kDone;
        }
        size_t n = v.Len();
        if (n == 0) {
          out_.append("[]");
          return Step::kDone;
        }
        return OpenOrCycle(v, kIdArray, FrameKind::kArray, n, 0, '[');
      }
      case ValueKind::Object:
        return JsonObject(v);
      case ValueKind::Record: {
        size_t n = t->fields.size();
        if (n == 0) {
          out_.append("{}");
          return Step::kDone;
        }
        return OpenOrCycle(v, kIdRecord, FrameKind::kRecord, n, 0, '{');
      }
      case ValueKind::Reference: {
        const Value* target = v.Target();
        if (target == nullptr) {
          out_.append("null");
          return Step::kDone;
        }
        if (!Open(v, MakeId(target, kIdReference), FrameKind::kReference, 1, 0)) return Cycle(v);
        return Step::kOpened;
      }
      default:
        break;
    }
    return Step::kDone;
  }

  Step JsonObject(const Value& v) {
    const TypeDescriptor* key = v.type()->key;
    bool text_keys = key->kind == ValueKind::String;
    bool signed_keys = IsSignedKind(key->kind);
    if (!text_keys && !signed_keys && !IsUnsignedKind(key->kind)) {
      error_ = UnsupportedType(v);
      return Step::kFailed;
    }
    if (v.pointer() == nullptr) {
      out_.append("null");
      return Step::kDone;
    }
    size_t n = v.ObjectSize();
    if (n == 0) {
      out_.append("{}");
      return Step::kDone;
    }
    if (text_keys) return OpenOrCycle(v, kIdObject, FrameKind::kTextKeyed, n, 0, '{');
    size_t first = int_keys_.size();
    size_t text_start = key_text_.size();
    const ValueMember* m = v.ValueMembers();
    for (size_t i = 0; i < n; ++i) {
      size_t offset = key_text_.size();
      if (signed_keys) {
        AppendDecimal(key_text_, m[i].key.AsInt());
      } else {
        AppendDecimal(key_text_, m[i].key.AsUint());
      }
      int_keys_.push_back({offset, key_text_.size() - offset, i});
    }
    const std::string& texts = key_text_;
    std::sort(int_keys_.begin() + first, int_keys_.end(),
              [&texts](const IntKey& a, const IntKey& b) {
                return text::CompareBytes(std::string_view(texts).substr(a.offset, a.len),
                                          std::string_view(texts).substr(b.offset, b.len)) < 0;
              });
    Step s = OpenOrCycle(v, kIdObject, FrameKind::kIntKeyed, n, first, '{');
    if (s != Step::kOpened) {
      int_keys_.resize(first);
      key_text_.resize(text_start);
    }
    return s;
  }

  Step Cycle(const Value& v) {
    error_ = Error::New("json: unsupported value: encountered a cycle via " +
                        std::string(v.TypeLabel()));
    return Step::kFailed;
  }

  Step OpenOrCycle(const Value& v, IdClass c, FrameKind kind, size_t count, size_t first,
                   char opening) {
    if (!Open(v, MakeId(v.pointer(), c), kind, count, first)) return Cycle(v);
    out_.push_back(opening);
    return Step::kOpened;
  }

  // The plain form writes the address of a container met again on its path.
  Step OpenOrAddress(const Value& v, IdClass c, FrameKind kind, size_t count, size_t first,
                     const char* opening) {
    if (!Open(v, MakeId(v.pointer(), c), kind, count, first)) {
      AppendAddress(out_, v.pointer());
      return Step::kDone;
    }
    out_.append(opening);
    return Step::kOpened;
  }

  // Returns the depth of the latest frame with `id`, or -1.
  int32_t Find(uint64_t id) {
    if (!deep_.empty()) {
      auto it = deep_.find(id);
      if (it != deep_.end()) return static_cast<int32_t>(it->second);
    }
    for (size_t i = std::min(frames_.size(), kLinear); i-- > 0;) {
      if (frames_[i].id == id) return static_cast<int32_t>(i);
    }
    return -1;
  }

  // Pushes a frame for `v`; returns false, pushing nothing, when `v` is
  // already on the path. A record met again is let through when another
  // kind of container lies between the two: that container will repeat
  // too, and it is the one that names the cycle (records are values; the
  // address that closes the loop is the reference, array or object).
  bool Open(const Value& v, uint64_t id, FrameKind kind, size_t count, size_t first) {
    size_t depth = frames_.size();
    uint32_t others = depth ? frames_.back().others : 0;
    int32_t prev = Find(id);
    bool record = kind == FrameKind::kRecord;
    if (prev >= 0 && (!record || frames_[prev].others == others)) return false;
    frames_.push_back(
        Frame{v, id, 0, count, first, others + (record ? 0u : 1u), prev, kind, false});
    if (depth >= kLinear) deep_.insert_or_assign(id, static_cast<uint32_t>(depth));
    return true;
  }

  void Close() {
    const Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::kArray:
        out_.push_back(']');
        break;
      case FrameKind::kTextKeyed:
        out_.push_back(kJson ? '}' : ']');
        break;
      case FrameKind::kSortedObject:
        out_.push_back(']');
        order_.resize(f.first);
        break;
      case FrameKind::kIntKeyed:
        out_.push_back('}');
        key_text_.resize(int_keys_[f.first].offset);
        int_keys_.resize(f.first);
        break;
      case FrameKind::kRecord:
        out_.push_back('}');
        break;
      case FrameKind::kReference:
        break;
    }
    size_t depth = frames_.size() - 1;
    if (depth >= kLinear) {
      if (f.prev >= static_cast<int32_t>(kLinear)) {
        deep_[f.id] = static_cast<uint32_t>(f.prev);
      } else {
        deep_.erase(f.id);
      }
    }
    frames_.pop_back();
  }

  // Writes the children of the open frames until none is left. Children
  // that are leaves are written in a tight loop; a child that opens a frame
  // of its own hands control back to the outer loop (the reference `f` is
  // not used again after that, as the push may have moved the stack).
  void Run() {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.index == f.count) {
        Close();
        continue;
      }
      Step s = Step::kDone;
      switch (f.kind) {
        case FrameKind::kArray: {
          const Value* elems = f.v.Elements();
          do {
            if (f.index != 0) out_.push_back(kSeparator);
            s = Emit(elems[f.index++], false);
          } while (s == Step::kDone && f.index < f.count);
          break;
        }
        case FrameKind::kTextKeyed: {
          const char* const* keys = f.v.StringKeys();
          const Value* values = f.v.StringValues();
          const TypeDescriptor* key_type = f.v.type()->key;
          do {
            if (f.index != 0) out_.push_back(kSeparator);
            size_t i = f.index++;
            if constexpr (kJson) {
              AppendJsonString(out_, StrRep::View(keys[i]));
            } else if (key_type->text) {
              key_type->text(Value::FromPointer(key_type, keys[i]), out_);
            } else {
              out_.append(StrRep::View(keys[i]));
            }
            out_.push_back(':');
            s = Emit(values[i], false);
          } while (s == Step::kDone && f.index < f.count);
          break;
        }
        case FrameKind::kSortedObject: {
          const ValueMember& member = f.v.ValueMembers()[order_[f.first + f.index]];
          if (!f.flag) {
            if (f.index != 0) out_.push_back(' ');
            f.flag = true;
            s = Emit(member.key, false);
          } else {
            out_.push_back(':');
            f.flag = false;
            ++f.index;
            s = Emit(member.value, false);
          }
          break;
        }
        case FrameKind::kIntKeyed: {
          const IntKey& key = int_keys_[f.first + f.index++];
          if (f.index != 1) out_.push_back(',');
          out_.push_back('"');
          out_.append(key_text_, key.offset, key.len);
          out_.append("\":");
          s = Emit(f.v.ValueMembers()[key.member].value, false);
          break;
        }
        case FrameKind::kRecord: {
          if constexpr (kJson) {
            const std::vector<FieldDescriptor>& fields = f.v.type()->fields;
            while (f.index < f.count && !fields[f.index].exported) ++f.index;
            if (f.index == f.count) break;
            if (f.flag) out_.push_back(',');
            f.flag = true;
            AppendJsonString(out_, fields[f.index].name);
            out_.push_back(':');
          } else {
            if (f.index != 0) out_.push_back(' ');
          }
          s = Emit(f.v.Field(f.index++), false);
          break;
        }
        case FrameKind::kReference:
          f.index = 1;
          s = Emit(*f.v.Target(), false);
          break;
      }
      if (s == Step::kFailed) return;
    }
  }

  std::string& out_;
  Error error_;
  SmallStack<Frame, 32> frames_;
  std::unordered_map<uint64_t, uint32_t> deep_;
  std::vector<size_t> order_;
  std::vector<IntKey> int_keys_;
  std::string key_text_;
};

}  // namespace

void AppendPlain(std::string& out, const Value& v) {
  if (AppendPlainLeaf(out, v)) return;
  Printer<false> printer(out);
  printer.Print(v);
}

void AppendTypeLabel(std::string& out, const Value& v) { out.append(v.TypeLabel()); }

void AppendTyped(std::string& out, const Value& v) {
  out.append(v.TypeLabel());
  out.push_back(' ');
  AppendPlain(out, v);
}

void AppendQuotedKey(std::string& out, const Value& key) {
  const TypeDescriptor* t = key.type();
  if (t != nullptr && t->text) {
    std::string s;
    t->text(key, s);
    text::AppendQuoted(out, s);
  } else if (t != nullptr && t->kind == ValueKind::String) {
    text::AppendQuoted(out, key.AsString());
  } else {
    AppendPlain(out, key);
  }
}

Error AppendJson(std::string& out, const Value& v) {
  Error error;
  if (AppendJsonLeaf(out, v, error) != Leaf::kNotLeaf) return error;
  Printer<true> printer(out);
  return printer.Print(v);
}

}  // namespace kestrel::format
