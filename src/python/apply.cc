/*
 * Applies a JSON Patch directly to Python objects. ApplyToObjects copies the document, converts
 * the patch to a Value, parses it into operations and runs patch::Applier over an ObjectModel,
 * which maps the applier's steps to dict and list calls on the copy. Model methods report trouble
 * through sticky flags, which are read after the run. The outcome is a result, a patch error, the
 * `convert` flag, or none of these, when a failed Python call leaves its exception set.
 */
#include "python/apply.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/arena.h"
#include "kestrel/value.h"
#include "patch/applier.h"
#include "patch/values.h"
#include "python/convert.h"

namespace kestrel::python {
namespace {

// A reference owned, released when it goes.
class Owned {
 public:
  Owned() = default;
  // Takes over a reference the caller already owns, without adding one. Borrowed() is for pointers
  // that still belong to someone else.
  explicit Owned(PyObject* obj) : obj_(obj) {}
  static Owned Borrowed(PyObject* obj) { return Owned(Py_NewRef(obj)); }
  Owned(Owned&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    // Stores the new pointer before the old reference is dropped, so that a destructor run by the
    // drop never meets a stale obj_.
    Py_XSETREF(obj_, std::exchange(other.obj_, nullptr));
    return *this;
  }
  ~Owned() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_ = nullptr;
};

// The copy of the document, changed in place: it is made of exact dicts,
// lists and shared scalars only (CopyValue, FromValue), so that nothing
// here runs Python code.
class ObjectModel {
 public:
  using Node = PyObject*;
  using Held = Owned;

  ObjectModel(Owned root, Arena& arena) : root_(std::move(root)), arena_(arena) {}

  Node Root() { return root_.get(); }
  void SetRoot(Held v) {
    if (Check(v)) root_ = std::move(v);
  }
  // Nothing to do: the tree is a private copy made of mutable dicts and lists.
  static void MakeMutable(Node) {}
  static bool IsObject(Node v) { return PyDict_CheckExact(v); }
  static bool IsArray(Node v) { return PyList_CheckExact(v); }
  // Returns a borrowed reference. Null means either a missing key or a failed lookup; failed_
  // tells them apart.
  Node Member(Node object, const std::string& key) {
    Owned k = Key(key);
    if (!k) return nullptr;
    PyObject* v = PyDict_GetItemWithError(object, k.get());
    if (v == nullptr && PyErr_Occurred()) failed_ = true;
    return v;
  }
  static size_t Size(Node array) { return static_cast<size_t>(PyList_GET_SIZE(array)); }
  static Node Element(Node array, size_t i) {
    return PyList_GET_ITEM(array, static_cast<Py_ssize_t>(i));
  }
  void SetMember(Node object, const std::string& key, Held v) {
    if (!Check(v)) return;
    Owned k = Key(key);
    if (k && PyDict_SetItem(object, k.get(), v.get()) != 0) failed_ = true;
  }
  bool RemoveMember(Node object, const std::string& key, Held* removed) {
    Owned k = Key(key);
    if (!k) return false;
    PyObject* v = PyDict_GetItemWithError(object, k.get());
    if (v == nullptr) {
      if (PyErr_Occurred()) failed_ = true;
      return false;
    }
    *removed = Owned::Borrowed(v);
    if (PyDict_DelItem(object, k.get()) != 0) failed_ = true;
    return true;
  }
  // The list takes a reference of its own, and that of `v` is dropped on return. An index equal to
  // the size appends.
  void Insert(Node array, size_t i, Held v) {
    if (Check(v) && PyList_Insert(array, static_cast<Py_ssize_t>(i), v.get()) != 0) {
      failed_ = true;
    }
  }
  Held Erase(Node array, size_t i) {
    auto at = static_cast<Py_ssize_t>(i);
    Owned v = Owned::Borrowed(PyList_GET_ITEM(array, at));
    // Replacing the slice [at, at + 1) by null deletes that one element and moves the later ones
    // down.
    if (PyList_SetSlice(array, at, at + 1, nullptr) != 0) failed_ = true;
    return v;
  }
  // A dict parent is addressed by `key`, a list parent by `i`; the other one is ignored.
  void Assign(Node parent, Node, const std::string& key, size_t i, Held v) {
    if (PyDict_CheckExact(parent)) {
      SetMember(parent, key, std::move(v));
    } else if (Check(v)) {
      PyList_SetItem(parent, static_cast<Py_ssize_t>(i), v.release());  // steals it
    }
  }
  Held Copy(Node source) {
    bool unsupported = false;
    Owned copy(CopyValue(source, SIZE_MAX, &unsupported));
    if (!copy) Fail(unsupported);
    return copy;
  }
  Held FromPatch(const Value& v) {
    Owned obj(FromValue(v));
    if (!obj) failed_ = true;
    return obj;
  }
  // As the values would be compared: the target converted as the whole
  // document would have been.
  bool Equal(Node target, const Value& v) {
    Value converted;
    if (!ToValue(target, arena_, "document", &converted)) {
      PyErr_Clear();
      // The answer no longer matters: ApplyToObjects looks at the flags before the applier's
      // error, so true only keeps a false mismatch from being raised.
      Fail(true);
      return true;
    }
    return patch::ValuesEqual(converted, v);
  }
  bool Failed() const { return failed_; }
  bool Refused() const { return refused_; }

  PyObject* Release() { return root_.release(); }

 private:
  // Also false after any earlier failure, so that the copy gets no further values through the
  // methods that ask here first.
  bool Check(const Held& v) {
    if (!v) failed_ = true;
    return !failed_;
  }
  void Fail(bool refused) {
    failed_ = true;
    refused_ = refused_ || refused;
  }
  Owned Key(const std::string& key) {
    // The explicit length keeps keys with embedded NUL bytes whole. A null error handler means
    // strict decoding, so malformed UTF-8 fails with an exception set.
    Owned k(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), nullptr));
    if (!k) failed_ = true;
    return k;
  }

  Owned root_;
  Arena& arena_;
  bool failed_ = false;
  bool refused_ = false;  // failed on a value the conversion handles otherwise
};

}  // namespace

Applied ApplyToObjects(PyObject* document, PyObject* patch) {
  Applied out;
  GcPause pause;
  bool unsupported = false;
  Owned root(CopyValue(document, kMaxDepth, &unsupported));
  if (!root) {
    out.convert = unsupported;
    return out;
  }
  // Declared before the model, which keeps a reference to it, and so destroyed after it.
  Arena arena;
  Value patch_value;
  if (!ToValue(patch, arena, "patch", &patch_value)) {
    PyErr_Clear();
    out.convert = true;
    return out;
  }
  std::vector<patch::ParsedOp> ops;
  if (Error e = patch::ParsePatch(patch_value, &ops)) {
    out.error = e;
    return out;
  }
  ObjectModel model(std::move(root), arena);
  Error e = patch::Applier<ObjectModel>(model).Apply(ops);
  // Must come before the test of `e`: after a failed call the applier may have acted on a null or
  // a made-up answer, and its error would mislead. The exception is cleared only for a refusal;
  // otherwise it stays set for the caller.
  if (model.Failed()) {
    out.convert = model.Refused();
    if (out.convert) PyErr_Clear();
    return out;
  }
  if (e) {
    out.error = e;
    return out;
  }
  // Hands the only owned reference to the caller; the model's destructor then has nothing to drop.
  out.result = model.Release();
  return out;
}

}  // namespace kestrel::python
