// The form of a patch document (RFC 6902): what makes a JSON value a patch
// at all, before any of its operations is tried on a document.
#ifndef KESTREL_PATCHCLI_FORM_H_
#define KESTREL_PATCHCLI_FORM_H_

#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::patchcli {

// Returns an error naming the first thing that keeps `patch` from being a
// patch document, the empty error when nothing does. A patch document is
// an array of objects, each with a string "op" that names one of the six
// operations, a string "path" that is a JSON Pointer, a string "from" that
// is one for move and copy, and a "value" for add, replace and test. Other
// members are allowed. Whether the pointers lead anywhere is for applying
// to tell.
Error CheckPatchForm(const Value& patch);

}  // namespace kestrel::patchcli

#endif  // KESTREL_PATCHCLI_FORM_H_
