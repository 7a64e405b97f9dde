// Patches: JSON Patch documents (RFC 6902) and merge patches (RFC 7396),
// made from a comparison tree and applied to a document.
//
// The values are those of documents decoded with exact values
// (json::DecodeOptions::exact): numbers keep their text, objects their
// member order. Values of a plain decoding work too: numbers are then
// written in their shortest form and objects in key order.
//
//   auto [root, err] = diff::Diff(left, right, {diff::UseSliceMyersPairing()});
//   std::vector<patch::Operation> ops;
//   Error e = patch::MakePatch(*root, {}, &ops);
//   std::string text;
//   patch::AppendPatch(ops, {}, text);
#ifndef KESTREL_PATCH_H_
#define KESTREL_PATCH_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/arena.h"
#include "kestrel/cxx20.h"
#include "kestrel/differ.h"
#include "kestrel/error.h"
#include "kestrel/value.h"

namespace kestrel::patch {

// JSON Pointers (RFC 6901).

// Appends "/" and `token` with "~" written "~0" and "/" written "~1".
void AppendPointerToken(std::string_view token, std::string& out);
// Splits the pointer `text` into its unescaped tokens; "" is the whole
// document (no tokens). Returns an error for a pointer that does not start
// with "/" or holds a "~" not followed by "0" or "1".
Error ParsePointer(std::string_view text, std::vector<std::string>* tokens);

// Writing JSON.

struct WriteOptions {
  // Put before each nesting level of a member or element; ignored when
  // compact.
  std::string indent = "  ";
  // Everything on one line, no space.
  bool compact = false;
};

// Appends `v` as JSON text: members in their document order
// (json::DocumentOrder), exact numbers as written, other numbers in their
// shortest form, strings and keys with minimal escaping (only '"', '\\'
// and the control characters: \b \f \n \r \t, the rest \u00XX). Empty
// containers are "{}" and "[]".
void AppendJson(const Value& v, const WriteOptions& options, std::string& out);
// Writes `v` as AppendJson does to `sink`, in pieces of about a megabyte,
// so that a large text is never held whole. Returns false when the sink
// failed to take a piece; nothing more is handed to it then.
bool WriteJson(const Value& v, const WriteOptions& options, diff::Sink& sink);

// Patch documents.

enum class OpKind { kAdd, kRemove, kReplace, kMove, kCopy, kTest };
// "add", "remove", "replace", "move", "copy", "test".
std::string_view OpName(OpKind op);

// One operation. The value is borrowed from the compared documents or the
// patch's own document.
struct Operation {
  OpKind op = OpKind::kAdd;
  std::string path;  // a JSON Pointer, escaped
  std::string from;  // move and copy
  Value value;       // add, replace and test
};

// Appends `ops` as a patch document: "[]" when empty; otherwise, unless
// `options.compact`, one operation per line between the brackets, each on
// one line ({"op":"add","path":"/a","value":1}).
void AppendPatch(std::span<const Operation> ops, const WriteOptions& options, std::string& out);
// Writes `ops` as AppendPatch does to `sink`, in pieces (see WriteJson).
bool WritePatch(std::span<const Operation> ops, const WriteOptions& options, diff::Sink& sink);

// Making patches.

struct MakeOptions {
  // A test of the old value before every remove and replace.
  bool check = false;
};

// Sets *ops to the operations that turn the tree's left value into its
// right value, applied in order: its changes (diff::ForEachChange) in
// order, array indices as they stand when the operation applies (a run of
// removals from its back, additions in increasing order). The tree is a
// comparison of JSON values, pruned or not; what pruning removed gets no
// operation. Returns an error for a tree that cannot be expressed (a
// caller's own node).
Error MakePatch(diff::Differ& root, const MakeOptions& options, std::vector<Operation>* ops);

// Sets *out to the merge patch that turns the tree's left value into its
// right value, as a document: its objects in `arena`, the values it sets
// borrowed from the compared documents. Returns an error, leaving *out
// alone, when no merge patch can express the change (a member whose new
// value is null, for one), naming the path. WriteJson then writes a large
// patch in pieces.
Error MakeMergePatch(diff::Differ& root, Arena& arena, Value* out);
// Appends the merge patch as MakeMergePatch makes it; on an error, nothing.
Error AppendMergePatch(diff::Differ& root, const WriteOptions& options, std::string& out);

// Applying patches.

// A failure of ApplyPatch; recognise it with err.As<patch::PatchError>().
// The message leads with the operation, counted from 0, its op and path:
// "operation 3 (remove /a/b): path not found".
class PatchError final : public ErrorDetail {
 public:
  enum class Kind {
    // The patch is not a patch document: not an array, an operation that
    // is not an object, an unknown "op", a missing or mistyped "op",
    // "path", "from" or "value", a pointer that does not start with "/" or
    // holds a "~" not followed by "0" or "1". Found before any operation
    // applies, whatever the document.
    kInvalid,
    // The patch does not apply to this document: a location that does not
    // exist, an index that is out of range or not a plain decimal, a "-"
    // that names no element, a move into its own child, the removal of
    // the whole document, a failed test.
    kNotApplicable,
  };
  PatchError(Kind error_kind, size_t index, std::string text)
      : kind(error_kind), operation(index), message(std::move(text)) {}
  std::string Message() const override { return message; }

  Kind kind;
  size_t operation;     // the failing operation's index (0 for the patch as a whole)
  std::string message;  // the whole message
};

// Applies the patch document `patch` (an array of operations) to `document`
// and sets *out to the result, built in `arena`; unchanged parts of the
// document, and the values the patch adds, are shared, not copied (both
// must outlive the result), and `document` is not changed. Objects touched
// keep their members' order, a member added goes to the end of its object
// and a replaced one stays where it was. Tests compare values exactly
// (exact numbers by their decimal value, objects whatever their order), so
// the document and the patch are to be decoded alike: an exact number
// equals no float64 number.
// Returns the first failure (a PatchError); *out is then unset.
Error ApplyPatch(const Value& document, const Value& patch, Arena& arena, Value* out);

// Applies the merge patch `patch` to `document` as ApplyPatch does: a
// member of null removes, an object merges into an object member by
// member, anything else replaces. Every value is a merge patch, so this
// fails only for a value that is not JSON.
Error ApplyMergePatch(const Value& document, const Value& patch, Arena& arena, Value* out);

}  // namespace kestrel::patch

#endif  // KESTREL_PATCH_H_
