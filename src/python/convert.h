// Python values to engine values and back, without recursion: documents
// nest as deep as the JSON reader allows whatever the interpreter's stack.
#ifndef KESTREL_PYTHON_CONVERT_H_
#define KESTREL_PYTHON_CONVERT_H_

#include <Python.h>

#include <cstddef>
#include <string>

#include "kestrel/arena.h"
#include "kestrel/value.h"

namespace kestrel::python {

// The deepest nesting a converted value may have, as for decoded text.
inline constexpr size_t kMaxDepth = 10000;

// Builds the value of the Python object `obj` in `arena`: None, bool, int,
// float, str, list, tuple and dict with str keys (in insertion order), with
// numbers exact (json::MakeNumber) and objects ordered
// (json::MakeOrderedObject). Returns false with a Python exception set
// (TypeError, ValueError) naming the path of the offending value. `what`
// leads the message ("left", "document"). Needs the GIL.
bool ToValue(PyObject* obj, Arena& arena, const char* what, Value* out);

// Builds the values of two documents to be compared with each other,
// converting only the parts where they differ: parts that agree become
// placeholders that compare equal to their counterpart and to nothing
// else. What the engine finds between the two is the same as between the
// documents in full, unless what it reports holds a placeholder
// (HoldsPlaceholder): then the documents must be converted in full. False
// with a Python exception set where a part cannot be converted (the caller
// converts in full, which tells the error as ToValue does). Needs the GIL.
bool ToValuePair(PyObject* left, PyObject* right, Arena& arena, Value* lout, Value* rout);

// True iff `v` is or holds a placeholder of ToValuePair.
bool HoldsPlaceholder(const Value& v);

// Returns a new reference to the Python form of `v` (exact numbers as int
// when written without fraction or exponent, float otherwise; objects as
// dicts in document order), or null with a Python exception set. Needs the
// GIL.
PyObject* FromValue(const Value& v);

// Returns a new reference to a copy of `obj` made of new lists (for lists
// and tuples) and dicts, with the same keys, the same scalars and the same
// order: what FromValue(ToValue(obj)) makes, without going through
// values. Null with *unsupported set (and no exception) where `obj` holds
// something ToValue would refuse or make into another object (a subclass,
// a big int, a float nan, a str that is not valid Unicode) or nests
// `max_depth` levels deep; null with an exception set when Python fails.
// Needs the GIL.
PyObject* CopyValue(PyObject* obj, size_t max_depth, bool* unsupported);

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

// Appends the text form of one path segment, as the report names it:
// ".key" (quoted when the key is empty or holds '.', '[', ']' or '"') or
// "[i]".
void AppendKeySegment(std::string& out, std::string_view key);
void AppendIndexSegment(std::string& out, size_t index);

}  // namespace kestrel::python

#endif  // KESTREL_PYTHON_CONVERT_H_
