#include "python/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/builder.h"
#include "kestrel/json.h"
#include "kestrel/type.h"

namespace kestrel::python {

void AppendKeySegment(std::string& out, std::string_view key) {
  out.push_back('.');
  if (!key.empty() && key.find_first_of(".[]\"") == std::string_view::npos) {
    out.append(key);
    return;
  }
  out.push_back('"');
  for (char c : key) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendIndexSegment(std::string& out, size_t index) {
  out.push_back('[');
  out.append(std::to_string(index));
  out.push_back(']');
}

namespace {

// repr(d) for a finite float: the shortest digits that read back as `d`,
// in positional form for exponents from -4 to 15 (with ".0" on integral
// values, so that they read back as floats), in scientific form with a
// signed exponent of at least two digits elsewhere. Always a JSON number.
std::string_view FloatText(double d, char (&out)[32]) {
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  char* e = std::find(sci, end, 'e');
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exp);
  bool negative = sci[0] == '-';
  char digits[24] = {};
  int n = 0;
  for (const char* c = sci + negative; c < e; ++c) {
    if (*c != '.') digits[n++] = *c;
  }
  char* p = out;
  if (negative) *p++ = '-';
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int z = 0; z < -exp - 1; ++z) *p++ = '0';
      p = std::copy(digits, digits + n, p);
    } else if (exp + 1 >= n) {
      p = std::copy(digits, digits + n, p);
      for (int z = 0; z < exp + 1 - n; ++z) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else {
      p = std::copy(digits, digits + exp + 1, p);
      *p++ = '.';
      p = std::copy(digits + exp + 1, digits + n, p);
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = std::copy(digits + 1, digits + n, p);
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) *p++ = '0';
    p = std::to_chars(p, out + sizeof out, a).ptr;
  }
  return {out, static_cast<size_t>(p - out)};
}

// One container being converted: its children so far are the tail of the
// converter's value (and key) stack.
struct InFrame {
  PyObject* obj;
  bool is_dict;
  Py_ssize_t next;     // list index, or PyDict_Next position
  Py_ssize_t current;  // the child being converted (its index), for paths
  PyObject* key;       // dict: the current child's key (borrowed)
  size_t values_base;
  size_t keys_base;
};

class ToConverter {
 public:
  ToConverter(Arena& arena, const char* what) : arena_(arena), builder_(arena), what_(what) {}

  // Converts `root`, found below `base` containers of a larger value: the
  // depth limit counts them.
  bool Run(PyObject* root, Value* out, size_t base = 0) {
    Value v;
    bool is_container = false;
    if (!Leaf(root, &v, &is_container)) return false;
    if (!is_container) {
      *out = v;
      return true;
    }
    base_ = base;
    frames_.clear();
    values_.clear();
    keys_.clear();
    if (base_ >= kMaxDepth) return Fail(PyExc_ValueError, "a value nested too deep");
    if (!Push(root)) return false;
    while (!frames_.empty()) {
      InFrame& f = frames_.back();
      PyObject* child = nullptr;
      if (f.is_dict) {
        PyObject* key;
        if (!PyDict_Next(f.obj, &f.next, &key, &child)) {
          Pop();
          continue;
        }
        f.key = key;
        if (!PyUnicode_Check(key)) {
          return Fail(PyExc_TypeError,
                      std::string("a key of type ") + Py_TYPE(key)->tp_name + " (keys are str)");
        }
        Py_ssize_t n;
        const char* bytes = PyUnicode_AsUTF8AndSize(key, &n);
        if (bytes == nullptr) return Chain(PyExc_ValueError, "a key that is not valid Unicode");
        keys_.emplace_back(bytes, static_cast<size_t>(n));
      } else {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(f.obj);
        if (f.next >= size) {
          Pop();
          continue;
        }
        f.current = f.next;
        child = PySequence_Fast_ITEMS(f.obj)[f.next++];
      }
      if (!Leaf(child, &v, &is_container)) return false;
      if (!is_container) {
        values_.push_back(v);
        continue;
      }
      if (base_ + frames_.size() >= kMaxDepth) {
        for (const InFrame& g : frames_) {
          if (g.obj == child) return Fail(PyExc_ValueError, "a value that contains itself");
        }
        return Fail(PyExc_ValueError,
                    "a value nested deeper than " + std::to_string(kMaxDepth) + " levels");
      }
      if (!Push(child)) return false;
    }
    *out = values_.back();
    return true;
  }

 private:
  bool Push(PyObject* obj) {
    frames_.push_back(InFrame{obj, static_cast<bool>(PyDict_Check(obj)), 0, -1, nullptr,
                              values_.size(), keys_.size()});
    return true;
  }

  void Pop() {
    InFrame f = frames_.back();
    frames_.pop_back();
    const Value* children = values_.data() + f.values_base;
    size_t n = values_.size() - f.values_base;
    Value built;
    if (f.is_dict) {
      built = json::MakeOrderedObject(arena_, keys_.data() + f.keys_base, children, n);
      keys_.resize(f.keys_base);
    } else {
      built = builder_.Array(typedesc::JsonArray(), std::span<const Value>(children, n));
    }
    values_.resize(f.values_base);
    values_.push_back(built);
  }

  // Converts a scalar into *out, or tells that `obj` is a container.
  bool Leaf(PyObject* obj, Value* out, bool* is_container) {
    *is_container = false;
    if (obj == Py_None) {
      *out = Value();
    } else if (PyBool_Check(obj)) {
      // Before int: bool is a subclass of int, but never a number here.
      *out = ValueBuilder::Bool(obj == Py_True);
    } else if (PyUnicode_Check(obj)) {
      Py_ssize_t n;
      const char* bytes = PyUnicode_AsUTF8AndSize(obj, &n);
      if (bytes == nullptr) return Chain(PyExc_ValueError, "a str that is not valid Unicode");
      *out = builder_.String(std::string_view(bytes, static_cast<size_t>(n)));
    } else if (PyLong_Check(obj)) {
      int overflow = 0;
      long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
      if (overflow == 0) {
        if (small == -1 && PyErr_Occurred()) return false;
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, small).ptr;
        return Number(std::string_view(buf, static_cast<size_t>(end - buf)), out);
      }
      // The decimal digits of the value itself, whatever a subclass's
      // __str__ says.
      PyObject* text = PyNumber_ToBase(obj, 10);
      if (text == nullptr) return Chain(PyExc_ValueError, "an int that cannot be written");
      Py_ssize_t n;
      const char* bytes = PyUnicode_AsUTF8AndSize(text, &n);
      bool ok = Number(std::string_view(bytes, static_cast<size_t>(n)), out);
      Py_DECREF(text);
      return ok;
    } else if (PyFloat_Check(obj)) {
      double d = PyFloat_AS_DOUBLE(obj);
      if (!std::isfinite(d)) {
        const char* name = std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
        return Fail(PyExc_ValueError, std::string("the float ") + name + " (no JSON number)");
      }
      char text[32];
      return Number(FloatText(d, text), out);
    } else if (PyList_Check(obj) || PyTuple_Check(obj) || PyDict_Check(obj)) {
      *is_container = true;
    } else {
      return Fail(PyExc_TypeError,
                  std::string("a value of type ") + Py_TYPE(obj)->tp_name + " (not a JSON value)");
    }
    return true;
  }

  bool Number(std::string_view text, Value* out) {
    if (json::MakeNumber(arena_, text, out)) return true;
    return Fail(PyExc_ValueError, "the number " + std::string(text) + ", not a JSON number");
  }

  std::string Path() const {
    std::string path;
    for (const InFrame& f : frames_) {
      if (f.is_dict) {
        if (f.key == nullptr) continue;
        Py_ssize_t n;
        const char* bytes = PyUnicode_Check(f.key) ? PyUnicode_AsUTF8AndSize(f.key, &n) : nullptr;
        if (bytes == nullptr) {
          PyErr_Clear();
          PyObject* r = PyObject_Repr(f.key);
          const char* rb = r != nullptr ? PyUnicode_AsUTF8AndSize(r, &n) : nullptr;
          if (rb == nullptr) {
            PyErr_Clear();
            path += ".?";
          } else {
            path += "." + std::string(rb, static_cast<size_t>(n));
          }
          Py_XDECREF(r);
          continue;
        }
        AppendKeySegment(path, std::string_view(bytes, static_cast<size_t>(n)));
      } else if (f.current >= 0) {
        AppendIndexSegment(path, static_cast<size_t>(f.current));
      }
    }
    return path;
  }

  std::string Where() const {
    std::string path = Path();
    // A path thousands of levels deep is cut to its end.
    constexpr size_t kShown = 120;
    if (path.size() > kShown) path = "..." + path.substr(path.size() - kShown);
    return std::string(" in ") + what_ + (path.empty() ? " at the top level" : " at " + path);
  }

  bool Fail(PyObject* type, const std::string& what) {
    std::string message = "cannot convert " + what + Where();
    PyErr_SetString(type, message.c_str());
    return false;
  }

  // As Fail, with the pending exception as the cause.
  bool Chain(PyObject* type, const std::string& what) {
    PyObject *cause_type, *cause, *tb;
    PyErr_Fetch(&cause_type, &cause, &tb);
    PyErr_NormalizeException(&cause_type, &cause, &tb);
    Fail(type, what);
    if (cause != nullptr) {
      PyObject *t, *v, *t2;
      PyErr_Fetch(&t, &v, &t2);
      PyErr_NormalizeException(&t, &v, &t2);
      PyException_SetCause(v, cause);  // steals the cause
      PyErr_Restore(t, v, t2);
    }
    Py_XDECREF(cause_type);
    Py_XDECREF(tb);
    return false;
  }

  Arena& arena_;
  ValueBuilder builder_;
  const char* what_;
  size_t base_ = 0;
  std::vector<InFrame> frames_;
  std::vector<Value> values_;
  std::vector<std::string_view> keys_;
};

// Two values compared as the engine compares them, on the Python objects
// themselves: kUnknown where this cannot tell cheaply (an int beside a
// float, zeros of both signs, anything that is no JSON value), which
// callers take as "convert and let the engine tell".
enum class Eq { kEqual, kUnequal, kUnknown };

enum class Cat { kNone, kBool, kStr, kInt, kFloat, kList, kDict, kOther };

Cat CatOf(PyObject* o) {
  if (o == Py_None) return Cat::kNone;
  if (PyBool_Check(o)) return Cat::kBool;
  if (PyUnicode_Check(o)) return Cat::kStr;
  if (PyLong_CheckExact(o)) return Cat::kInt;
  if (PyFloat_CheckExact(o)) return Cat::kFloat;
  if (PyList_Check(o) || PyTuple_Check(o)) return Cat::kList;
  if (PyDict_Check(o)) return Cat::kDict;
  return Cat::kOther;
}

bool IsContainer(Cat c) { return c == Cat::kList || c == Cat::kDict; }

// True iff two keys are exact str objects of the same text.
bool SameKey(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b)) return false;
  Py_hash_t ha = reinterpret_cast<PyASCIIObject*>(a)->hash;
  Py_hash_t hb = reinterpret_cast<PyASCIIObject*>(b)->hash;
  if (ha != -1 && hb != -1 && ha != hb) return false;
  Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  int kind = PyUnicode_KIND(a);
  return n == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
         std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(n) * kind) == 0;
}

class Comparer {
 public:
  Eq Equal(PyObject* a, PyObject* b) {
    stack_.clear();
    Eq first = Step(a, b, 0);
    if (first != Eq::kEqual) return first;
    while (!stack_.empty()) {
      auto [x, y, depth] = stack_.back();
      stack_.pop_back();
      Eq e = Open(x, y, depth);
      if (e != Eq::kEqual) return e;
    }
    return Eq::kEqual;
  }

 private:
  struct Pair {
    PyObject* x;
    PyObject* y;
    size_t depth;
  };

  // Compares two scalars at once, or stacks two containers (whose sizes
  // agree) for Open.
  Eq Step(PyObject* x, PyObject* y, size_t depth) {
    if (x == y) return Eq::kEqual;
    Cat cx = CatOf(x), cy = CatOf(y);
    if (cx == Cat::kOther || cy == Cat::kOther) return Eq::kUnknown;
    bool nx = cx == Cat::kInt || cx == Cat::kFloat, ny = cy == Cat::kInt || cy == Cat::kFloat;
    if (nx && ny) {
      if (cx != cy) return Eq::kUnknown;
      if (cx == Cat::kInt) {
        int ox = 0, oy = 0;
        long long vx = PyLong_AsLongLongAndOverflow(x, &ox);
        long long vy = PyLong_AsLongLongAndOverflow(y, &oy);
        if (ox == 0 && oy == 0) return vx == vy ? Eq::kEqual : Eq::kUnequal;
        int r = PyObject_RichCompareBool(x, y, Py_EQ);
        if (r < 0) {
          PyErr_Clear();
          return Eq::kUnknown;
        }
        return r ? Eq::kEqual : Eq::kUnequal;
      }
      double dx = PyFloat_AS_DOUBLE(x), dy = PyFloat_AS_DOUBLE(y);
      if (!std::isfinite(dx) || !std::isfinite(dy)) return Eq::kUnknown;
      if (dx != dy) return Eq::kUnequal;
      if (dx == 0 && std::signbit(dx) != std::signbit(dy)) return Eq::kUnknown;
      return Eq::kEqual;
    }
    if (cx != cy) return Eq::kUnequal;
    switch (cx) {
      case Cat::kNone:
        return Eq::kEqual;
      case Cat::kBool:
        return Eq::kUnequal;  // two different singletons
      case Cat::kStr: {
        Py_hash_t hx = reinterpret_cast<PyASCIIObject*>(x)->hash;
        Py_hash_t hy = reinterpret_cast<PyASCIIObject*>(y)->hash;
        if (hx != -1 && hy != -1 && hx != hy) return Eq::kUnequal;
        Py_ssize_t n = PyUnicode_GET_LENGTH(x);
        int kind = PyUnicode_KIND(x);
        bool same =
            n == PyUnicode_GET_LENGTH(y) && kind == PyUnicode_KIND(y) &&
            std::memcmp(PyUnicode_DATA(x), PyUnicode_DATA(y), static_cast<size_t>(n) * kind) == 0;
        return same ? Eq::kEqual : Eq::kUnequal;
      }
      case Cat::kList:
        if (PySequence_Fast_GET_SIZE(x) != PySequence_Fast_GET_SIZE(y)) return Eq::kUnequal;
        break;
      case Cat::kDict:
        if (PyDict_GET_SIZE(x) != PyDict_GET_SIZE(y)) return Eq::kUnequal;
        break;
      default:
        return Eq::kUnknown;
    }
    if (depth + 1 >= kMaxDepth) return Eq::kUnknown;
    stack_.push_back({x, y, depth});
    return Eq::kEqual;
  }

  // Compares the members of two containers of the same kind and size.
  Eq Open(PyObject* x, PyObject* y, size_t depth) {
    if (!PyDict_Check(x)) {
      Py_ssize_t n = PySequence_Fast_GET_SIZE(x);
      PyObject** xs = PySequence_Fast_ITEMS(x);
      PyObject** ys = PySequence_Fast_ITEMS(y);
      for (Py_ssize_t i = 0; i < n; ++i) {
        Eq e = Step(xs[i], ys[i], depth + 1);
        if (e != Eq::kEqual) return e;
      }
      return Eq::kEqual;
    }
    Py_ssize_t pos = 0, ypos = 0;
    PyObject *key, *xv, *ykey, *yv;
    // Dicts of one shape list their keys alike: pair them in order while
    // they do, then look the rest up.
    while (PyDict_Next(x, &pos, &key, &xv)) {
      if (!PyDict_Next(y, &ypos, &ykey, &yv) || !SameKey(key, ykey)) {
        if (!PyUnicode_Check(key)) return Eq::kUnknown;
        yv = PyDict_GetItemWithError(y, key);
        if (yv == nullptr) {
          if (PyErr_Occurred()) {
            PyErr_Clear();
            return Eq::kUnknown;
          }
          return Eq::kUnequal;
        }
        Eq e = Step(xv, yv, depth + 1);
        if (e != Eq::kEqual) return e;
        return Lookups(x, y, pos, depth);
      }
      Eq e = Step(xv, yv, depth + 1);
      if (e != Eq::kEqual) return e;
    }
    return Eq::kEqual;
  }

  // The members of x from `pos` on, looked up in y.
  Eq Lookups(PyObject* x, PyObject* y, Py_ssize_t pos, size_t depth) {
    PyObject *key, *xv;
    while (PyDict_Next(x, &pos, &key, &xv)) {
      if (!PyUnicode_Check(key)) return Eq::kUnknown;
      PyObject* yv = PyDict_GetItemWithError(y, key);
      if (yv == nullptr) {
        if (PyErr_Occurred()) {
          PyErr_Clear();
          return Eq::kUnknown;
        }
        return Eq::kUnequal;
      }
      Eq e = Step(xv, yv, depth + 1);
      if (e != Eq::kEqual) return e;
    }
    return Eq::kEqual;
  }

  std::vector<Pair> stack_;
};

// A hash of a scalar that agrees with Comparer (and with the engine): equal
// values hash alike. Integral numbers from 2^52 on share one hash, as a
// float there may equal an int its binary value does not.
size_t ScalarHash(PyObject* o, Cat c) {
  constexpr size_t kBig = 0x9e3779b97f4a7c15u;
  switch (c) {
    case Cat::kNone:
      return 0x51ed27u;
    case Cat::kBool:
      return o == Py_True ? 1 : 0;
    case Cat::kStr: {
      // Its length and ends: no pass over a long text.
      Py_ssize_t n = PyUnicode_GET_LENGTH(o);
      if (n == 0) return 0x2545f491u;
      int kind = PyUnicode_KIND(o);
      const void* data = PyUnicode_DATA(o);
      size_t h = static_cast<size_t>(n) * 0x100000001b3u;
      h ^= PyUnicode_READ(kind, data, 0) * 0x9e3779b97f4a7c15u;
      h ^= PyUnicode_READ(kind, data, n - 1) + (h << 7);
      if (n > 2) h ^= PyUnicode_READ(kind, data, n / 2) * 0xff51afd7ed558ccdu;
      return h;
    }
    case Cat::kInt: {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow != 0 || v >= (1LL << 52) || v <= -(1LL << 52)) return kBig;
      return static_cast<size_t>(v);
    }
    case Cat::kFloat: {
      double d = PyFloat_AS_DOUBLE(o);
      if (!std::isfinite(d)) return 7;
      if (d == std::floor(d)) {
        if (std::fabs(d) >= 4503599627370496.0) return kBig;
        return static_cast<size_t>(static_cast<long long>(d));
      }
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);  // not zero: it has a fraction
      return static_cast<size_t>(bits * 0xc4ceb9fe1a85ec53u);
    }
    default:
      return 11;
  }
}

size_t MemberHash(PyObject* v) {
  Cat c = CatOf(v);
  if (c == Cat::kList) return 0x3c6ef372u + static_cast<size_t>(PySequence_Fast_GET_SIZE(v));
  if (c == Cat::kDict) return 0xa54ff53au + static_cast<size_t>(PyDict_GET_SIZE(v));
  return ScalarHash(v, c);
}

// A hash of a container of an array, cheap and enough to tell most unequal
// elements apart: its size, and the member `key` of a dict (the first key
// of the array's first dict: a record's id, most often) or the first
// element of a list.
size_t ShallowHash(PyObject* o, Cat c, PyObject* key) {
  if (c == Cat::kList) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    size_t h = 0x6a09e667u + static_cast<size_t>(n);
    return n == 0 ? h : h * 1000003u ^ MemberHash(PySequence_Fast_ITEMS(o)[0]);
  }
  size_t h = 0xbb67ae85u + static_cast<size_t>(PyDict_GET_SIZE(o));
  if (key == nullptr) return h;
  PyObject* v = PyDict_GetItemWithError(o, key);
  if (v == nullptr) {
    PyErr_Clear();
    return h;
  }
  return h * 1000003u ^ MemberHash(v);
}

// Builds the values of two documents to be compared with each other,
// converting only where they differ. A part where both agree at the same
// place (the same object, or equal) becomes a placeholder, the same on
// both sides: a string no converted value can be (its first byte is 0xFF,
// never in UTF-8), unique to that part, so that it equals its counterpart
// and nothing else. Within arrays, which the engine may align by element
// equality across places, a placeholder stands for a whole class of equal
// elements, and only where every element of that class agrees with its
// counterpart; any element equal to one elsewhere is converted, so that
// element equality is the same on the placeholders as on the documents.
// Whatever the engine reports holds no placeholder unless it compared a
// part with another than its counterpart; callers check that
// (HoldsPlaceholder) and convert in full then.
class PairConverter {
 public:
  explicit PairConverter(Arena& arena)
      : builder_(arena), arena_(arena), left_(arena, "left"), right_(arena, "right") {}

  bool Run(PyObject* l, PyObject* r, Value* lout, Value* rout) {
    if (!Pair(l, r)) return false;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      bool ok = f.is_dict ? StepDict(f) : StepList(f);
      if (!ok) return false;
    }
    *lout = lvals_.back();
    *rout = rvals_.back();
    return true;
  }

 private:
  enum class Plan : uint8_t { kReal, kToken, kPair };

  struct Frame {
    PyObject* l;
    PyObject* r;
    bool is_dict;
    Py_ssize_t pos = 0;  // dict: PyDict_Next position on the left; list: index
    size_t lbase, rbase, lkbase, rkbase;
    std::vector<Plan> plan;        // list: one per index below both lengths
    std::vector<uint64_t> tokens;  // list: the placeholder of each kToken
  };

  Value Token(uint64_t id) {
    char text[9];
    text[0] = '\xff';
    std::memcpy(text + 1, &id, sizeof id);
    return builder_.String(std::string_view(text, sizeof text));
  }

  bool Real(PyObject* l, PyObject* r) {
    Value lv, rv;
    if (!left_.Run(l, &lv, frames_.size()) || !right_.Run(r, &rv, frames_.size())) return false;
    lvals_.push_back(lv);
    rvals_.push_back(rv);
    return true;
  }

  bool Same(uint64_t id) {
    Value t = Token(id);
    lvals_.push_back(t);
    rvals_.push_back(t);
    return true;
  }

  // Puts the two values of a pair on the stacks, or a frame that will.
  bool Pair(PyObject* l, PyObject* r, bool known_unequal = false) {
    if (!known_unequal && (l == r || cmp_.Equal(l, r) == Eq::kEqual)) return Same(next_token_++);
    Cat cl = CatOf(l), cr = CatOf(r);
    if (cl != cr || !IsContainer(cl)) return Real(l, r);
    if (frames_.size() >= kMaxDepth) return false;
    Frame f{l,  r, cl == Cat::kDict, 0, lvals_.size(), rvals_.size(), lkeys_.size(), rkeys_.size(),
            {}, {}};
    if (!f.is_dict) PlanList(f);
    frames_.push_back(std::move(f));
    return true;
  }

  static bool KeyBytes(PyObject* key, std::string_view* out) {
    if (!PyUnicode_Check(key)) return false;
    Py_ssize_t n;
    const char* bytes = PyUnicode_AsUTF8AndSize(key, &n);
    if (bytes == nullptr) return false;
    *out = {bytes, static_cast<size_t>(n)};
    return true;
  }

  // Dict frames pair the members of both keys; the left object's members
  // stack in its order, the right values of the shared keys in the left's
  // order too, put in the right's order at the end.
  bool StepDict(Frame& f) {
    PyObject *key, *lv;
    if (PyDict_Next(f.l, &f.pos, &key, &lv)) {
      std::string_view bytes;
      if (!KeyBytes(key, &bytes)) return false;
      PyObject* rv = PyDict_GetItemWithError(f.r, key);
      if (rv == nullptr) {
        if (PyErr_Occurred()) return false;
        Value v;
        if (!left_.Run(lv, &v, frames_.size())) return false;
        lkeys_.push_back(bytes);
        lvals_.push_back(v);
        lonly_.push_back(true);
        return true;
      }
      lkeys_.push_back(bytes);
      rkeys_.push_back(bytes);
      lonly_.push_back(false);
      return Pair(lv, rv);  // may move f
    }
    return FinishDict();
  }

  bool FinishDict() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // The left values stack after the frame's, mixed with the shared right
    // ones in pairs: split them.
    size_t nl = lkeys_.size() - f.lkbase;
    std::vector<Value> lv, shared;
    lv.reserve(nl);
    size_t li = f.lbase, ri = f.rbase;
    for (size_t j = 0; j < nl; ++j) {
      lv.push_back(lvals_[li++]);
      if (!lonly_[f.lkbase + j]) shared.push_back(rvals_[ri++]);
    }
    Value left = json::MakeOrderedObject(arena_, lkeys_.data() + f.lkbase, lv.data(), nl);
    // The right object in its own order.
    std::vector<std::string_view> rk;
    std::vector<Value> rv;
    rk.reserve(PyDict_GET_SIZE(f.r));
    rv.reserve(PyDict_GET_SIZE(f.r));
    const std::string_view* sk = rkeys_.data() + f.rkbase;
    size_t ns = rkeys_.size() - f.rkbase, cursor = 0;
    std::unordered_map<std::string_view, size_t> where;
    Py_ssize_t pos = 0;
    PyObject *key, *v;
    while (PyDict_Next(f.r, &pos, &key, &v)) {
      std::string_view bytes;
      if (!KeyBytes(key, &bytes)) return false;
      if (cursor < ns && sk[cursor] == bytes) {
        rk.push_back(bytes);
        rv.push_back(shared[cursor++]);
        continue;
      }
      int in_left = PyDict_Contains(f.l, key);
      if (in_left < 0) return false;
      if (in_left) {
        if (where.empty()) {
          for (size_t j = 0; j < ns; ++j) where.emplace(sk[j], j);
        }
        auto it = where.find(bytes);
        if (it == where.end()) return false;
        rk.push_back(bytes);
        rv.push_back(shared[it->second]);
        continue;
      }
      Value one;
      if (!right_.Run(v, &one, frames_.size() + 1)) return false;
      rk.push_back(bytes);
      rv.push_back(one);
    }
    Value right = json::MakeOrderedObject(arena_, rk.data(), rv.data(), rk.size());
    lvals_.resize(f.lbase);
    rvals_.resize(f.rbase);
    lkeys_.resize(f.lkbase);
    rkeys_.resize(f.rkbase);
    lonly_.resize(f.lkbase);
    lvals_.push_back(left);
    rvals_.push_back(right);
    return true;
  }

  bool StepList(Frame& f) {
    size_t n = static_cast<size_t>(PySequence_Fast_GET_SIZE(f.l));
    size_t m = static_cast<size_t>(PySequence_Fast_GET_SIZE(f.r));
    size_t k = std::min(n, m);
    size_t i = static_cast<size_t>(f.pos);
    if (i < k) {
      f.pos++;
      PyObject* l = PySequence_Fast_ITEMS(f.l)[i];
      PyObject* r = PySequence_Fast_ITEMS(f.r)[i];
      switch (f.plan[i]) {
        case Plan::kToken:
          return Same(f.tokens[i]);
        case Plan::kPair:
          return Pair(l, r, /*known_unequal=*/true);  // may move f
        case Plan::kReal:
          return Real(l, r);
      }
    }
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    // The surplus of the longer side, converted.
    size_t depth = frames_.size() + 1;
    for (size_t j = k; j < n; ++j) {
      Value v;
      if (!left_.Run(PySequence_Fast_ITEMS(done.l)[j], &v, depth)) return false;
      lvals_.push_back(v);
    }
    for (size_t j = k; j < m; ++j) {
      Value v;
      if (!right_.Run(PySequence_Fast_ITEMS(done.r)[j], &v, depth)) return false;
      rvals_.push_back(v);
    }
    Value left = builder_.Array(typedesc::JsonArray(),
                                std::span<const Value>(lvals_.data() + done.lbase, n));
    Value right = builder_.Array(typedesc::JsonArray(),
                                 std::span<const Value>(rvals_.data() + done.rbase, m));
    lvals_.resize(done.lbase);
    rvals_.resize(done.rbase);
    lvals_.push_back(left);
    rvals_.push_back(right);
    return true;
  }

  // Chooses, for each place both arrays have, how its two elements are
  // made: placeholders (equal elements of a class found only in agreeing
  // places), a pair walked for its differences (elements equal to no
  // other element of either array), or converted.
  void PlanList(Frame& f) {
    size_t n = static_cast<size_t>(PySequence_Fast_GET_SIZE(f.l));
    size_t m = static_cast<size_t>(PySequence_Fast_GET_SIZE(f.r));
    size_t k = std::min(n, m);
    PyObject** ls = PySequence_Fast_ITEMS(f.l);
    PyObject** rs = PySequence_Fast_ITEMS(f.r);
    f.plan.assign(k, Plan::kReal);
    f.tokens.assign(k, 0);
    struct Item {
      size_t hash;
      uint32_t index;
      bool right;
    };
    std::vector<Item> items;
    std::vector<uint8_t> agree(k, 0), left_real(n, 0), right_real(m, 0);
    PyObject* key = nullptr;
    for (size_t i = 0; i < n && key == nullptr; ++i) {
      if (PyDict_Check(ls[i]) && PyDict_GET_SIZE(ls[i]) > 0) {
        Py_ssize_t pos = 0;
        PyObject* v;
        PyDict_Next(ls[i], &pos, &key, &v);
        if (!PyUnicode_CheckExact(key)) key = nullptr;
        break;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      Cat c = CatOf(ls[i]);
      if (IsContainer(c)) {
        items.push_back({ShallowHash(ls[i], c, key), static_cast<uint32_t>(i), false});
      }
    }
    for (size_t j = 0; j < m; ++j) {
      Cat c = CatOf(rs[j]);
      if (IsContainer(c)) {
        items.push_back({ShallowHash(rs[j], c, key), static_cast<uint32_t>(j), true});
      }
    }
    if (items.empty()) return;  // scalars only: all converted
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.hash != b.hash     ? a.hash < b.hash
             : a.index != b.index ? a.index < b.index
                                  : a.right < b.right;
    });
    auto object = [&](const Item& it) { return it.right ? rs[it.index] : ls[it.index]; };
    auto real = [&](const Item& it) { (it.right ? right_real : left_real)[it.index] = 1; };
    constexpr size_t kMaxGroup = 32;
    std::vector<size_t> classes;  // of the current group: each one's first item
    std::vector<size_t> class_of;
    for (size_t g = 0; g < items.size();) {
      size_t end = g + 1;
      while (end < items.size() && items[end].hash == items[g].hash) ++end;
      size_t size = end - g;
      if (size == 1) {
        g = end;
        continue;  // equal to no other element
      }
      if (size == 2 && items[g].index == items[g + 1].index && !items[g].right &&
          items[g + 1].right) {
        // The two elements of one place.
        size_t i = items[g].index;
        Eq e = cmp_.Equal(ls[i], rs[i]);
        if (e == Eq::kEqual) {
          agree[i] = 1;
          f.plan[i] = Plan::kToken;
          f.tokens[i] = next_token_++;
        }
        g = end;
        continue;
      }
      bool all_real = size > kMaxGroup;
      classes.clear();
      class_of.assign(size, 0);
      for (size_t a = g; a < end && !all_real; ++a) {
        size_t c = 0;
        for (; c < classes.size(); ++c) {
          Eq e = cmp_.Equal(object(items[classes[c]]), object(items[a]));
          if (e == Eq::kUnknown) all_real = true;
          if (e != Eq::kUnequal) break;
        }
        if (c == classes.size()) classes.push_back(a);
        class_of[a - g] = c;
      }
      if (all_real) {
        for (size_t a = g; a < end; ++a) real(items[a]);
        g = end;
        continue;
      }
      // A class is made of placeholders when each member's counterpart is
      // a member too; otherwise all its members are converted.
      for (size_t c = 0; c < classes.size(); ++c) {
        bool agreeing = true;
        size_t left = 0, right = 0;
        for (size_t a = g; a < end; ++a) {
          if (class_of[a - g] != c) continue;
          const Item& it = items[a];
          if (it.index >= k) agreeing = false;
          (it.right ? right : left)++;
        }
        if (agreeing) {
          // Both members of every place present: as many on each side, and
          // each place's pair found in the class.
          for (size_t a = g; a < end && agreeing; ++a) {
            if (class_of[a - g] != c) continue;
            const Item& it = items[a];
            bool found = false;
            for (size_t b = g; b < end; ++b) {
              if (class_of[b - g] == c && items[b].index == it.index &&
                  items[b].right != it.right) {
                found = true;
                break;
              }
            }
            agreeing = found;
          }
        }
        uint64_t id = next_token_++;
        for (size_t a = g; a < end; ++a) {
          if (class_of[a - g] != c) continue;
          const Item& it = items[a];
          if (agreeing) {
            agree[it.index] = 1;
            f.plan[it.index] = Plan::kToken;
            f.tokens[it.index] = id;
          } else if (left + right > 1) {
            real(it);
          }
        }
      }
      g = end;
    }
    for (size_t i = 0; i < k; ++i) {
      if (agree[i]) continue;
      Cat cl = CatOf(ls[i]), cr = CatOf(rs[i]);
      if (cl == cr && IsContainer(cl) && !left_real[i] && !right_real[i]) f.plan[i] = Plan::kPair;
    }
  }

  ValueBuilder builder_;
  Arena& arena_;
  ToConverter left_, right_;
  Comparer cmp_;
  uint64_t next_token_ = 0;
  std::vector<Frame> frames_;
  std::vector<Value> lvals_, rvals_;
  std::vector<std::string_view> lkeys_, rkeys_;
  std::vector<bool> lonly_;
};

// Python objects for keys, by their bytes: documents hold many objects of
// the same keys, so a key is made once. The bytes stay in the converted
// value's arena meanwhile.
class KeyCache {
 public:
  ~KeyCache() {
    for (auto& [bytes, obj] : keys_) Py_DECREF(obj);
  }
  PyObject* Get(const char* rep) {
    std::string_view bytes = StrRep::View(rep);
    auto [it, added] = keys_.try_emplace(bytes, nullptr);
    if (added) {
      it->second =
          PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
      if (it->second == nullptr) {
        keys_.erase(it);
        return nullptr;
      }
    }
    Py_INCREF(it->second);
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, PyObject*> keys_;
};

PyObject* NumberObject(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    long long small;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), small);
    if (ec == std::errc() && end == text.data() + text.size()) return PyLong_FromLongLong(small);
    std::string digits(text);
    return PyLong_FromString(digits.c_str(), nullptr, 10);
  }
  double d;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size()) {
    // Beyond the range of a float: as Python's json module reads it.
    std::string copy(text);
    d = std::strtod(copy.c_str(), nullptr);
  }
  return PyFloat_FromDouble(d);
}

// Returns a new reference to the Python form of a value that is not an
// array or object, or null with an exception set.
PyObject* ScalarObject(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      Py_RETURN_NONE;
    case ValueKind::Bool:
      return PyBool_FromLong(v.AsBool());
    case ValueKind::String: {
      if (v.type() == typedesc::JsonNumber()) return NumberObject(json::NumberText(v));
      std::string_view s = v.AsString();
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    }
    case ValueKind::Float64:
      return PyFloat_FromDouble(v.AsFloat64());
    case ValueKind::Int:
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
      return PyLong_FromLongLong(v.AsInt());
    case ValueKind::Uint:
    case ValueKind::Uint8:
    case ValueKind::Uint16:
    case ValueKind::Uint32:
    case ValueKind::Uint64:
      return PyLong_FromUnsignedLongLong(v.AsUint());
    default:
      break;
  }
  std::string label(v.TypeLabel());
  PyErr_Format(PyExc_TypeError, "no Python form for a value of type %s", label.c_str());
  return nullptr;
}

bool IsJsonContainer(const Value& v) {
  return v.kind() == ValueKind::Array || (v.kind() == ValueKind::Object && v.HasStringKeys());
}

struct OutFrame {
  Value v;
  PyObject* obj;  // the list or dict being filled (owned by its parent or the result)
  const uint32_t* order;
  size_t next;
  size_t size;
};

}  // namespace

bool ToValue(PyObject* obj, Arena& arena, const char* what, Value* out) {
  ToConverter converter(arena, what);
  return converter.Run(obj, out);
}

bool ToValuePair(PyObject* left, PyObject* right, Arena& arena, Value* lout, Value* rout) {
  PairConverter converter(arena);
  return converter.Run(left, right, lout, rout);
}

bool IsPlaceholder(const Value& v) {
  if (v.kind() != ValueKind::String || v.type() == typedesc::JsonNumber()) return false;
  std::string_view s = v.AsString();
  return !s.empty() && s[0] == '\xff';
}

bool HoldsPlaceholder(const Value& root) {
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value& v = *stack.back();
    stack.pop_back();
    if (v.kind() == ValueKind::Array) {
      for (size_t i = 0; i < v.Len(); ++i) stack.push_back(&v.Element(i));
    } else if (v.kind() == ValueKind::Object && v.HasStringKeys()) {
      const Value* values = v.StringValues();
      for (size_t i = 0; i < v.ObjectSize(); ++i) stack.push_back(&values[i]);
    } else if (IsPlaceholder(v)) {
      return true;
    }
  }
  return false;
}

PyObject* FromValue(const Value& root) {
  if (!IsJsonContainer(root)) return ScalarObject(root);
  GcPause pause;
  KeyCache keys;
  std::vector<OutFrame> frames;
  PyObject* result = nullptr;
  // Makes the empty container for `v`; it is filled when its frame runs.
  auto open = [&](const Value& v) -> PyObject* {
    if (v.kind() == ValueKind::Array) {
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.Len()));
      if (list != nullptr) frames.push_back(OutFrame{v, list, nullptr, 0, v.Len()});
      return list;
    }
    PyObject* dict = PyDict_New();
    if (dict != nullptr) {
      frames.push_back(OutFrame{v, dict, json::DocumentOrder(v), 0, v.ObjectSize()});
    }
    return dict;
  };
  result = open(root);
  if (result == nullptr) return nullptr;
  while (!frames.empty()) {
    OutFrame& f = frames.back();
    if (f.next == f.size) {
      frames.pop_back();
      continue;
    }
    size_t j = f.next++;
    PyObject* parent = f.obj;
    const Value* child;
    PyObject* key = nullptr;
    if (f.v.kind() == ValueKind::Array) {
      child = &f.v.Element(j);
    } else {
      size_t i = f.order != nullptr ? f.order[j] : j;
      child = &f.v.StringValues()[i];
      key = keys.Get(f.v.StringKeys()[i]);
      if (key == nullptr) {
        Py_DECREF(result);
        return nullptr;
      }
    }
    // `f` may move when open() pushes a frame: only `parent` is used below.
    PyObject* obj = IsJsonContainer(*child) ? open(*child) : ScalarObject(*child);
    if (obj == nullptr) {
      Py_XDECREF(key);
      Py_DECREF(result);
      return nullptr;
    }
    if (key == nullptr) {
      PyList_SET_ITEM(parent, static_cast<Py_ssize_t>(j), obj);  // steals obj
    } else {
      int rc = PyDict_SetItem(parent, key, obj);
      Py_DECREF(key);
      Py_DECREF(obj);  // the dict holds it
      if (rc != 0) {
        Py_DECREF(result);
        return nullptr;
      }
    }
  }
  return result;
}

namespace {

enum class Plain { kShared, kContainer, kUnsupported };

// Whether a str reads as UTF-8, as ToValue needs it to.
bool Encodable(PyObject* s) {
  if (PyUnicode_IS_ASCII(s)) return true;
  if (PyUnicode_AsUTF8AndSize(s, nullptr) != nullptr) return true;
  PyErr_Clear();
  return false;
}

// How CopyValue takes `obj`: a scalar the copy shares (immutable, and what
// the round trip through values gives back, equal and of the same type), a
// container to copy, or something the round trip would change or refuse.
Plain Classify(PyObject* obj) {
  if (obj == Py_None || PyBool_Check(obj)) return Plain::kShared;
  if (PyUnicode_CheckExact(obj)) return Encodable(obj) ? Plain::kShared : Plain::kUnsupported;
  if (PyLong_CheckExact(obj)) {
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(obj, &overflow);
    return overflow == 0 ? Plain::kShared : Plain::kUnsupported;
  }
  if (PyFloat_CheckExact(obj)) {
    return std::isfinite(PyFloat_AS_DOUBLE(obj)) ? Plain::kShared : Plain::kUnsupported;
  }
  if (PyDict_CheckExact(obj) || PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    return Plain::kContainer;
  }
  return Plain::kUnsupported;
}

struct CopyFrame {
  PyObject* src;
  PyObject* dst;  // owned by its parent or the result
  Py_ssize_t pos;
};

// The empty copy of a container (a dict starts as a shallow copy: its
// container members are replaced as their turn comes).
PyObject* NewCopy(PyObject* src) {
  if (PyDict_CheckExact(src)) return PyDict_Copy(src);
  return PyList_New(PySequence_Fast_GET_SIZE(src));
}

}  // namespace

PyObject* CopyValue(PyObject* root, size_t max_depth, bool* unsupported) {
  *unsupported = false;
  Plain p = Classify(root);
  if (p == Plain::kShared) return Py_NewRef(root);
  if (p == Plain::kUnsupported || max_depth == 0) {
    *unsupported = true;
    return nullptr;
  }
  PyObject* result = NewCopy(root);
  if (result == nullptr) return nullptr;
  std::vector<CopyFrame> frames{{root, result, 0}};
  auto fail = [&](bool refused) -> PyObject* {
    *unsupported = refused;
    Py_DECREF(result);
    return nullptr;
  };
  while (!frames.empty()) {
    CopyFrame& f = frames.back();
    PyObject* src = f.src;
    PyObject* dst = f.dst;
    PyObject* child;
    PyObject* key = nullptr;
    Py_ssize_t index = 0;
    if (PyDict_CheckExact(src)) {
      if (!PyDict_Next(src, &f.pos, &key, &child)) {
        frames.pop_back();
        continue;
      }
      if (!PyUnicode_CheckExact(key) || !Encodable(key)) return fail(true);
    } else {
      if (f.pos == PySequence_Fast_GET_SIZE(src)) {
        frames.pop_back();
        continue;
      }
      index = f.pos++;
      child = PySequence_Fast_ITEMS(src)[index];
    }
    p = Classify(child);
    if (p == Plain::kUnsupported) return fail(true);
    PyObject* copy;
    if (p == Plain::kShared) {
      if (key != nullptr) continue;  // the shallow copy has it
      copy = Py_NewRef(child);
    } else {
      if (frames.size() >= max_depth) return fail(true);
      copy = NewCopy(child);
      if (copy == nullptr) return fail(false);
      frames.push_back({child, copy, 0});  // `f` is stale from here
    }
    if (key == nullptr) {
      PyList_SET_ITEM(dst, index, copy);  // steals it
    } else {
      int rc = PyDict_SetItem(dst, key, copy);
      Py_DECREF(copy);  // the dict holds it
      if (rc != 0) return fail(false);
    }
  }
  return result;
}

}  // namespace kestrel::python
