// Patches applied to Python values directly: the document is copied once
// into new lists and dicts and the operations change the copy, with the
// patch library's rules and messages.
#ifndef KESTREL_PYTHON_APPLY_H_
#define KESTREL_PYTHON_APPLY_H_

#include <Python.h>

#include "kestrel/error.h"

namespace kestrel::python {

// What ApplyToObjects made: the result (a new reference), or the patch's
// error (a patch::PatchError), or neither, with `convert` set when the
// document or the patch holds values this way does not take as they are
// (the caller converts them to values and applies there, which tells what
// is wrong with them) and a Python exception set otherwise.
struct Applied {
  PyObject* result = nullptr;
  Error error;
  bool convert = false;
};

// Applies the JSON Patch `patch` to a copy of `document`, as
// patch::ApplyPatch does to their values: same results (as FromValue makes
// them), same errors. Neither argument is changed, and the result shares no
// list or dict with them. Needs the GIL.
Applied ApplyToObjects(PyObject* document, PyObject* patch);

}  // namespace kestrel::python

#endif  // KESTREL_PYTHON_APPLY_H_
