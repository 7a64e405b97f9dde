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
  auto end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  std::string_view s(sci, static_cast<size_t>(end - sci));
  size_t e = s.find('e');
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  bool negative = s[0] == '-';
  std::string digits;
  for (char c : s.substr(negative, e - negative)) {
    if (c != '.') digits.push_back(c);
  }
  std::string r = negative ? "-" : "";
  int n = static_cast<int>(digits.size());
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      r += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else if (exp + 1 >= n) {
      r += digits + std::string(static_cast<size_t>(exp + 1 - n), '0') + ".0";
    } else {
      r += digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
           digits.substr(static_cast<size_t>(exp + 1));
    }
  } else {
    r += digits.substr(0, 1);
    if (n > 1) r += "." + digits.substr(1);
    r += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) r.push_back('0');
    r += std::to_string(a);
  }
  size_t len = std::min(r.size(), sizeof out);
  std::memcpy(out, r.data(), len);
  return {out, len};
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

  bool Run(PyObject* root, Value* out) {
    Value v;
    bool is_container = false;
    if (!Leaf(root, &v, &is_container)) return false;
    if (!is_container) {
      *out = v;
      return true;
    }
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
      if (frames_.size() >= kMaxDepth) {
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
  std::vector<InFrame> frames_;
  std::vector<Value> values_;
  std::vector<std::string_view> keys_;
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

// Keeps the cyclic garbage collector off while a large tree of new lists
// and dicts is made: it holds no cycle, and collections triggered by the
// allocations would traverse every object of the process many times over.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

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

}  // namespace kestrel::python
